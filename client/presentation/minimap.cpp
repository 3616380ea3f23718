/*
 * Paints the tile map into CPU pixels, turns them into textures and draws them, whole or as the
 * minimap. MapPainter fills the full picture and derives the half-size one; MapPictures runs that
 * on a worker and moves from PAINTING to UPLOADING to DONE as poll is called. The worker hands its
 * pixels over through a mutex-guarded result and an atomic flag, and the textures are touched by
 * the polling thread alone. A failure also ends in DONE, with plain grey pictures where those can
 * be made.
 */
#include "client/presentation/minimap.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <system_error>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "client/engine/log.h"
#include "protocol/records.h"
#ifdef THARVIK_HAVE_WORLD
#include "world/map_generator.h"
#include "world/utils.h"
#endif

namespace tharvik {

namespace {

struct WordColour {
  std::string_view word;
  Color colour;
};

// Order decides, since the first word contained in the name wins: "sandstone" takes the sand
// colour and "stone floor" the floor colour. A new word that contains an existing one must go
// before it.
constexpr std::array<WordColour, 14> GROUND_COLOURS{{
    {"water", {0, 100, 200}},  {"sand", {210, 180, 140}}, {"grass", {34, 139, 34}}, {"floor", {34, 139, 34}},
    {"lava", {200, 50, 0}},    {"mud", {94, 58, 36}},     {"ice", {150, 255, 255}}, {"snow", {240, 240, 240}},
    {"dirt", {120, 70, 30}},   {"wood", {139, 69, 19}},   {"indoor", {100, 60, 20}}, {"stone", {120, 120, 120}},
    {"orange", {200, 100, 50}}, {"chez", {200, 200, 200}},
}};
constexpr Color GROUND_DEFAULT{34, 139, 34};

// Changes ASCII letters only, whatever the locale; other bytes, such as those of UTF-8 accents,
// pass through untouched.
std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

constexpr int MAP_TILES = 6000;  // the world's width and height in tiles, for positions on the pictures

}  // namespace

// The alpha of `c` is ignored and the result is opaque: {10, 20, 40} becomes 0xFF0A1428.
std::uint32_t argb(Color c) {
  return 0xFF000000u | (std::uint32_t(c.r) << 16) | (std::uint32_t(c.g) << 8) | std::uint32_t(c.b);
}

Color ground_colour(std::string_view base) {
  const std::string name = lowered(base);
  for (const WordColour& w : GROUND_COLOURS)
    if (name.find(w.word) != std::string::npos) return w.colour;
  return GROUND_DEFAULT;
}

// Rules are tried from top to bottom, so a name holding both "tree" and "wall" is painted as a
// wall. Handing back `current` lets tile_colour chain the overlays.
Color overlay_colour(Color current, std::string_view overlay) {
  const std::string name = lowered(overlay);
  auto has = [&](std::string_view w) { return name.find(w) != std::string::npos; };
  if (has("wall")) return Color{80, 80, 80};
  if (has("tree") || has("pine")) return Color{0, 80, 0};
  if (has("roof")) return Color{100, 50, 50};
  if (has("water")) return Color{0, 100, 200};
  return current;
}

Color tile_colour(std::optional<std::string_view> base, std::span<const std::string_view> overlays) {
  Color c = ground_colour(base.value_or("floor"));
  // The last overlay with a matching rule decides: "tree" followed by "flower" stays dark green.
  for (std::string_view o : overlays) c = overlay_colour(c, o);
  return c;
}

// ---- painting ----

namespace {

constexpr std::size_t CACHE_SLOTS = 4096;

}  // namespace

// Negative sizes become 0, and at least one element is allocated, so `pixels` is non-null even for
// an empty picture. MapPictures::poll relies on this when it takes null pixels to mean that no
// picture arrived.
MapImage make_map_image(int w, int h, Color fill) {
  MapImage img;
  img.w = std::max(0, w);
  img.h = std::max(0, h);
  const std::size_t n = static_cast<std::size_t>(img.w) * img.h;
  img.pixels = std::make_unique_for_overwrite<std::uint32_t[]>(std::max<std::size_t>(n, 1));
  std::fill_n(img.pixels.get(), n, argb(fill));
  return img;
}

namespace {

// Rounded mean of four pixels, channel by channel, two channels at a time.
inline std::uint32_t mean4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  // Each masked channel has 8 spare bits above it, so sums cannot run into the next channel: four
  // times 255 plus 2 is 1022. The 2 added to each sum rounds to nearest, so 1, 1, 0, 0 gives 4 >>
  // 2 = 1. The final masks drop the bits shifted down from the upper channel.
  constexpr std::uint32_t M = 0x00FF00FFu;
  const std::uint32_t rb = (a & M) + (b & M) + (c & M) + (d & M) + 0x00020002u;
  const std::uint32_t ag = ((a >> 8) & M) + ((b >> 8) & M) + ((c >> 8) & M) + ((d >> 8) & M) + 0x00020002u;
  return ((rb >> 2) & M) | (((ag >> 2) & M) << 8);
}

}  // namespace

