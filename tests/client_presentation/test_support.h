// Shared fixtures: a real SDL window (Xvfb in the suite, the offscreen driver elsewhere),
// a throwaway assets folder, a small tile map and pixel reads of captured frames.
#pragma once

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "client/presentation/presentation.h"
#include "client/presentation/world_view.h"

namespace tharvik::test {

struct Rgb {
  int r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// A captured PNG read back for pixel samples.
class Frame {
 public:
  explicit Frame(const std::string& png);
  bool ok() const { return surface_ != nullptr; }
  Rgb at(int x, int y) const;
  int w() const { return surface_ ? surface_->w : 0; }
  int h() const { return surface_ ? surface_->h : 0; }

 private:
  std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> surface_{nullptr, SDL_FreeSurface};
};

std::filesystem::path temp_dir(const std::string& tag);
// Keeps the X and Mesa libraries mapped to the end, so that the leak checker can name them.
void keep_x_libraries_loaded();
// A solid PNG picture of the given size in `dir`.
void write_png(const std::filesystem::path& file, int w, int h, Rgb c);

// Window, renderer and sprites over an assets folder the test fills.
class GraphicsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Loads the sprite map from the folder as it is now.
  void load();
  // Writes what the renderer shows into a PNG and reads it back.
  Frame capture(const std::string& name);

  std::unique_ptr<MediaLayer> media_;
  std::unique_ptr<Graphics> g_;
  std::filesystem::path dir_, assets_;
};

// Tiles by position; everything else is `fill` on level 7 and "empty" elsewhere.
class MapTiles : public TileSource {
 public:
  std::string fill = "floor";
  void put(int x, int y, int z, std::string name, bool indoor = false, std::vector<std::string> overlays = {}) {
    Stored& s = tiles_[{x, y, z}];
    s.name = std::move(name);
    s.overlay_names = std::move(overlays);
    s.views.assign(s.overlay_names.begin(), s.overlay_names.end());
    s.indoor = indoor;
  }
  TileInfo tile_at(int x, int y, int z) override {
    auto it = tiles_.find({x, y, z});
    if (it != tiles_.end()) return TileInfo{it->second.name, it->second.views, it->second.indoor};
    return TileInfo{z == 7 ? std::string_view(fill) : std::string_view("empty"), {}, false};
  }

 private:
  struct Stored {
    std::string name;
    std::vector<std::string> overlay_names;
    std::vector<std::string_view> views;
    bool indoor = false;
  };
  std::map<std::tuple<int, int, int>, Stored> tiles_;
};

}  // namespace tharvik::test
