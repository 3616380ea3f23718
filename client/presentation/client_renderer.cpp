/*
 * Turns requests to draw textures, CPU images, shapes and text into DrawStep values, which
 * issue_draw either runs on SDL at once or appends to the list in FRAME_LIST for a later replay in
 * the same order. The adapter's clip is applied by arithmetic before a step is made, so a recorded
 * copy already holds its final rectangles. Cached texts and overlays give the same texture pointer
 * on each use, which lets two frame lists compare equal. Shapes on an SDL_Surface bypass the steps
 * and write pixels immediately. The shared globals have no locking, so one thread must do all the
 * drawing.
 */
#include "client/presentation/client_renderer.h"

#include <algorithm>
#include <cmath>

#include "client/presentation/sprites.h"

namespace tharvik {

int SCREEN_W = 800;
int SCREEN_H = 600;
int SHADOWS_VISIBLE_ROWS = 5;
std::uint64_t DRAW_CALLS = 0;
std::vector<RecordedDraw>* DRAW_RECORDER = nullptr;
std::uint64_t TEXTURE_CHANGES = 0;
FrameList* FRAME_LIST = nullptr;

namespace {

bool same_rect(const SDL_Rect& x, const SDL_Rect& y) { return x.x == y.x && x.y == y.y && x.w == y.w && x.h == y.h; }

// The one place where a step becomes an SDL call. Draw colour, blend mode, clip and the texture
// modulations are state that lasts until changed, so they are steps of their own and must run in
// their recorded order among the copies and fills they affect.
void run_step(SDL_Renderer* r, const DrawStep& s) {
  switch (s.kind) {
    case DrawStep::COPY: SDL_RenderCopy(r, s.texture, &s.a, &s.b); break;
    case DrawStep::FILL: SDL_RenderFillRect(r, &s.a); break;
    case DrawStep::OUTLINE: SDL_RenderDrawRect(r, &s.a); break;
    // A line has no size: a.w and a.h hold the second end point (x2, y2).
    case DrawStep::LINE: SDL_RenderDrawLine(r, s.a.x, s.a.y, s.a.w, s.a.h); break;
    case DrawStep::CLEAR: SDL_RenderClear(r); break;
    case DrawStep::DRAW_COLOR: SDL_SetRenderDrawColor(r, s.color.r, s.color.g, s.color.b, s.color.a); break;
    case DrawStep::DRAW_BLEND: SDL_SetRenderDrawBlendMode(r, s.blend); break;
    case DrawStep::CLIP: SDL_RenderSetClipRect(r, &s.a); break;
    case DrawStep::NO_CLIP: SDL_RenderSetClipRect(r, nullptr); break;
    case DrawStep::TEXTURE_COLOR: SDL_SetTextureColorMod(s.texture, s.color.r, s.color.g, s.color.b); break;
    case DrawStep::TEXTURE_ALPHA: SDL_SetTextureAlphaMod(s.texture, s.color.a); break;
    case DrawStep::TEXTURE_BLEND: SDL_SetTextureBlendMode(s.texture, s.blend); break;
  }
}

}  // namespace

// Compares every field, even those the kind does not use. That works because the factory functions
// leave unused fields at their defaults, so a step built by hand must do the same to match.
// Textures are compared by address, not by their pixels.
bool DrawStep::operator==(const DrawStep& o) const {
  return kind == o.kind && blend == o.blend && color == o.color && texture == o.texture && same_rect(a, o.a) &&
         same_rect(b, o.b);
}

// Clearing kept_ destroys the last frame's one-off textures, which also raises TEXTURE_CHANGES
// through their deleter. The old steps may name those textures, so any replay of them has to come
// before this call.
void FrameList::begin(SDL_Renderer* renderer) {
  renderer_ = renderer;
  steps_.clear();
  kept_.clear();
}

void FrameList::replay() const {
  for (const DrawStep& s : steps_) run_step(renderer_, s);
}

// A list with one-off textures never matches, not even itself: after such a texture is freed its
// address can be reused, so equal pointers would not prove equal pictures. A list that has not
// begun has a null renderer and does not match either. Pixels rewritten inside a surviving texture
// go unseen here; TEXTURE_CHANGES is the signal for that.
bool FrameList::same_picture_as(const FrameList& shown) const {
  return renderer_ && renderer_ == shown.renderer_ && kept_.empty() && shown.kept_.empty() && steps_ == shown.steps_;
}

// Drawing on a renderer other than the recording list's is run at once, so it does not end up in
// the wrong frame.
void issue_draw(SDL_Renderer* renderer, const DrawStep& step) {
  if (FRAME_LIST && FRAME_LIST->renderer() == renderer)
    FRAME_LIST->add(step);
  else
    run_step(renderer, step);
}

// Call this after the copy that uses the texture. With no list set the copy has already run, and
// the texture is destroyed when this parameter goes out of scope; with a list it must outlive the
// replay.
void keep_for_frame(TexturePtr texture) {
  if (FRAME_LIST) FRAME_LIST->keep(std::move(texture));
}

void set_clip_rect(SDL_Renderer* renderer, const SDL_Rect* clip) {
  issue_draw(renderer, clip ? DrawStep::rects(DrawStep::CLIP, *clip) : DrawStep::rects(DrawStep::NO_CLIP));
}

// The modulation stays on the texture after the copy. Since cached textures are shared, a caller
// that tints one must set it back, or later copies of it are tinted too.
void set_texture_color_mod(SDL_Renderer* renderer, SDL_Texture* texture, Color c) {
  issue_draw(renderer, DrawStep::colour(DrawStep::TEXTURE_COLOR, c, texture));
}

void set_texture_alpha_mod(SDL_Renderer* renderer, SDL_Texture* texture, std::uint8_t alpha) {
  issue_draw(renderer, DrawStep::colour(DrawStep::TEXTURE_ALPHA, Color{0, 0, 0, alpha}, texture));
}

void set_texture_blend_mode(SDL_Renderer* renderer, SDL_Texture* texture, SDL_BlendMode mode) {
  issue_draw(renderer, DrawStep::blending(DrawStep::TEXTURE_BLEND, mode, texture));
}

// The size is written both here and in the header's extern declaration, so adding a name means
// changing both. Too few names still compile and leave null pointers at the end of the array.
const std::array<const char*, 13> GM_MOBS_LIST{"Rabbit", "Wolf",     "Wolf_Ice", "Skeleton", "Bear",
                                               "Bear_Ice", "Ant",    "Mage_Servant", "Naja", "Scorpion",
                                               "Aredan", "Zarion",   "Hydra"};

const std::array<const char*, 69> GM_ITEMS_LIST{
    "Gold", "Potion de Vida", "Potion de Vida Grande", "Comida", "Potion de Mana", "Potion de Mana Grande",
    "Bag", "Corpse", "Runa do Renascimento", "Runa Augmentum Damni", "Runa Vitare Casum",
    "Runa Status Servare", "Runa Alter Class", "Livro Explosao One", "Cristal de Defesa",
    "Cristal de Agilidade", "Cristal de Ataque", "Cristal de Max HP LVL1", "Cristal de Max HP LVL2",
    "Cristal de Explosao", "Escudo de Madeira", "Espada de Madeira", "Espada de Ferro", "Espada de lava",
    "Vermillion Blade", "Adaga Ferro L", "Adaga Ferro R", "Adaga Scorpion L", "Adaga Scorpion R",
    "Arco de Cedro", "Flecha de Aco", "Flecha de Jade", "Elmo de Ferro", "Peitoral de Ferro",
    "Calca de Ferro", "Botas de Ferro L", "Botas de Ferro R", "Braco de Ferro L", "Braco de Ferro R",
    "Elmo de Hydra", "Peitoral de Hydra", "Calca de Hydra", "Botas de Hydra L", "Botas de Hydra R",
    "Braco de Hydra L", "Braco de Hydra R", "Training Wand Sword", "Training Wand Dagger",
    "Training Wand Fist", "Training Wand Bow", "Mesa de Madeira", "Park Bench H", "Park Bench V", "Bed V",
    "StairCase Wood", "Bonfire", "Floor Chess", "Floor Claire", "Floor Bricks", "Rug Real red", "Rug Bear",
    "Rug Polar Bear", "Rug Wolf", "Floor Grass", "Floor Ice", "Floor Stone", "Floor Mud", "Floor Lava",
    "Floor Water"};

// Right and bottom edges are exclusive: (0, 0, 10, 10) and (5, 5, 10, 10) give (5, 5, 5, 5), while
// rectangles that only touch at x = 10 give zero size. Callers test w and h, not the position.
Rect intersect(const Rect& a, const Rect& b) {
  int x1 = std::max(a.x, b.x), y1 = std::max(a.y, b.y);
  int x2 = std::min(a.x + a.w, b.x + b.w), y2 = std::min(a.y + a.h, b.y + b.h);
  if (x2 <= x1 || y2 <= y1) return Rect{x1, y1, 0, 0};
  return Rect{x1, y1, x2 - x1, y2 - y1};
}

std::pair<int, int> texture_size(SDL_Texture* t) {
  int w = 0, h = 0;
  if (t) SDL_QueryTexture(t, nullptr, nullptr, &w, &h);
  return {w, h};
}

Rect GPURenderer::get_clip() const { return clip_.value_or(Rect{0, 0, 8000, 8000}); }

// Works out the source area and destination, cuts both by the clip and issues one copy. With
// point_dest only the position in `dest` counts and its width and height are ignored, which is why
// blit_at can pass zeros.
void GPURenderer::copy_clipped(SDL_Texture* tex, int src_w, int src_h, std::optional<Rect> dest,
                               std::optional<Rect> area, bool point_dest) {
  Rect a = area.value_or(Rect{0, 0, src_w, src_h});
  Rect d;
  if (!dest) {
    d = Rect{0, 0, src_w, src_h};
  } else if (point_dest) {
    d = Rect{dest->x, dest->y, area ? area->w : src_w, area ? area->h : src_h};
  } else {
    d = *dest;
  }
  if (clip_) {
    Rect i = intersect(d, *clip_);
    if (i.w <= 0 || i.h <= 0) return;
    // When the clip cuts nothing, the source area stays as given and no rounding touches it.
    if (i != d) {
      // Destination pixels per source pixel, needed to cut the source by the same share as the
      // destination. A 50x50 area drawn at (0, 0, 100, 100) has scale 2; a clip of (20, 20, 40,
      // 40) turns the area into (10, 10, 20, 20) and the destination into the clip. An empty area
      // takes scale 1 to avoid dividing by zero.
      double sx = a.w != 0 ? static_cast<double>(d.w) / a.w : 1.0;
      double sy = a.h != 0 ? static_cast<double>(d.h) / a.h : 1.0;
      if (sx == 0) sx = 1.0;
      if (sy == 0) sy = 1.0;
      int dx = i.x - d.x, dy = i.y - d.y;
      a = Rect{a.x + static_cast<int>(std::trunc(dx / sx)), a.y + static_cast<int>(std::trunc(dy / sy)),
               static_cast<int>(std::trunc(i.w / sx)), static_cast<int>(std::trunc(i.h / sy))};
      d = i;
    }
  }
  SDL_Rect s = a.sdl(), t = d.sdl();
  // Counted after clipping, so copies that lie wholly outside the clip are neither counted nor
  // recorded.
  ++DRAW_CALLS;
  if (DRAW_RECORDER) DRAW_RECORDER->push_back({tex, s, t});
  issue_draw(renderer_, DrawStep::rects(DrawStep::COPY, s, t, tex));
}

// A null texture reports size {0, 0} and is skipped here, so callers can pass on a failed cache
// lookup without testing it.
void GPURenderer::blit(SDL_Texture* source, std::optional<Rect> dest, std::optional<Rect> area) {
  auto [w, h] = texture_size(source);
  if (w == 0 || h == 0) return;
  copy_clipped(source, w, h, dest, area, false);
}

void GPURenderer::blit_at(SDL_Texture* source, int x, int y, std::optional<Rect> area) {
  auto [w, h] = texture_size(source);
  if (w == 0 || h == 0) return;
  copy_clipped(source, w, h, Rect{x, y, 0, 0}, area, true);
}

void GPURenderer::blit(SDL_Surface* source, std::optional<Rect> dest, std::optional<Rect> area) {
  if (!source || source->w == 0 || source->h == 0) return;
  TexturePtr t(SDL_CreateTextureFromSurface(renderer_, source));
  if (!t) return;
  // Set directly rather than as a step: the texture is new and no earlier step can name it, so the
  // mode is in place before any replay.
  SDL_SetTextureBlendMode(t.get(), SDL_BLENDMODE_BLEND);
  copy_clipped(t.get(), source->w, source->h, dest, area, false);
  // Ownership moves only after the copy is issued. The recorded step holds the raw pointer, which
  // stays valid because moving the unique_ptr does not move the texture.
  keep_for_frame(std::move(t));
}

void GPURenderer::blit_at(SDL_Surface* source, int x, int y, std::optional<Rect> area) {
  if (!source || source->w == 0 || source->h == 0) return;
  TexturePtr t(SDL_CreateTextureFromSurface(renderer_, source));
  if (!t) return;
  SDL_SetTextureBlendMode(t.get(), SDL_BLENDMODE_BLEND);
  copy_clipped(t.get(), source->w, source->h, Rect{x, y, 0, 0}, area, true);
  keep_for_frame(std::move(t));
}

// ---- shapes ----

namespace {

// Sets the blend mode each time as well as the colour, because a mode left by an earlier
// translucent shape would otherwise carry over to this one.
void adapter_colour(GPURenderer& t, Color c) {
  t.set_draw_color(c);
  t.set_blend_mode(c.a < 255 ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
}

// Any positive width gives SDL's one-pixel outline; zero or less fills. Outlines go through
// note_fill too, so they count as draw calls.
void raw_rect(SDL_Renderer* r, Rect rc, int width) {
  SDL_Rect s = rc.sdl();
  note_fill(s);
  issue_draw(r, DrawStep::rects(width > 0 ? DrawStep::OUTLINE : DrawStep::FILL, s));
}

// The packed value depends on the surface's pixel format, so it cannot be reused for a surface of
// another format.
Uint32 surface_colour(SDL_Surface* s, Color c) { return SDL_MapRGBA(s->format, c.r, c.g, c.b, c.a); }

void surface_fill(SDL_Surface* s, Rect r, Uint32 col) {
  SDL_Rect rr = r.sdl();
  SDL_FillRect(s, &rr, col);
}

void surface_pixel(SDL_Surface* s, int x, int y, Uint32 col) {
  if (x < 0 || y < 0 || x >= s->w || y >= s->h) return;
  SDL_Rect rr{x, y, 1, 1};
  SDL_FillRect(s, &rr, col);
}

}  // namespace

// The colour and blend mode are issued even when the clip then removes the whole rectangle. An
// outline is drawn around the clipped rectangle, so a cut side runs along the clip's edge.
void gpu_draw_rect(GPURenderer& target, Color c, Rect r, int width) {
  adapter_colour(target, c);
  if (target.has_clip()) {
    r = intersect(r, target.get_clip());
    if (r.w <= 0 || r.h <= 0) return;
  }
  raw_rect(target.renderer(), r, width);
}

void gpu_draw_line(GPURenderer& target, Color c, std::pair<int, int> start, std::pair<int, int> end, int) {
  adapter_colour(target, c);
  target.draw_line(start.first, start.second, end.first, end.second);
}

// Draws the bounding square: centre (50, 50) with radius 10 becomes the rectangle (40, 40, 20,
// 20).
void gpu_draw_circle(GPURenderer& target, Color c, std::pair<int, int> centre, int radius, int width) {
  gpu_draw_rect(target, c, Rect{centre.first - radius, centre.second - radius, 2 * radius, 2 * radius}, width);
}

void gpu_draw_rect(SDL_Renderer* target, Color c, Rect r, int width) {
  issue_draw(target, DrawStep::colour(DrawStep::DRAW_COLOR, c));
  raw_rect(target, r, width);
}

void gpu_draw_line(SDL_Renderer* target, Color c, std::pair<int, int> start, std::pair<int, int> end, int) {
  issue_draw(target, DrawStep::colour(DrawStep::DRAW_COLOR, c));
  issue_draw(target, DrawStep::rects(DrawStep::LINE, SDL_Rect{start.first, start.second, end.first, end.second}));
}

void gpu_draw_circle(SDL_Renderer* target, Color c, std::pair<int, int> centre, int radius, int width) {
  gpu_draw_rect(target, c, Rect{centre.first - radius, centre.second - radius, 2 * radius, 2 * radius}, width);
}

// SDL_FillRect overwrites pixels and does not blend, so a translucent colour replaces what was
// there, alpha included, and the border strips may overlap at the corners without darkening them.
void gpu_draw_rect(SDL_Surface* target, Color c, Rect r, int width) {
  if (!target) return;
  Uint32 col = surface_colour(target, c);
  if (width <= 0) {
    surface_fill(target, r, col);
    return;
  }
  // Limits the border to half the shorter side, but at least one pixel: width 5 on a 10x6
  // rectangle becomes 3, and the strips then meet in the middle.
  int w = std::min(width, std::max(1, std::min(r.w, r.h) / 2));
  surface_fill(target, Rect{r.x, r.y, r.w, w}, col);
  surface_fill(target, Rect{r.x, r.y + r.h - w, r.w, w}, col);
  surface_fill(target, Rect{r.x, r.y, w, r.h}, col);
  surface_fill(target, Rect{r.x + r.w - w, r.y, w, r.h}, col);
}

// Integer Bresenham line that stamps a square brush at each point. From (0, 0) to (3, 1) it visits
// (0, 0), (1, 0), (2, 1) and (3, 1).
void gpu_draw_line(SDL_Surface* target, Color c, std::pair<int, int> start, std::pair<int, int> end,
                   int width) {
  if (!target) return;
  Uint32 col = surface_colour(target, c);
  int x0 = start.first, y0 = start.second, x1 = end.first, y1 = end.second;
  int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1, dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  // An even brush reaches one pixel further left and up: width 3 covers x-1 to x+1, width 2 covers
  // x-1 to x.
  int half = std::max(1, width) / 2;
  for (;;) {
    surface_fill(target, Rect{x0 - half, y0 - half, std::max(1, width), std::max(1, width)}, col);
    // Tested after the stamp, so the end point is drawn and a line of zero length still leaves one
    // mark.
    if (x0 == x1 && y0 == y1) break;
    int e2 = 2 * err;
    if (e2 >= dy) { err += dy; x0 += sx; }
    if (e2 <= dx) { err += dx; y0 += sy; }
  }
}

void gpu_draw_circle(SDL_Surface* target, Color c, std::pair<int, int> centre, int radius, int width) {
  if (!target || radius <= 0) return;
  Uint32 col = surface_colour(target, c);
  int r2 = radius * radius;
  // -1 marks a filled disc. Otherwise pixels between the two radii are kept: radius 10 and width 3
  // give inner 7, so squared distances from 49 to 100 are drawn. A width of the radius or more
  // gives inner 0, which fills the disc too.
  int inner = width > 0 ? std::max(0, radius - width) : -1;
  int i2 = inner * inner;
  for (int dy = -radius; dy <= radius; ++dy) {
    for (int dx = -radius; dx <= radius; ++dx) {
      int d = dx * dx + dy * dy;
      if (d > r2) continue;
      if (inner >= 0 && d < i2) continue;
      surface_pixel(target, centre.first + dx, centre.second + dy, col);
    }
  }
}

// ---- caches ----

std::size_t TextCache::KeyHash::operator()(const Key& k) const {
  // Mixes the same four fields that Key's equality compares, so equal keys hash alike; a field
  // added to Key should be added here as well. Height and colour share one 64-bit value, with
  // height in the upper half.
  std::size_t h = std::hash<std::string>()(k.text);
  h ^= std::hash<const void*>()(k.font) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= std::hash<std::uint64_t>()((static_cast<std::uint64_t>(k.height) << 32) | k.rgba) + (h << 6) + (h >> 2);
  return h;
}

// The cache owns the result, so callers must not free it. The renderer is not part of the key, so
// one cache must serve one renderer only. Font height is in the key because an open font can be
// resized.
SDL_Texture* TextCache::get(SDL_Renderer* renderer, TTF_Font* font, std::string_view text, Color c) {
  if (!font) return nullptr;
  // SDL_ttf does not render text of zero width, so empty text is drawn as one space and shares
  // that entry.
  Key key{font, TTF_FontHeight(font), std::string(text.empty() ? std::string_view(" ") : text),
          (std::uint32_t(c.r) << 24) | (std::uint32_t(c.g) << 16) | (std::uint32_t(c.b) << 8) | c.a};
  auto it = map_.find(key);
  if (it != map_.end()) return it->second.get();
  ++misses_;
  SurfacePtr s(TTF_RenderUTF8_Blended(font, key.text.c_str(), SDL_Color{c.r, c.g, c.b, c.a}));
  TexturePtr t;
  if (s) {
    t.reset(SDL_CreateTextureFromSurface(renderer, s.get()));
    if (t) SDL_SetTextureBlendMode(t.get(), SDL_BLENDMODE_BLEND);
  }
  SDL_Texture* out = t.get();
  // Failures are stored as null too, so a text that could not be rendered is not tried again on
  // each frame.
  map_.emplace(std::move(key), std::move(t));
  return out;
}

// The key holds alpha as given while the fill clamps it, so 300 and 255 are two entries with the
// same picture. A size of zero or less is cached as null.
SDL_Texture* OverlayCache::get(SDL_Renderer* renderer, int w, int h, int alpha) {
  auto key = std::make_tuple(w, h, alpha);
  auto it = map_.find(key);
  if (it != map_.end()) return it->second.get();
  ++misses_;
  TexturePtr t;
  if (w > 0 && h > 0) {
    SurfacePtr s(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32));
    if (s) {
      SDL_FillRect(s.get(), nullptr, SDL_MapRGBA(s->format, 0, 0, 0, static_cast<Uint8>(std::clamp(alpha, 0, 255))));
      t.reset(SDL_CreateTextureFromSurface(renderer, s.get()));
      if (t) SDL_SetTextureBlendMode(t.get(), SDL_BLENDMODE_BLEND);
    }
  }
  SDL_Texture* out = t.get();
  map_.emplace(key, std::move(t));
  return out;
}

SDL_Texture* get_text_surf(Canvas& target, TTF_Font* font, std::string_view text, Color c) {
  return target.text_cache.get(target.renderer(), font, text, c);
}

SDL_Texture* get_dark_overlay(Canvas& target, std::pair<int, int> size, int alpha) {
  return target.overlay_cache.get(target.renderer(), size.first, size.second, alpha);
}

// ---- text ----

namespace {

// Repeated spaces yield empty words ("a  b" gives "a", "" and "b"), so join restores the original
// spacing. Empty text gives one empty word, not an empty list.
std::vector<std::string> split_spaces(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (;;) {
    std::size_t p = text.find(' ', start);
    if (p == std::string_view::npos) {
      words.emplace_back(text.substr(start));
      break;
    }
    words.emplace_back(text.substr(start, p - start));
    start = p + 1;
  }
  return words;
}

std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += words[i];
  }
  return out;
}