// The half sizes read `full_`, so it must stay declared before them. They round down: the last
// column or row of an odd size has no half-size pixel.
MapPainter::MapPainter(int w, int h, bool stable_names)
    : full_(make_map_image(w, h, MAP_UNDEFINED)), half_w_(full_.w / 2), half_h_(full_.h / 2), stable_(stable_names) {
  const std::size_t bits = static_cast<std::size_t>(half_w_) * half_h_;
  touched_ = std::make_unique<std::uint64_t[]>(bits / 64 + 1);
  if (stable_) cache_ = std::make_unique<CacheSlot[]>(CACHE_SLOTS);
}

// Remembers colours by the address and length of the names, not by their text, so a hit costs no
// string search. The overlay array itself must also stay in place, since its address is part of
// the key.
std::uint32_t MapPainter::colour_of(std::optional<std::string_view> base, std::span<const std::string_view> overlays) {
  if (!stable_) return argb(tile_colour(base, overlays));
  const void* bp = base ? static_cast<const void*>(base->data()) : nullptr;
  const std::size_t bl = base ? base->size() : 0;
  const void* op = overlays.data();
  const std::size_t oc = overlays.size();
  std::uintptr_t h = reinterpret_cast<std::uintptr_t>(bp) * 0x9E3779B97F4A7C15ull ^
                     (reinterpret_cast<std::uintptr_t>(op) + oc) * 0xC2B2AE3D27D4EB4Full;
  // One slot per hash value: a different key landing here replaces the old entry, which costs a
  // repaint of the colour but cannot give a wrong one, as the whole key is compared.
  CacheSlot& slot = cache_[(h >> 40) % CACHE_SLOTS];
  // `used` matters because a tile without base or overlays can have the same null key as an empty
  // slot; `has_base` tells a missing base from an empty name.
  if (slot.used && slot.base == bp && slot.base_len == bl && slot.has_base == base.has_value() &&
      slot.overlays == op && slot.overlay_count == oc)
    return slot.colour;
  slot = CacheSlot{bp, bl, op, oc, base.has_value(), true, argb(tile_colour(base, overlays))};
  return slot.colour;
}

// A second tile at the same position replaces the first. Only a mark is left for the half-size
// picture, so finish sees the final colours: tile (5, 3) marks half-size pixel (2, 1).
void MapPainter::add(int x, int y, std::optional<std::string_view> base, std::span<const std::string_view> overlays) {
  if (x < 0 || y < 0 || x >= full_.w || y >= full_.h) return;
  full_.pixels[static_cast<std::size_t>(y) * full_.w + x] = colour_of(base, overlays);
  const int hx = x / 2, hy = y / 2;
  if (hx < half_w_ && hy < half_h_) {
    const std::size_t bit = static_cast<std::size_t>(hy) * half_w_ + hx;
    touched_[bit / 64] |= std::uint64_t(1) << (bit % 64);
  }
}

