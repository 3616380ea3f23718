// The drawing layer: the adapter over the window's renderer, shape functions, the text and
// overlay caches, text wrapping, outlined and floating texts, the window colour theme and the
// layout constants the windows share. Render thread only.
#pragma once

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace tharvik {

struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Color&, const Color&) = default;
};

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
  SDL_Rect sdl() const { return SDL_Rect{x, y, w, h}; }
};

// Intersection of two rectangles; zero width or height when they do not overlap.
Rect intersect(const Rect& a, const Rect& b);

// Bumped whenever a texture goes or its pixels are written after creation: a frame list that
// names the same textures may then still show different pictures (a freed address is reused).
extern std::uint64_t TEXTURE_CHANGES;
inline void note_texture_change() { ++TEXTURE_CHANGES; }

struct TextureDeleter {
  void operator()(SDL_Texture* t) const {
    note_texture_change();
    SDL_DestroyTexture(t);
  }
};
struct SurfaceDeleter {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
struct FontDeleter {
  void operator()(TTF_Font* f) const { TTF_CloseFont(f); }
};
struct RendererDeleter {
  void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
};
struct WindowDeleter {
  void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
};
using TexturePtr = std::unique_ptr<SDL_Texture, TextureDeleter>;
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;
using FontPtr = std::unique_ptr<TTF_Font, FontDeleter>;
using RendererPtr = std::unique_ptr<SDL_Renderer, RendererDeleter>;
using WindowPtr = std::unique_ptr<SDL_Window, WindowDeleter>;

// Texture copies and rectangle fills issued through the adapter since start (benchmarks).
extern std::uint64_t DRAW_CALLS;

// When set, every texture copy and rectangle fill issued through the adapter is also noted
// here (the benchmark replays them as plain SDL calls). Fills have a null texture.
struct RecordedDraw {
  SDL_Texture* texture;
  SDL_Rect src, dst;
};
extern std::vector<RecordedDraw>* DRAW_RECORDER;

inline void note_fill(const SDL_Rect& r) {
  ++DRAW_CALLS;
  if (DRAW_RECORDER) DRAW_RECORDER->push_back({nullptr, SDL_Rect{0, 0, 1, 1}, r});
}

// One step of a frame's drawing on the window's renderer, kept so that the frame can be compared
// with the one on screen before any pixel is drawn. `a` and `b` are the copy's source and
// destination, the rectangle filled or outlined, the clip, or a line's ends as (x1, y1, x2, y2);
// colour steps keep their colour in `color`.
struct DrawStep {
  enum Kind : std::uint8_t {
    COPY, FILL, OUTLINE, LINE, CLEAR, DRAW_COLOR, DRAW_BLEND, CLIP, NO_CLIP,
    TEXTURE_COLOR, TEXTURE_ALPHA, TEXTURE_BLEND,
  };
  Kind kind = COPY;
  SDL_BlendMode blend = SDL_BLENDMODE_NONE;
  Color color;
  SDL_Texture* texture = nullptr;
  SDL_Rect a{}, b{};
  bool operator==(const DrawStep& o) const;

  static DrawStep rects(Kind k, SDL_Rect a = {}, SDL_Rect b = {}, SDL_Texture* t = nullptr) {
    DrawStep s;
    s.kind = k;
    s.a = a;
    s.b = b;
    s.texture = t;
    return s;
  }
  static DrawStep colour(Kind k, Color c, SDL_Texture* t = nullptr) {
    DrawStep s;
    s.kind = k;
    s.color = c;
    s.texture = t;
    return s;
  }
  static DrawStep blending(Kind k, SDL_BlendMode m, SDL_Texture* t = nullptr) {
    DrawStep s;
    s.kind = k;
    s.blend = m;
    s.texture = t;
    return s;
  }
};

// The steps of one frame, in order, and the textures made for this frame alone (a CPU image
// uploaded for one copy), which live until the list is drawn and replaced.
class FrameList {
 public:
  void begin(SDL_Renderer* renderer);
  SDL_Renderer* renderer() const { return renderer_; }
  void add(const DrawStep& step) { steps_.push_back(step); }
  void keep(TexturePtr texture) { kept_.push_back(std::move(texture)); }
  // Issues every step to the renderer.
  void replay() const;
  // True when drawing this list would put on screen exactly what drawing `shown` did: the same
  // steps on the same renderer, and no texture of either made for one frame only.
  bool same_picture_as(const FrameList& shown) const;
  std::size_t size() const { return steps_.size(); }

