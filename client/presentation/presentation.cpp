/*
 * Starts and stops the SDL libraries, builds the window's drawing kit, and supplies the small
 * services around a frame: refusal text, capture and pacing. A MediaLayer has to exist before
 * create_graphics is called and outlive its result. In a loop, before_present comes ahead of the
 * present call and FramePacer::wait runs once a turn.
 */
#include "client/presentation/presentation.h"

#include <SDL2/SDL_image.h>
#include <SDL2/SDL_ttf.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tharvik {

// Only a failed SDL_Init clears `ok_`; missing font or PNG support is just printed.
MediaLayer::MediaLayer() {
  ok_ = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
  if (!ok_) std::printf("[GPU] SDL_Init falhou: %s\n", SDL_GetError());
  if (TTF_Init() != 0) std::printf("[GPU] TTF_Init falhou: %s\n", TTF_GetError());
  if ((IMG_Init(IMG_INIT_PNG) & IMG_INIT_PNG) == 0) std::printf("[GPU] IMG_Init falhou: %s\n", IMG_GetError());
}

MediaLayer::~MediaLayer() {
  IMG_Quit();
  TTF_Quit();
  SDL_Quit();
}

std::unique_ptr<Graphics> create_graphics(bool fullscreen, std::string assets_dir) {
  GameWindow gw = init_game_window(fullscreen);
  if (!gw.window || !gw.renderer) return nullptr;
  auto g = std::make_unique<Graphics>();
  g->canvas.window.reset(gw.window);
  g->canvas.owned_renderer.reset(gw.renderer);
  g->canvas.gpu = GPURenderer(gw.renderer);
  g->assets_dir = std::move(assets_dir);
  // Screen-wide sizes take the real window size here; draw_minimap places its square by SCREEN_W.
  SCREEN_W = gw.width;
  SCREEN_H = gw.height;
  return g;
}

void draw_refusal_screen(Graphics& g, const std::vector<std::string>& lines) {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(g.renderer(), &w, &h);
  g.gpu().set_draw_color(Color{0, 0, 0, 255});
  g.gpu().clear();
  int y = h / 2 - 50;
  for (const std::string& line : lines) {
    SDL_Texture* t = get_text_surf(g.canvas, g.fonts.title.get(), line, Color{255, 0, 0});
    auto [lw, lh] = texture_size(t);
    g.gpu().blit_at(t, w / 2 - lw / 2, y);
    y += 30;
  }
}

std::optional<CaptureSetting> CaptureSetting::from_environment() {
  const char* path = std::getenv("THARVIK_CAPTURE");
  if (!path || !*path) return std::nullopt;
  CaptureSetting s;
  s.path = path;
  if (const char* n = std::getenv("THARVIK_CAPTURE_FRAME")) {
    char* end = nullptr;
    long v = std::strtol(n, &end, 10);
    // Refuses empty text, trailing characters as in "10x", and numbers out of range; the frame
    // then stays 1.
    if (end != n && *end == 0 && v >= 1 && v <= 1000000)
      s.frame = static_cast<int>(v);
    else
      std::printf("[GPU] THARVIK_CAPTURE_FRAME ignorado: '%s'\n", n);
  }
  if (const char* q = std::getenv("THARVIK_CAPTURE_QUIT")) s.quit = std::string(q) == "1";
  return s;
}

bool FrameCapture::before_present(SDL_Renderer* r) {
  if (!setting_ || done_) return false;
  if (++frames_ < setting_->frame) return false;
  // Set before writing, so the capture is tried once even if it fails.
  done_ = true;
  if (capture_frame(r, setting_->path)) std::printf("[GPU] Quadro %d salvo em %s\n", frames_, setting_->path.c_str());
  return setting_->quit;
}

// The first call sets the schedule and waits one full period.
double FramePacer::wait() {
  auto now = Clock::now();
  if (!next_) {
    next_ = now;
    last_ = now;
  }
  auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period_));
  *next_ += period;
  // A late frame does not make the following ones hurry to catch up.
  if (*next_ < now) *next_ = now;
  // Sleeping until a fixed moment absorbs the turn's own work: at 60 fps, 5 ms of work leaves
  // about 11.7 ms of sleep.
  std::this_thread::sleep_until(*next_);
  auto t = Clock::now();
  double dt = std::chrono::duration<double>(t - *last_).count();
  last_ = t;
  // After a 2 s stall the caller gets 0.1, which bounds its time step.
  return std::min(dt, 0.1);
}

}  // namespace tharvik