// Moves the full picture out, so the painter is spent afterwards: neither add nor finish may
// follow.
MapPixels MapPainter::finish() {
  MapPixels out;
  // Untouched blocks are all the undefined colour, so only touched ones need their mean.
  out.half = make_map_image(half_w_, half_h_, MAP_UNDEFINED);
  const std::size_t bits = static_cast<std::size_t>(half_w_) * half_h_;
  const std::size_t fw = static_cast<std::size_t>(full_.w);
  for (std::size_t word = 0; word * 64 < bits; ++word) {
    std::uint64_t m = touched_[word];
    // Visits the set bits from lowest to highest; `m &= m - 1` clears the one just handled.
    while (m) {
      const int b = __builtin_ctzll(m);
      m &= m - 1;
      const std::size_t bit = word * 64 + b;
      const std::size_t hy = bit / half_w_, hx = bit % half_w_;
      // Top-left pixel of the 2 x 2 block. Rounding the half sizes down keeps the block's right
      // and lower pixels inside the full picture.
      const std::uint32_t* row = full_.pixels.get() + (2 * hy) * fw + 2 * hx;
      out.half.pixels[bit] = mean4(row[0], row[1], row[fw], row[fw + 1]);
    }
  }
  out.full = std::move(full_);
  return out;
}

MapPixels paint_world_map_pixels(const std::atomic<bool>& cancel) {
#ifdef THARVIK_HAVE_WORLD
  using namespace map_generator;
  MapPainter painter(utils::MAP_WIDTH, utils::MAP_HEIGHT, true);
  std::size_t n = 0;
  for (const CustomMapData::Entry& e : CUSTOM_MAP_DATA) {
    // The flag is looked at once in 65536 entries to keep the loop cheap. Relaxed order is enough
    // because no other data is read on the strength of it.
    if ((++n & 0xFFFF) == 0 && cancel.load(std::memory_order_relaxed)) break;
    if (e.pos.z != 7) continue;
    painter.add(e.pos.x, e.pos.y, e.tile.base(), e.tile.overlays());
  }
  return painter.finish();
#else
  (void)cancel;
  // Caught in the body that start runs, and turned into the error that poll reports through fail.
  throw std::runtime_error("cliente sem o módulo do mapa");
#endif
}

// ---- textures ----

MapPictures::~MapPictures() { reset(); }

// The order matters: cancel first so that the join is short, join before clearing what the worker
// writes, and lower the flag last so that the next start is not cancelled at once.
void MapPictures::reset() {
  cancel_ = true;
  if (worker_.joinable()) worker_.join();
  full_tex_ = TiledTexture{};
  mini_tex_ = TiledTexture{};
  pixels_ = MapPixels{};
  result_.reset();
  state_ = State::IDLE;
  cancel_ = false;
  painted_ = false;
}

void MapPictures::start(Painter painter, int w, int h) {
  // Joins any earlier worker; assigning over a thread that is still joinable would end the
  // process.
  reset();
  size_w_ = w;
  size_h_ = h;
  state_ = State::PAINTING;
  // No exception may leave this body, since one escaping a thread ends the process; it becomes
  // text for poll instead.
  auto body = [this, painter = std::move(painter)] {
    std::optional<MapPixels> px;
    std::string error;
    try {
      px = painter(cancel_);
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "erro desconhecido";
    }
    {
      std::lock_guard lock(result_mutex_);
      result_ = std::move(px);
      error_ = std::move(error);
    }
    // Set last: once poll sees it, the result and the error are already in place.
    painted_ = true;
  };
  try {
    // The body is copied into the thread, so it is still whole for the direct call when no thread
    // can be created.
    worker_ = std::thread(body);
  } catch (const std::system_error&) {
    body();
  }
}

