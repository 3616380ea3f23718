// Window creation and the fullscreen toggle.
#pragma once

#include <SDL2/SDL.h>

#include <optional>
#include <string>
#include <utility>

namespace tharvik {

inline constexpr int DEFAULT_W = 800;
inline constexpr int DEFAULT_H = 600;

struct GameWindow {
  SDL_Window* window = nullptr;      // owned by the caller
  SDL_Renderer* renderer = nullptr;  // owned by the caller
  int width = DEFAULT_W;
  int height = DEFAULT_H;
};

// Desktop fullscreen by default, else an 800 x 600 window (or the size in THARVIK_WINDOW=WxH,
// which also forces windowed mode). Asks for an accelerated renderer with render targets and
// falls back to the software renderer. Without a display: both handles absent, 800 x 600.
GameWindow init_game_window(bool fullscreen = true);

struct FullscreenResult {
  int width, height;
  bool fullscreen;
};
FullscreenResult toggle_fullscreen_mode(SDL_Window* window, bool fullscreen);

// The window size asked for in THARVIK_WINDOW ("1920x1080"), when set and well formed.
std::optional<std::pair<int, int>> window_size_setting();

// Writes what the renderer currently shows into a PNG; false (with a "[GPU]" line) on failure.
bool capture_frame(SDL_Renderer* renderer, const std::string& path);

}  // namespace tharvik
