#include "client/presentation/system_functions.h"

#include <SDL2/SDL_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tharvik {

std::optional<std::pair<int, int>> window_size_setting() {
  const char* v = std::getenv("THARVIK_WINDOW");
  if (!v || !*v) return std::nullopt;
  int w = 0, h = 0;
  char tail = 0;
  if (std::sscanf(v, "%dx%d%c", &w, &h, &tail) != 2 || w <= 0 || h <= 0 || w > 16384 || h > 16384) {
    std::printf("[GPU] THARVIK_WINDOW ignorado: '%s' (use LARGURAxALTURA)\n", v);
    return std::nullopt;
  }
  return std::make_pair(w, h);
}

namespace {

// True when the renderer is OpenGL drawn by Mesa's software rasterisers (no GPU, as under
// Xvfb): there SDL's software renderer draws the same frame for about a quarter of the CPU.
bool gl_without_gpu(SDL_Renderer* r) {
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(r, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned);
  auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const unsigned GL_RENDERER_NAME = 0x1F01;
  const char* name = get ? reinterpret_cast<const char*>(get(GL_RENDERER_NAME)) : nullptr;
  if (!name) return false;
  for (const char* soft : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"})
    if (std::strstr(name, soft)) return true;
  return false;
}

}  // namespace

GameWindow init_game_window(bool fullscreen) {
  GameWindow gw;
  if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    std::printf("[GPU] Sem vídeo: %s\n", SDL_GetError());
    return gw;
  }
  auto forced = window_size_setting();
  if (forced) fullscreen = false;
  int w = forced ? forced->first : DEFAULT_W, h = forced ? forced->second : DEFAULT_H;
  if (fullscreen) {
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
      w = mode.w;
      h = mode.h;
    }
  }
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN;
  if (fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  gw.window = SDL_CreateWindow("Tharvik Client", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
  if (!gw.window) {
    std::printf("[GPU] Falha ao criar janela: %s\n", SDL_GetError());
    return gw;
  }
  // SDL's software renderer would otherwise present through a texture of a second, GL renderer
  // (under Xvfb Mesa's llvmpipe: a full-screen upload and a dozen threads per frame); the
  // window's own shared-memory image costs one copy. SDL_FRAMEBUFFER_ACCELERATION overrides.
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
  gw.renderer = SDL_CreateRenderer(gw.window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
  // A renderer asked for by name (SDL_RENDER_DRIVER) is kept as it is.
  const char* asked = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
  if (gw.renderer && !(asked && *asked) && gl_without_gpu(gw.renderer)) {
    std::printf("[GPU] OpenGL sem placa de vídeo: usando o renderer de software\n");
    SDL_DestroyRenderer(gw.renderer);
    gw.renderer = nullptr;
  }
  if (!gw.renderer) gw.renderer = SDL_CreateRenderer(gw.window, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE);
  if (!gw.renderer) {
    std::printf("[GPU] Falha ao criar renderer: %s\n", SDL_GetError());
    SDL_DestroyWindow(gw.window);
    gw.window = nullptr;
    return gw;
  }
  SDL_GetWindowSize(gw.window, &gw.width, &gw.height);
  int ow = 0, oh = 0;
  if (SDL_GetRendererOutputSize(gw.renderer, &ow, &oh) == 0 && ow > 0 && oh > 0) {
    gw.width = ow;
    gw.height = oh;
  }
  return gw;
}

FullscreenResult toggle_fullscreen_mode(SDL_Window* window, bool fullscreen) {
  bool next = !fullscreen;
  if (!window) return {DEFAULT_W, DEFAULT_H, next};
  if (next) {
    SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
  } else {
    SDL_SetWindowFullscreen(window, 0);
    SDL_SetWindowSize(window, DEFAULT_W, DEFAULT_H);
  }
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  // Leaving fullscreen always means 800 x 600, whatever the window manager reports yet.
  if (!next) {
    w = DEFAULT_W;
    h = DEFAULT_H;
  }
  return {w, h, next};
}

bool capture_frame(SDL_Renderer* renderer, const std::string& path) {
  int w = 0, h = 0;
  if (!renderer || SDL_GetRendererOutputSize(renderer, &w, &h) != 0 || w <= 0 || h <= 0) {
    std::printf("[GPU] Captura falhou: sem renderer\n");
    return false;
  }
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
  if (!s) return false;
  bool ok = SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGBA32, s->pixels, s->pitch) == 0;
  if (ok) {
    // Opaque frame: what the player sees has no transparency.
    auto* px = static_cast<Uint8*>(s->pixels);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) px[y * s->pitch + x * 4 + 3] = 255;
    ok = IMG_SavePNG(s, path.c_str()) == 0;
  }
  if (!ok) std::printf("[GPU] Captura falhou (%s): %s\n", path.c_str(), SDL_GetError());
  SDL_FreeSurface(s);
  return ok;
}

}  // namespace tharvik