namespace {

// Gives a picture's memory back. Unmapping a large block takes the process's memory-map
// lock for writing, which stalls every other thread's page faults (the render thread's
// frame among them) for tens of milliseconds; dropping the pages first, which needs the
// lock only for reading, leaves the unmapping almost nothing to do.
void release_image(MapImage& img) {
#ifdef __linux__
  if (img.pixels) {
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(img.pixels.get());
    // Start rounds up and end rounds down, so only pages lying wholly inside the block are dropped
    // and neighbouring allocations keep their contents. With 4096-byte pages, 0x1010 to 0x5010
    // becomes 0x2000 to 0x5000.
    const std::uintptr_t a = (start + page - 1) & ~(page - 1);
    const std::uintptr_t b = (start + static_cast<std::uintptr_t>(img.w) * img.h * 4) & ~(page - 1);
    if (b > a) madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED);
  }
#endif
  img = MapImage{};
}

double steady_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Ends in DONE even without a renderer, so callers stop polling. Half-built textures are cleared
// first, because upload_tiles would otherwise continue them with the wrong picture.
void MapPictures::fail(SDL_Renderer* renderer, const std::string& error) {
  client::print_line("[CLIENT] Erro ao gerar mapas JSON: " + error);
  full_tex_ = TiledTexture{};
  mini_tex_ = TiledTexture{};
  pixels_ = MapPixels{};
  size_w_ = size_h_ = 1000;
  if (renderer) {
    try {
      // A deadline that is not reached, so the picture is uploaded in one call.
      upload_tiles(renderer, make_map_image(1000, 1000, MAP_FALLBACK), full_tex_, 1e300);
      upload_tiles(renderer, make_map_image(500, 500, MAP_FALLBACK), mini_tex_, 1e300);
    } catch (const std::exception&) {
      // Without even these the maps show their background and the markers.
    }
  }
  state_ = State::DONE;
}

// Resumable: the number of tiles already stored says which comes next, and zero columns marks a
// picture not yet begun. The same image must be passed until it returns true.
bool MapPictures::upload_tiles(SDL_Renderer* renderer, const MapImage& img, TiledTexture& tex, double until) {
  constexpr int T = TiledTexture::TILE;
  if (tex.cols == 0) {
    if (img.w <= 0 || img.h <= 0) throw std::runtime_error("imagem vazia");
    tex.w = img.w;
    tex.h = img.h;
    // Rounds up: 6000 pixels need 6 columns, the last one 6000 - 5120 = 880 wide.
    tex.cols = (img.w + T - 1) / T;
    tex.rows = (img.h + T - 1) / T;
    tex.tiles.reserve(static_cast<std::size_t>(tex.cols) * tex.rows);
  }
  while (!tex.complete()) {
    const int i = static_cast<int>(tex.tiles.size());
    const int x = (i % tex.cols) * T, y = (i / tex.cols) * T;
    const int w = std::min(T, img.w - x), h = std::min(T, img.h - y);
    TexturePtr t(SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, w, h));
    if (!t) throw std::runtime_error(SDL_GetError());
    SDL_SetTextureBlendMode(t.get(), SDL_BLENDMODE_NONE);
    note_texture_change();
    // The pointer starts at the tile's first pixel, while the pitch is that of the whole picture,
    // so each tile row skips the pixels of the other tiles.
    if (SDL_UpdateTexture(t.get(), nullptr, img.pixels.get() + static_cast<std::size_t>(y) * img.w + x, img.w * 4) != 0)
      throw std::runtime_error(SDL_GetError());
    tex.tiles.push_back(std::move(t));
    // Checked after storing a tile, so each call makes progress even with no budget left.
    if (steady_ms() >= until) break;
  }
  return tex.complete();
}

