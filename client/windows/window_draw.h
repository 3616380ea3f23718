// Small drawing steps for windows that may run without a renderer (hit-testing only, in
// tests): each does nothing when the graphics are null.
#pragma once

#include <string_view>

#include "client/presentation/sprites.h"
#include "client/windows/ui_context.h"

namespace tharvik::window_draw {

inline void fill(Graphics* g, Color c, const Rect& r) {
  if (g) gpu_draw_rect(g->gpu(), c, r);
}
inline void outline(Graphics* g, Color c, const Rect& r, int width = 1) {
  if (g) draw_outline(g->gpu(), c, r, width);
}
inline void text(Graphics* g, std::string_view font, std::string_view s, int x, int y, Color c) {
  if (g) draw_text(g->canvas, g->fonts.get(font), s, x, y, c);
}
inline int text_width(Graphics* g, std::string_view font, std::string_view s) {
  if (!g) return 0;
  SDL_Texture* t = get_text_surf(g->canvas, g->fonts.get(font), s, Color{255, 255, 255});
  return t ? texture_size(t).first : 0;
}
inline void centred(Graphics* g, std::string_view font, std::string_view s, const Rect& box, int y, Color c) {
  if (g) text(g, font, s, box.x + (box.w - text_width(g, font, s)) / 2, y, c);
}
inline void picture(Graphics* g, SDL_Texture* t, const Rect& r) {
  if (g && t) g->gpu().blit(t, r);
}
inline ImageGetter item_icons(Graphics& g) {
  return [&g](const WireValue& item) { return get_item_icon(g, item); };
}

}  // namespace tharvik::window_draw