// Length in characters, not bytes, so Portuguese accents count once.
std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx; counting the others counts characters, so the
  // six bytes of "ação" give 4.
  for (unsigned char ch : s)
    if ((ch & 0xC0) != 0x80) ++n;
  return n;
}

// Stops at the first byte of the character after the last wanted one, so no character is split:
// two characters of "ação" are "aç", three bytes.
std::string utf8_prefix(std::string_view s, std::size_t chars) {
  std::size_t n = 0, i = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (n == chars) break;
      ++n;
    }
  }
  return std::string(s.substr(0, i));
}

}  // namespace

// Fills lines greedily by character count and does not use the font. A word over the limit takes a
// line of its own holding just its first max_chars characters. Empty text gives one empty line,
// and a negative limit counts as 0.
std::vector<std::string> wrap_text(std::string_view text, TTF_Font*, int max_chars) {
  std::vector<std::string> lines, current;
  std::size_t limit = static_cast<std::size_t>(std::max(0, max_chars));
  std::size_t running = 0;
  for (const std::string& word : split_spaces(text)) {
    std::size_t len = utf8_length(word);
    if (len > limit) {
      if (!current.empty()) {
        lines.push_back(join(current));
        current.clear();
        running = 0;
      }
      lines.push_back(utf8_prefix(word, limit));
      continue;
    }
    if (running + len <= limit) {
      current.push_back(word);
      // The extra 1 is the space before the next word. With a limit of 5, "ab" leaves 3, and "cd"
      // brings it to exactly 5, so "ab cd" fits.
      running += len + 1;
    } else {
      if (!current.empty()) lines.push_back(join(current));
      current = {word};
      running = len + 1;
    }
  }
  if (!current.empty()) lines.push_back(join(current));
  return lines;
}

