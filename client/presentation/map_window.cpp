/*
 * Draws the world map window and hands back the scroll it used. Zoom and scroll are first made
 * usable, because both the visible area and the marker positions derive from them. The area is
 * then stretched over the window, and markers turn tile positions into picture pixels and those
 * into window pixels.
 */
#include "client/presentation/map_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "protocol/records.h"

namespace tharvik {

namespace {

// Dividing a position by this and multiplying by the picture's width gives a picture pixel: tile
// 3000 is pixel 500 of a 1000 wide picture.
constexpr double MAP_TILES = 6000.0;
constexpr Color RED{255, 0, 0}, GROUP_BLUE{0, 100, 255};

}  // namespace

MapWindowResult draw_map_window(Canvas& target, const WireValue& player, MapPicture pic, double scroll_x,
                                double scroll_y, double zoom, const Fonts& fonts, int screen_w, int screen_h,
                                bool /*show_minimap*/, const WireValue* players) {
  GPURenderer& gpu = target.gpu;
  const Rect win{(screen_w - MAP_WINDOW_W) / 2, (screen_h - MAP_WINDOW_H) / 2, MAP_WINDOW_W, MAP_WINDOW_H};
  gpu_draw_rect(gpu, Color{20, 20, 30}, win);
  gpu_draw_rect(gpu, Color{200, 200, 200}, win, 1);

  // The negated test catches NaN too; zoom is a divisor below, so zero must not pass.
  if (!(zoom > 0) || !std::isfinite(zoom)) zoom = MAP_ZOOM_MIN;
  char title[96];
  std::snprintf(title, sizeof title, "World Map (Setas: Mover | Scroll: Zoom x%.1f)", zoom);
  draw_text(target, fonts.title.get(), title, win.x, win.y - 25, Color{255, 255, 255});
  const std::string coords = "Coords: " + std::to_string(static_cast<long long>(get_num(player, "x"))) + ", " +
                             std::to_string(static_cast<long long>(get_num(player, "y")));
  if (SDL_Texture* t = get_text_surf(target, fonts.hud.get(), coords, Color{100, 255, 100})) {
    gpu.blit_at(t, win.x + win.w - 10 - texture_size(t).first, win.y - 25);
  }

  const double view_w = MAP_WINDOW_W / zoom, view_h = MAP_WINDOW_H / zoom;
  if (!std::isfinite(scroll_x)) scroll_x = 0;
  if (!std::isfinite(scroll_y)) scroll_y = 0;
  // The inner max keeps the upper bound from falling below 0 when the view is larger than the
  // picture, which std::clamp does not allow. At zoom 2 a 6000 wide picture shows 300 pixels and
  // scrolls to 5700 at most.
  scroll_x = std::clamp(scroll_x, 0.0, std::max(0.0, pic.w - view_w));
  scroll_y = std::clamp(scroll_y, 0.0, std::max(0.0, pic.h - view_h));

  if (pic) {
    const Rect area{static_cast<int>(scroll_x), static_cast<int>(scroll_y),
                    static_cast<int>(std::min(view_w, static_cast<double>(pic.w))),
                    static_cast<int>(std::min(view_h, static_cast<double>(pic.h)))};
    blit_picture(gpu, pic, area, win);
  }

  auto marker = [&](const WireValue& p, Color c, const std::string& label) {
    const double mx = win.x + (get_num(p, "x") / MAP_TILES * pic.w - scroll_x) * zoom;
    const double my = win.y + (get_num(p, "y") / MAP_TILES * pic.h - scroll_y) * zoom;
    // NaN fails these comparisons as well, so it does not reach the casts to int.
    if (!(mx >= win.x && mx <= win.x + win.w && my >= win.y && my <= win.y + win.h)) return;
    const int x = static_cast<int>(mx), y = static_cast<int>(my);
    gpu_draw_circle(gpu, c, {x, y}, 5);
    draw_text(target, fonts.bar.get(), label, x + 8, y - 5, c);
  };
  const WireValue* group = player.find("group_id");
  // A nil group counts as none; otherwise ungrouped players would match each other.
  const bool grouped = group && !group->is_nil();
  const std::string me = get_str(player, "username");
  // Matched by name; a player without one is found by comparing the whole record.
  auto is_watched = [&](const WireValue& p) { return me.empty() ? p == player : get_str(p, "username") == me; };
  if (!players || !players->is_map()) {
    marker(player, RED, "YOU");
  } else {
    for (const auto& entry : players->as_map()) {
      const WireValue& p = entry.value;
      if (!p.is_map()) continue;
      if (is_watched(p)) {
        marker(p, RED, "YOU");
      } else if (grouped) {
        const WireValue* g = p.find("group_id");
        if (g && *g == *group) marker(p, GROUP_BLUE, get_str(p, "username"));
      }
    }
  }
  return MapWindowResult{scroll_x, scroll_y, std::nullopt};
}

}  // namespace tharvik
