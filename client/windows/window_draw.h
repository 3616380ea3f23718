// Small drawing steps for windows that may run without a renderer (hit-testing only, in
// tests): each does nothing when the graphics are null.
#pragma once

#include <SDL_ttf.h>

#include <string>
#include <string_view>
#include <utility>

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

// The same steps for windows that always draw and pick their fonts themselves; a missing font
// draws nothing and measures 0.
inline void fill(Graphics& g, Color c, const Rect& r) { gpu_draw_rect(g.gpu(), c, r); }
inline void outline(Graphics& g, Color c, const Rect& r) { gpu_draw_rect(g.gpu(), c, r, 1); }
inline void text(Graphics& g, TTF_Font* f, std::string_view s, int x, int y, Color c) {
  if (f && !s.empty()) draw_text(g.canvas, f, s, x, y, c);
}
inline std::pair<int, int> text_size(TTF_Font* f, const std::string& s) {
  int w = 0, h = 0;
  if (f) TTF_SizeUTF8(f, s.c_str(), &w, &h);
  return {w, h};
}
inline int text_width(TTF_Font* f, const std::string& s) { return text_size(f, s).first; }
// Centred across `box` on the line at y.
inline void centred(Graphics& g, TTF_Font* f, const std::string& s, const Rect& box, int y, Color c) {
  text(g, f, s, box.x + (box.w - text_width(f, s)) / 2, y, c);
}
// Centred both ways in `box`.
inline void centred_in(Graphics& g, TTF_Font* f, const std::string& s, const Rect& box, Color c) {
  const auto [w, h] = text_size(f, s);
  text(g, f, s, box.x + (box.w - w) / 2, box.y + (box.h - h) / 2, c);
}

}  // namespace tharvik::window_draw