// Does one step of the hand-over per call. The call that finds the painting done goes straight on
// to upload.
bool MapPictures::poll(SDL_Renderer* renderer, double budget_ms) {
  if (state_ == State::DONE) return true;
  if (state_ == State::IDLE || !renderer) return false;
  if (state_ == State::PAINTING) {
    if (!painted_) return false;
    if (worker_.joinable()) worker_.join();
    std::string error;
    {
      std::lock_guard lock(result_mutex_);
      if (result_) pixels_ = std::move(*result_);
      result_.reset();
      error = error_;
    }
    if (!error.empty() || !pixels_.full.pixels) {
      fail(renderer, error.empty() ? "pintura interrompida" : error);
      return true;
    }
    state_ = State::UPLOADING;
  }
  const double started = steady_ms(), until = started + budget_ms;
  // Its destructor records the time on each way out from here, failures included.
  struct Note {
    double started, &longest;
    ~Note() { longest = std::max(longest, steady_ms() - started); }
  } note{started, longest_upload_ms_};
  try {
    if (!upload_tiles(renderer, pixels_.full, full_tex_, until)) return false;
    // Without this check the half-size picture would add at least one more tile after the budget
    // is spent.
    if (steady_ms() >= until) return false;
    if (!upload_tiles(renderer, pixels_.half, mini_tex_, until)) return false;
  } catch (const std::exception& e) {
    fail(renderer, e.what());
    return true;
  }
  // The textures now stand for the pictures; the CPU copies go, on another thread, since
  // handing 180 MB back to the system takes longer than a frame.
  try {
    // The painting thread was joined before the uploads began, so `worker_` is free to be reused;
    // reset or the destructor joins this one.
    worker_ = std::thread([px = std::move(pixels_)]() mutable {
      release_image(px.full);
      release_image(px.half);
    });
  } catch (const std::system_error&) {
    pixels_ = MapPixels{};
  }
  state_ = State::DONE;
  client::print_line("[CLIENT] Mapas JSON gerados e hospedados na Placa de Vídeo com sucesso.");
  return true;
}

// After the join the painting is over, so the loop only uploads. Without a renderer poll cannot
// advance, and the loop gives up.
void MapPictures::finish(SDL_Renderer* renderer) {
  if (state_ == State::IDLE) return;
  if (worker_.joinable()) worker_.join();
  while (!poll(renderer, 1e9)) {
    if (state_ == State::IDLE || !renderer) return;
  }
}

// Until the textures are there, the planned size is still returned, so markers can be placed
// without a picture.
MapPicture MapPictures::full() const {
  if (state_ != State::DONE || !full_tex_.complete()) return MapPicture{nullptr, size_w_, size_h_};
  return MapPicture{&full_tex_, full_tex_.w, full_tex_.h};
}

MapPicture MapPictures::minimap() const {
  if (state_ != State::DONE) return MapPicture{nullptr, size_w_ / 2, size_h_ / 2};
  if (!mini_tex_.complete()) return full();
  return MapPicture{&mini_tex_, mini_tex_.w, mini_tex_.h};
}

void blit_picture(GPURenderer& target, const MapPicture& pic, Rect src, Rect dst) {
  if (!pic.texture || src.w <= 0 || src.h <= 0) return;
  const TiledTexture& t = *pic.texture;
  constexpr int T = TiledTexture::TILE;
  const double sx = static_cast<double>(dst.w) / src.w, sy = static_cast<double>(dst.h) / src.h;
  // Edges of a piece on the screen, from picture coordinates; shared edges round alike.
  auto to_x = [&](int px) { return dst.x + static_cast<int>(std::lround((px - src.x) * sx)); };
  auto to_y = [&](int py) { return dst.y + static_cast<int>(std::lround((py - src.y) * sy)); };
  // The last column comes from the last pixel inside the area, so one ending exactly at 1024 does
  // not touch the next tile. Pixels 1000 to 1099 span columns 0 and 1.
  const int c0 = std::max(0, src.x / T), c1 = std::min(t.cols - 1, (src.x + src.w - 1) / T);
  const int r0 = std::max(0, src.y / T), r1 = std::min(t.rows - 1, (src.y + src.h - 1) / T);
  for (int r = r0; r <= r1; ++r)
    for (int c = c0; c <= c1; ++c) {
      const Rect tile{c * T, r * T, T, T};
      // Tiles at the right and bottom edges may be smaller than 1024, hence the cut to the
      // picture's own size.
      const Rect part = intersect(src, intersect(tile, Rect{0, 0, t.w, t.h}));
      if (part.w <= 0 || part.h <= 0) continue;
      const int x0 = to_x(part.x), x1 = to_x(part.x + part.w), y0 = to_y(part.y), y1 = to_y(part.y + part.h);
      // When shrinking, a thin piece can round to nothing.
      if (x1 <= x0 || y1 <= y0) continue;
      target.blit(t.tiles[static_cast<std::size_t>(r) * t.cols + c].get(), Rect{x0, y0, x1 - x0, y1 - y0},
                  Rect{part.x - tile.x, part.y - tile.y, part.w, part.h});
    }
}