 private:
  SDL_Renderer* renderer_ = nullptr;
  std::vector<DrawStep> steps_;
  std::vector<TexturePtr> kept_;
};

// While set (render thread, during a frame of the render loop), the drawing on its renderer is
// appended to the list instead of being issued; the render loop then draws it or leaves the
// screen as it is. Everything that draws on the window goes through `issue_draw` or the
// adapter below, never SDL's drawing calls directly.
extern FrameList* FRAME_LIST;
void issue_draw(SDL_Renderer* renderer, const DrawStep& step);
// A texture made for one copy: kept by the recording list until it is drawn, else freed now.
void keep_for_frame(TexturePtr texture);
void set_clip_rect(SDL_Renderer* renderer, const SDL_Rect* clip);
void set_texture_color_mod(SDL_Renderer* renderer, SDL_Texture* texture, Color c);
void set_texture_alpha_mod(SDL_Renderer* renderer, SDL_Texture* texture, std::uint8_t alpha);
void set_texture_blend_mode(SDL_Renderer* renderer, SDL_Texture* texture, SDL_BlendMode mode);

// Size of a texture in pixels ({0, 0} for none).
std::pair<int, int> texture_size(SDL_Texture* t);

// The adapter every frame draws on: a clip rectangle plus the wrapped renderer. Everything
// not listed here is asked of `renderer()` directly.
class GPURenderer {
 public:
  explicit GPURenderer(SDL_Renderer* renderer) : renderer_(renderer) {}

  SDL_Renderer* renderer() const { return renderer_; }

  // (0, 0, 8000, 8000) when no clip is set.
  Rect get_clip() const;
  void set_clip(std::optional<Rect> clip) { clip_ = clip; }
  bool has_clip() const { return clip_.has_value(); }

  // Destination absent: the source's own size at (0, 0). Area absent: the whole source.
  void blit(SDL_Texture* source, std::optional<Rect> dest, std::optional<Rect> area = std::nullopt);
  // A destination given as a point takes the size of the area, or of the whole source.
  void blit_at(SDL_Texture* source, int x, int y, std::optional<Rect> area = std::nullopt);
  // CPU images are uploaded on every call; nothing is kept.
  void blit(SDL_Surface* source, std::optional<Rect> dest, std::optional<Rect> area = std::nullopt);
  void blit_at(SDL_Surface* source, int x, int y, std::optional<Rect> area = std::nullopt);

  // Forwarded primitives (never clipped).
  void set_draw_color(Color c) { issue_draw(renderer_, DrawStep::colour(DrawStep::DRAW_COLOR, c)); }
  void set_blend_mode(SDL_BlendMode m) { issue_draw(renderer_, DrawStep::blending(DrawStep::DRAW_BLEND, m)); }
  void fill_rect(const Rect& r) {
    SDL_Rect s = r.sdl();
    note_fill(s);
    issue_draw(renderer_, DrawStep::rects(DrawStep::FILL, s));
  }
  void draw_rect(const Rect& r) {
    SDL_Rect s = r.sdl();
    note_fill(s);
    issue_draw(renderer_, DrawStep::rects(DrawStep::OUTLINE, s));
  }
  void draw_line(int x1, int y1, int x2, int y2) {
    issue_draw(renderer_, DrawStep::rects(DrawStep::LINE, SDL_Rect{x1, y1, x2, y2}));
  }
  void clear() { issue_draw(renderer_, DrawStep::rects(DrawStep::CLEAR)); }
  void present() { SDL_RenderPresent(renderer_); }

 private:
  void copy_clipped(SDL_Texture* tex, int src_w, int src_h, std::optional<Rect> dest,
                    std::optional<Rect> area, bool point_dest);
  SDL_Renderer* renderer_;
  std::optional<Rect> clip_;
};

// Shape functions. On the adapter: alpha below 255 turns blending on, else off; rectangles and
// circles honour the clip, lines do not. On the raw renderer: no clip, blend mode unchanged.
// On a CPU image: software drawing with the width honoured; a circle is a true circle.
void gpu_draw_rect(GPURenderer& target, Color c, Rect r, int width = 0);
void gpu_draw_line(GPURenderer& target, Color c, std::pair<int, int> start, std::pair<int, int> end,
                   int width = 1);
void gpu_draw_circle(GPURenderer& target, Color c, std::pair<int, int> centre, int radius, int width = 0);
void gpu_draw_rect(SDL_Renderer* target, Color c, Rect r, int width = 0);
void gpu_draw_line(SDL_Renderer* target, Color c, std::pair<int, int> start, std::pair<int, int> end,
                   int width = 1);
void gpu_draw_circle(SDL_Renderer* target, Color c, std::pair<int, int> centre, int radius, int width = 0);
void gpu_draw_rect(SDL_Surface* target, Color c, Rect r, int width = 0);
void gpu_draw_line(SDL_Surface* target, Color c, std::pair<int, int> start, std::pair<int, int> end,
                   int width = 1);
void gpu_draw_circle(SDL_Surface* target, Color c, std::pair<int, int> centre, int radius, int width = 0);

// Text textures by (font, font height, text, colour); filled on first use, never emptied.
class TextCache {
 public:
  SDL_Texture* get(SDL_Renderer* renderer, TTF_Font* font, std::string_view text, Color c);
  std::size_t size() const { return map_.size(); }
  std::size_t misses() const { return misses_; }

