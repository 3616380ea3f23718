/*
 * Builds the graphics environment that the tests share and reads rendered frames back as pixels.
 * SetUp chooses the SDL drivers through environment variables before the media layer starts, then
 * creates the graphics over an empty assets folder. A test fills that folder with write_png, calls
 * load, draws, and uses capture to go through a PNG to a Frame.
 */
#include "test_support.h"

#include <dlfcn.h>

#include <cstdlib>
#include <random>

namespace tharvik::test {

namespace fs = std::filesystem;

Frame::Frame(const std::string& png) {
  SDL_Surface* raw = IMG_Load(png.c_str());
  // Converting to RGBA32 fixes the byte order as R, G, B, A, which at() relies on. If loading
  // fails the surface stays null and the size reads as 0.
  if (raw) surface_.reset(SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGBA32, 0));
  SDL_FreeSurface(raw);
}

Rgb Frame::at(int x, int y) const {
  // No real pixel has negative channels, so this result cannot match a drawn colour.
  if (!surface_ || x < 0 || y < 0 || x >= surface_->w || y >= surface_->h) return {-1, -1, -1};
  // Rows are stepped by pitch, in bytes, because a surface row may be padded beyond w * 4.
  const auto* p = static_cast<const Uint8*>(surface_->pixels) + y * surface_->pitch + x * 4;
  return {p[0], p[1], p[2]};
}

fs::path temp_dir(const std::string& tag) {
  std::random_device rd;
  fs::path d = fs::temp_directory_path() / ("tharvik_" + tag + "_" + std::to_string(rd()));
  fs::create_directories(d);
  return d;
}

void write_png(const fs::path& file, int w, int h, Rgb c) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
  SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, c.r, c.g, c.b, 255));
  IMG_SavePNG(s, file.string().c_str());
  SDL_FreeSurface(s);
}

// SDL loads the X libraries itself and unloads them at SDL_Quit; kept mapped, the leak checker
// can name them (and the suppressions match) when it reports what they left behind at exit.
void keep_x_libraries_loaded() {
  static bool done = false;
  if (done) return;
  done = true;
  for (const char* lib : {"libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXi.so.6", "libXrandr.so.2",
                          "libXss.so.1", "libXfixes.so.3", "libXrender.so.1", "libxkbcommon.so.0", "libGL.so.1", "libGLX_mesa.so.0",
                          "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
    dlopen(lib, RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL);
}

void GraphicsTest::SetUp() {
  keep_x_libraries_loaded();
  // The suite runs under Xvfb; elsewhere SDL's offscreen driver stands in for a display.
  if (!std::getenv("DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
  // The final 0 keeps a value already set in the environment, so a run can choose another driver.
  setenv("SDL_RENDER_DRIVER", "software", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  unsetenv("THARVIK_WINDOW");
  media_ = std::make_unique<MediaLayer>();
  ASSERT_TRUE(media_->ok()) << SDL_GetError();
  dir_ = temp_dir("gfx");
  assets_ = dir_ / "assets";
  fs::create_directories(assets_);
  g_ = create_graphics(false, assets_.string());
  ASSERT_NE(g_, nullptr) << SDL_GetError();
  ASSERT_TRUE(init_fonts(g_->fonts));
}

void GraphicsTest::TearDown() {
  // Torn down in the reverse of SetUp's order, so the graphics are gone before the media layer
  // they were created under.
  g_.reset();
  media_.reset();
  std::error_code ec;
  // With the error code overload a failed removal does not throw out of the teardown.
  fs::remove_all(dir_, ec);
}

void GraphicsTest::load() { load_sprites(*g_); }

Frame GraphicsTest::capture(const std::string& name) {
  fs::path p = dir_ / (name + ".png");
  EXPECT_TRUE(capture_frame(g_->renderer(), p.string()));
  return Frame(p.string());
}

}  // namespace tharvik::test
