// The map pictures painted from the map data at start-up, one pixel per ground tile and a
// half-size copy, and the minimap in the top-right corner drawn from the half-size one.
//
// Painting 6000 x 6000 pixels costs more than a frame, so it runs on a worker thread; the
// render thread turns the finished pixels into textures a few at a time between frames. Each
// picture is a grid of textures of at most 1024 x 1024: one texture of the whole picture would
// take a tenth of a second just to create, and some graphics cards refuse that size.
#pragma once

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/presentation/client_renderer.h"
#include "protocol/wire_value.h"

namespace tharvik {

inline constexpr Color MAP_UNDEFINED{10, 20, 40};
inline constexpr Color MAP_FALLBACK{50, 50, 50};

// The ground colour of a base name (first word of the table contained in it, in lower case).
Color ground_colour(std::string_view base);
// The colour after one overlay (unchanged when no rule matches its name).
Color overlay_colour(Color current, std::string_view overlay);
// A tile's colour: its base ("floor" when absent), then each overlay in order.
Color tile_colour(std::optional<std::string_view> base, std::span<const std::string_view> overlays);

// A CPU picture in SDL_PIXELFORMAT_ARGB8888, rows packed.
struct MapImage {
  int w = 0, h = 0;
  std::unique_ptr<std::uint32_t[]> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * w + x]; }
};
std::uint32_t argb(Color c);
// A picture of one colour.
MapImage make_map_image(int w, int h, Color fill);

struct MapPixels {
  MapImage full;  // one pixel per tile
  MapImage half;  // half the width and height, each pixel the mean of its 2 x 2 block
};

// Paints tiles into a picture of the undefined colour, then makes the half-size copy.
class MapPainter {
 public:
  // With `stable_names` the name views of every tile stay valid and unchanged while painting
  // (the map module's interned names), so colours are remembered by the views' addresses.
  MapPainter(int w, int h, bool stable_names = false);
  // Tiles outside the picture are skipped.
  void add(int x, int y, std::optional<std::string_view> base, std::span<const std::string_view> overlays);
  MapPixels finish();

 private:
  std::uint32_t colour_of(std::optional<std::string_view> base, std::span<const std::string_view> overlays);
  MapImage full_;
  int half_w_, half_h_;
  std::unique_ptr<std::uint64_t[]> touched_;  // one bit per half-size pixel
  bool stable_;
  struct CacheSlot {
    const void* base = nullptr;
    std::size_t base_len = 0;
    const void* overlays = nullptr;
    std::size_t overlay_count = 0;
    bool has_base = false, used = false;
    std::uint32_t colour = 0;
  };
  std::unique_ptr<CacheSlot[]> cache_;
};

// Ground level (z 7) of the loaded map file, MAP_WIDTH x MAP_HEIGHT. Stops early, returning
// what it has, when `cancel` turns true. Needs the map loaded.
MapPixels paint_world_map_pixels(const std::atomic<bool>& cancel);

// A picture as a grid of textures, row by row.
struct TiledTexture {
  static constexpr int TILE = 1024;
  int w = 0, h = 0, cols = 0, rows = 0;
  std::vector<TexturePtr> tiles;
  bool complete() const { return cols > 0 && tiles.size() == static_cast<std::size_t>(cols) * rows; }
};

// A picture with its size; without textures while there are none.
struct MapPicture {
  const TiledTexture* texture = nullptr;
  int w = 0, h = 0;
  explicit operator bool() const { return texture != nullptr; }
};

// Copies the area `src` of the picture stretched over `dst` (no clip), one copy per tile it
// touches; pieces meet without gaps at any scale.
void blit_picture(GPURenderer& target, const MapPicture& pic, Rect src, Rect dst);

// `raw_map_img` and `minimap_img`, owned here. Render thread, except the painting worker.
class MapPictures {
 public:
  using Painter = std::function<MapPixels(const std::atomic<bool>& cancel)>;
  MapPictures() = default;
  ~MapPictures();
  MapPictures(const MapPictures&) = delete;
  MapPictures& operator=(const MapPictures&) = delete;

  // Starts painting on a worker thread (on this one when no thread can start). The full
  // picture will be `w` x `h`.
  void start(Painter painter, int w, int h);
  // Once a frame: uploads finished pixels for about `budget_ms`; true once both pictures are textures.
  bool poll(SDL_Renderer* renderer, double budget_ms = 4.0);
  // Blocks until both textures exist (tests, benchmarks).
  void finish(SDL_Renderer* renderer);
  bool ready() const { return state_ == State::DONE; }
  // Frees the textures (before their renderer goes) and stops the worker.
  void reset();

  MapPicture full() const;
  MapPicture minimap() const;  // the full picture while there is no minimap
  // Size of the full picture: as planned while painting, 1000 x 1000 after a failure.
  std::pair<int, int> picture_size() const { return {size_w_, size_h_}; }
  // The longest single call of `poll` that turned pixels into textures (benchmarks).
  double longest_upload_ms() const { return longest_upload_ms_; }

 private:
  enum class State { IDLE, PAINTING, UPLOADING, DONE };
  void fail(SDL_Renderer* renderer, const std::string& error);
  // Creates the picture's next tiles until `until` (steady-clock ms) has passed, at least one.
  static bool upload_tiles(SDL_Renderer* renderer, const MapImage& img, TiledTexture& tex, double until);

  State state_ = State::IDLE;
  int size_w_ = 0, size_h_ = 0;
  std::thread worker_;
  std::atomic<bool> cancel_{false}, painted_{false};
  std::mutex result_mutex_;
  std::optional<MapPixels> result_;
  std::string error_;
  MapPixels pixels_;
  TiledTexture full_tex_, mini_tex_;
  double longest_upload_ms_ = 0;
};

// Prints the start line and starts painting the ground level of the loaded map.
void load_map_ui_image(MapPictures& pictures);

// The 200 x 200 minimap at (screen width - 210, 10): the picture around the watched player
// unscaled, a red dot for the player and blue dots for the group's members inside it.
void draw_minimap(GPURenderer& target, const WireValue& player, MapPicture minimap, const WireValue* players);

}  // namespace tharvik