// Measures the whole trial line each time, so spaces and kerning count. A single word wider than
// max_width is kept whole on its own line. Without a font the measured width stays 0.
std::vector<std::string> wrap_text_by_pixels(std::string_view text, TTF_Font* font, int max_width) {
  std::vector<std::string> lines;
  std::string current;
  bool has_words = false;
  for (const std::string& word : split_spaces(text)) {
    std::string trial = has_words ? current + " " + word : word;
    int w = 0, h = 0;
    if (font) TTF_SizeUTF8(font, trial.c_str(), &w, &h);
    if (w <= max_width) {
      current = std::move(trial);
      has_words = true;
    } else {
      if (has_words) lines.push_back(current);
      current = word;
      has_words = true;
    }
  }
  if (has_words) lines.push_back(current);
  return lines;
}

std::pair<int, int> draw_text(Canvas& target, TTF_Font* font, std::string_view text, int x, int y, Color c) {
  SDL_Texture* t = get_text_surf(target, font, text, c);
  if (!t) return {0, 0};
  target.gpu.blit_at(t, x, y);
  return texture_size(t);
}

// Eight copies of one outline-coloured texture, each a pixel off, go beneath the text itself; the
// text must come last or the outline would cover it. This takes two cache entries per text.
void draw_text_with_outline(Canvas& target, TTF_Font* font, std::string_view text, int x, int y, Color c,
                            Color outline) {
  SDL_Texture* o = get_text_surf(target, font, text, outline);
  static constexpr int OFFSETS[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
  if (o)
    for (auto& d : OFFSETS) target.gpu.blit_at(o, x + d[0], y + d[1]);
  if (SDL_Texture* t = get_text_surf(target, font, text, c)) target.gpu.blit_at(t, x, y);
}

void draw_floating_texts(Canvas& target, std::vector<FloatingText>& texts, const Fonts& fonts, int, int,
                         double now) {
  std::vector<FloatingText> kept;
  kept.reserve(texts.size());
  // Texts that meet (a kill's damage and its "+12 XP" start at the same place and rise
  // together) are stacked: a later one is drawn just above the earlier ones it would cover.
  struct Placed {
    int x, y, w, h;
  };
  std::vector<Placed> placed;
  placed.reserve(texts.size());
  for (FloatingText ft : texts) {
    // `now` must come from the same clock as `start`, in seconds. Expired texts are dropped before
    // placement, so they do not push others up.
    if (now - ft.start > ft.duration.value_or(0.5)) continue;
    // The rise is per call, not per second, so its speed follows the frame rate.
    ft.y -= 1;
    TTF_Font* font = ft.color == Color{255, 0, 0, 255} ? fonts.damage.get() : fonts.title.get();
    int x = static_cast<int>(ft.x), y = static_cast<int>(ft.y);
    int w = 0, h = 0;
    if (!font || TTF_SizeUTF8(font, ft.text.c_str(), &w, &h) != 0) w = h = 0;
    // Each move sets the text's bottom on the top of the one it hit, so y only decreases and no
    // earlier text is hit twice; placed.size() moves plus a last check are enough. With height 20,
    // a second text at y 100 over one at y 100 moves to 80.
    for (std::size_t guard = 0; guard <= placed.size(); ++guard) {
      const Placed* hit = nullptr;
      for (const Placed& p : placed)
        if (x < p.x + p.w && p.x < x + w && y < p.y + p.h && p.y < y + h) hit = &p;
      if (!hit) break;
      y = hit->y - h;
    }
    placed.push_back({x, y, w, h});
    draw_text(target, font, ft.text, x + 1, y + 1, Color{0, 0, 0, 255});
    draw_text(target, font, ft.text, x, y, ft.color);
    // The entry keeps its own rising position, not the stacked y, so stacking is worked out afresh
    // on each call. Keeping the list order lets earlier texts hold their place.
    kept.push_back(std::move(ft));
  }
  texts = std::move(kept);
}

}  // namespace tharvik
