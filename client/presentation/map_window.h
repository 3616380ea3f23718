// The world map window: the full map picture in a 600 x 450 window centred on the screen,
// scrolled and zoomed, with markers for the watched player and the group's members.
#pragma once

#include <optional>
#include <string>

#include "client/presentation/client_renderer.h"
#include "client/presentation/minimap.h"
#include "client/presentation/sprites.h"
#include "protocol/wire_value.h"

namespace tharvik {

inline constexpr int MAP_WINDOW_W = 600;
inline constexpr int MAP_WINDOW_H = 450;
inline constexpr double MAP_ZOOM_MIN = 1.0;

struct MapWindowResult {
  double scroll_x = 0, scroll_y = 0;  // clamped to the picture
  std::optional<std::string> action;  // the window has no action of its own
};

// Draws the window and returns the clamped scroll, which the caller keeps as the new scroll.
// Markers for every player of `players` (only `player` when it is null). The minimap flag is
// accepted and not used.
MapWindowResult draw_map_window(Canvas& target, const WireValue& player, MapPicture picture, double scroll_x,
                                double scroll_y, double zoom, const Fonts& fonts, int screen_w, int screen_h,
                                bool show_minimap, const WireValue* players);

}  // namespace tharvik