 private:
  struct Key {
    TTF_Font* font;
    int height;
    std::string text;
    std::uint32_t rgba;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };
  std::unordered_map<Key, TexturePtr, KeyHash> map_;
  std::size_t misses_ = 0;
};

// Black overlays by ((width, height), alpha), alpha blended; never emptied.
class OverlayCache {
 public:
  SDL_Texture* get(SDL_Renderer* renderer, int w, int h, int alpha);
  std::size_t size() const { return map_.size(); }
  std::size_t misses() const { return misses_; }

 private:
  std::map<std::tuple<int, int, int>, TexturePtr> map_;
  std::size_t misses_ = 0;
};

struct Fonts;

// Everything bound to one window's renderer. Members are destroyed in reverse order, so every
// cached texture goes before the renderer that made it.
struct Canvas {
  WindowPtr window;
  RendererPtr owned_renderer;
  GPURenderer gpu{nullptr};
  TextCache text_cache;
  OverlayCache overlay_cache;
  // Interface pictures drawn on the CPU that stay alike for many frames (the curved bars), by
  // name: the key of what the picture shows, and the picture. A new key replaces it, so an
  // unchanged picture is the same texture frame after frame.
  std::map<std::string, std::pair<std::string, TexturePtr>, std::less<>> kept_pictures;

  SDL_Renderer* renderer() const { return gpu.renderer(); }
};

SDL_Texture* get_text_surf(Canvas& target, TTF_Font* font, std::string_view text, Color c);
SDL_Texture* get_dark_overlay(Canvas& target, std::pair<int, int> size, int alpha = 150);

std::vector<std::string> wrap_text(std::string_view text, TTF_Font* font, int max_chars = 25);
std::vector<std::string> wrap_text_by_pixels(std::string_view text, TTF_Font* font, int max_width);

void draw_text_with_outline(Canvas& target, TTF_Font* font, std::string_view text, int x, int y, Color c,
                            Color outline = Color{0, 0, 0, 255});
// Text drawn with its top-left at (x, y); returns its size.
std::pair<int, int> draw_text(Canvas& target, TTF_Font* font, std::string_view text, int x, int y, Color c);

struct FloatingText {
  std::string text;
  double x = 0, y = 0;
  double start = 0;
  Color color;
  std::optional<double> duration;  // 0.5 s when absent
};

// Draws and ages the list: expired entries leave, the rest rise one pixel. The offsets are
// accepted for the callers' convenience and not used.
void draw_floating_texts(Canvas& target, std::vector<FloatingText>& texts, const Fonts& fonts, int x_offset,
                         int y_offset, double now);

struct UiTheme {
  Color bg{40, 40, 45}, border{150, 150, 150}, slot_bg{30, 30, 30}, slot_border{80, 80, 80},
      panel_bg{30, 30, 35}, title_text{255, 255, 255}, label_text{200, 200, 200}, btn_bg{60, 60, 60},
      btn_hover{80, 80, 80}, btn_border{100, 100, 100};
};
inline constexpr UiTheme UI_THEME{};

// Screen size seen by the windows; the world view refreshes it every frame.
extern int SCREEN_W;
extern int SCREEN_H;

inline constexpr int INV_COLS = 5;
inline constexpr int INV_VISIBLE_ROWS = 3;
extern int SHADOWS_VISIBLE_ROWS;
inline constexpr int SPELLS_VISIBLE_ROWS = 8;
inline constexpr int SPELL_ROW_HEIGHT = 45;
inline constexpr int SLOT_SIZE = 40;
inline constexpr int ITEMS_PER_PAGE = 8;
inline constexpr int MOBS_PER_PAGE = 8;

struct SlotPlace {
  const char* slot;
  int x, y;
};
inline constexpr std::array<SlotPlace, 17> SLOTS_UI{{
    {"head", 129, 50},    {"chest", 129, 100}, {"legs", 129, 150},  {"feet_r", 104, 200},
    {"feet_l", 154, 200}, {"arm_r", 74, 80},   {"hand_r", 74, 130}, {"arm_l", 184, 80},
    {"hand_l", 184, 130}, {"rune_1", 12, 50},  {"rune_2", 12, 100}, {"rune_3", 12, 150},
    {"rune_4", 12, 200},  {"rune_5", 245, 50}, {"rune_6", 245, 100}, {"rune_7", 245, 150},
    {"rune_8", 245, 200},
}};

extern const std::array<const char*, 13> GM_MOBS_LIST;
extern const std::array<const char*, 69> GM_ITEMS_LIST;

}  // namespace tharvik