void load_map_ui_image(MapPictures& pictures) {
  client::print_line("[CLIENT] Gerando Mapa Global e Minimapa a partir do JSON em tempo real...");
#ifdef THARVIK_HAVE_WORLD
  // Loaded here, on the main thread, so the worker only reads the finished tables.
  map_generator::ensure_map_loaded();
  pictures.start(paint_world_map_pixels, utils::MAP_WIDTH, utils::MAP_HEIGHT);
#else
  // Planned size until poll meets the painter's error, when fail changes it to 1000 x 1000.
  pictures.start(paint_world_map_pixels, 5000, 5000);
#endif
}

// ---- minimap ----

void draw_minimap(GPURenderer& target, const WireValue& player, MapPicture pic, const WireValue* players) {
  const Rect square{SCREEN_W - 210, 10, 200, 200};
  gpu_draw_rect(target, Color{0, 0, 0}, square);
  gpu_draw_rect(target, Color{255, 255, 255}, square, 1);

  const double px = get_num(player, "x"), py = get_num(player, "y");
  // Picture pixels per tile: a 3000 wide picture gives 0.5, so the 200 pixel square covers 400
  // tiles.
  const double scale_x = static_cast<double>(pic.w) / MAP_TILES, scale_y = static_cast<double>(pic.h) / MAP_TILES;
  if (pic) {
    const Rect src{static_cast<int>(std::trunc(px * scale_x - 100)), static_cast<int>(std::trunc(py * scale_y - 100)),
                   200, 200};
    const Rect cut = intersect(src, Rect{0, 0, pic.w, pic.h});
    // Near the map's edge the copy is shifted rather than stretched, which keeps the player in the
    // centre. At tile 100 and scale 0.5 the area starts at -50, so 150 pixels are drawn 50 to the
    // right and the rest stays black.
    if (cut.w > 0 && cut.h > 0)
      blit_picture(target, pic, cut, Rect{square.x + cut.x - src.x, square.y + cut.y - src.y, cut.w, cut.h});
  }
  const int cx = square.x + 100, cy = square.y + 100;
  gpu_draw_circle(target, Color{255, 0, 0}, {cx, cy}, 4);

  const WireValue* group = player.find("group_id");
  // Nil must stop here, or players without a group would count as members of one.
  if (!group || group->is_nil() || !players || !players->is_map()) return;
  const std::string me = get_str(player, "username");
  for (const auto& entry : players->as_map()) {
    const WireValue& other = entry.value;
    if (!other.is_map()) continue;
    const WireValue* g = other.find("group_id");
    if (!g || !(*g == *group)) continue;
    if (me.empty() ? other == player : get_str(other, "username") == me) continue;
    // Offset from the centre dot, in the picture's scale: 40 tiles to the east at 0.5 is 20 pixels
    // to the right.
    const int dx = static_cast<int>(std::trunc(cx + (get_num(other, "x") - px) * scale_x));
    const int dy = static_cast<int>(std::trunc(cy + (get_num(other, "y") - py) * scale_y));
    if (dx < square.x || dx > square.x + square.w || dy < square.y || dy > square.y + square.h) continue;
    gpu_draw_circle(target, Color{0, 100, 255}, {dx, dy}, 4);
  }
}

}  // namespace tharvik
