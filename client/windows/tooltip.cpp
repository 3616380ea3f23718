/*
 * Builds the text of item tooltips and draws them beside the mouse, and draws the yes/no
 * confirmation popup. Tooltip content, a ready list or one text, is first brought to a list of
 * lines; these are measured with the font, the widths give the box, and the lines are drawn into
 * it. The popup splits its message into two lines and reports the button under a held mouse.
 * Splitting and geometry are functions of their arguments alone, apart from the drawing, and
 * nothing is kept between frames.
 */
#include "client/windows/tooltip.h"

#include <algorithm>
#include <cstdio>

#include "client/windows/ui_context.h"
#include "protocol/records.h"

namespace tharvik {

// Reals go through %g, which keeps six significant digits and drops trailing zeros: 2.50 gives
// "2.5", while 1234567.0 gives "1.23457e+06". Nil, lists and maps fall through to the empty text.
std::string number_text(const WireValue& v) {
  if (v.is_int()) return std::to_string(v.as_int());
  if (v.is_float()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v.as_double());
    return buf;
  }
  if (v.is_text()) return v.as_text();
  if (v.is_bool()) return v.as_bool() ? "True" : "False";
  return "";
}

// An item named "Espada" with quantity 3, attack 12, armor 0 and weight 1.5 gives "Espada (3)",
// "Atk:12 Arm:0" and "Peso: 1.50 oz". A stat of 0 is shown, since just absent and nil ones are
// skipped, whereas a weight of 0 gives no line.
std::vector<std::string> _get_item_tooltip_text(const WireValue& item) {
  std::vector<std::string> lines;
  if (!item.is_map()) return lines;
  std::string head = get_str(item, "name", "Desconhecido");
  const std::int64_t qty = get_int(item, "quantity", 1);
  if (qty > 1) head += " (" + std::to_string(qty) + ")";
  lines.push_back(head);
  std::string stats;
  const std::pair<const char*, const char*> keys[] = {{"attack", "Atk:"}, {"defense", "Def:"}, {"armor", "Arm:"}};
  for (auto [key, label] : keys)
    if (const WireValue* v = item.find(key); v && !v->is_nil()) {
      if (!stats.empty()) stats += ' ';
      stats += label + number_text(*v);
    }
  if (!stats.empty()) lines.push_back(stats);
  if (const WireValue* d = item.find("description"); d && d->is_text()) lines.push_back(d->as_text());
  const double weight = get_num(item, "weight", 0.0);
  if (weight > 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Peso: %.2f oz", weight);
    lines.push_back(buf);
  }
  return lines;
}

std::vector<std::string> tooltip_lines(const TooltipContent& content) {
  if (const auto* l = std::get_if<std::vector<std::string>>(&content)) return *l;
  std::vector<std::string> lines;
  const std::string& s = std::get<std::string>(content);
  // Without this check the loop would yield one empty line and an empty box would be drawn.
  if (s.empty()) return lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = s.find('\n', start);
    // Empty pieces are kept: "a\n\nb" gives three lines with a blank one between, and a trailing
    // break adds a blank last line.
    lines.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Past the right edge the box flips to the mouse's left; past the bottom it is pinned 10 pixels
// above the edge. On an 800 x 600 screen with the mouse at (780, 580), a widest line of 100 and
// two lines of 18 give a box of 116 x 52, moved to x 780 - 116 - 12 = 652 and y 600 - 52 - 10 =
// 538.
Rect tooltip_box_rect(const std::vector<int>& widths, int line_height, std::pair<int, int> m, int w, int h) {
  const int widest = widths.empty() ? 0 : *std::max_element(widths.begin(), widths.end());
  Rect box{m.first + 12, m.second + 12, widest + 16, static_cast<int>(widths.size()) * line_height + 16};
  if (box.x + box.w > w) box.x = m.first - box.w - 12;
  if (box.y + box.h > h) box.y = h - box.h - 10;
  return box;
}

void _draw_tooltip_internal(Graphics& g, const TooltipContent& content, std::pair<int, int> mouse, int w, int h) {
  const std::vector<std::string> lines = tooltip_lines(content);
  TTF_Font* font = g.fonts.std.get();
  if (lines.empty() || !font) return;
  const int line_h = TTF_FontHeight(font) + 2;
  std::vector<int> widths;
  for (const std::string& l : lines) {
    int tw = 0, th = 0;
    TTF_SizeUTF8(font, l.c_str(), &tw, &th);
    widths.push_back(tw);
  }
  const Rect box = tooltip_box_rect(widths, line_h, mouse, w, h);
  GPURenderer& gpu = g.gpu();
  gpu_draw_rect(gpu, Color{0, 0, 0, 230}, box);
  gpu_draw_rect(gpu, Color{150, 150, 150}, box, 1);
  for (std::size_t n = 0; n < lines.size(); ++n) {
    Color c = n == 0 ? Color{255, 255, 255} : Color{200, 200, 200};
    // Tested after the default colour is set, so a broken item's mark turns even the first line
    // red.
    if (lines[n].find("QUEBRADO") != std::string::npos) c = Color{255, 50, 50};
    // A blank line is not drawn but still takes its height, because the position comes from n.
    if (!lines[n].empty()) draw_text(g.canvas, font, lines[n], box.x + 8, box.y + 8 + static_cast<int>(n) * line_h, c);
  }
}

// On an 800 x 600 screen the box is at (225, 225), with the yes button from x 265 to 365 and the
// no button from 435 to 535, each 40 pixels in from its side.
ConfirmRects confirmation_popup_rects(int w, int h) {
  const Rect box{(w - 350) / 2, (h - 150) / 2, 350, 150};
  return ConfirmRects{box, Rect{box.x + 40, box.y + box.h - 40, 100, 30},
                      Rect{box.x + box.w - 140, box.y + box.h - 40, 100, 30}};
}

std::pair<std::string, std::string> confirmation_lines(const std::string& message) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (;;) {
    const std::size_t sp = message.find(' ', start);
    words.push_back(message.substr(start, sp == std::string::npos ? std::string::npos : sp - start));
    if (sp == std::string::npos) break;
    start = sp + 1;
  }
  // Split by word count, not by width: five words go 2 and 3, and a single word leaves the first
  // line empty. Neither line is wrapped further, so long messages need care.
  const std::size_t half = words.size() / 2;
  std::pair<std::string, std::string> out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string& line = i < half ? out.first : out.second;
    if (!line.empty()) line += ' ';
    line += words[i];
  }
  return out;
}

// The answer is given anew in each frame while the button is held, so a caller that must act once
// has to see to that itself. The buttons are hit-tested even when a font is missing and their
// labels are not drawn.
std::optional<std::string> draw_confirmation_popup(Graphics& g, const std::string& title, const std::string& message,
                                                   std::pair<int, int> mouse, bool left_down, int w, int h) {
  const ConfirmRects r = confirmation_popup_rects(w, h);
  GPURenderer& gpu = g.gpu();
  gpu_draw_rect(gpu, UI_THEME.bg, r.box);
  draw_outline(gpu, UI_THEME.border, r.box, 2);
  if (TTF_Font* hud = g.fonts.hud.get()) draw_text(g.canvas, hud, title, r.box.x + 20, r.box.y + 15, Color{255, 50, 50});
  TTF_Font* font = g.fonts.std.get();
  const auto [first, second] = confirmation_lines(message);
  if (font) {
    if (!first.empty()) draw_text(g.canvas, font, first, r.box.x + 20, r.box.y + 45, Color{200, 200, 200});
    if (!second.empty()) draw_text(g.canvas, font, second, r.box.x + 20, r.box.y + 60, Color{200, 200, 200});
  }
  auto button = [&](const Rect& b, Color outline, const char* label, int lx) {
    gpu_draw_rect(gpu, contains(b, mouse) ? UI_THEME.btn_hover : UI_THEME.btn_bg, b);
    gpu_draw_rect(gpu, outline, b, 1);
    if (font) draw_text(g.canvas, font, label, b.x + lx, b.y + 8, Color{255, 255, 255});
  };
  button(r.yes, Color{0, 255, 0}, "CONFIRMAR", 15);
  button(r.no, Color{255, 0, 0}, "CANCELAR", 20);
  if (left_down && contains(r.yes, mouse)) return "YES";
  if (left_down && contains(r.no, mouse)) return "NO";
  return std::nullopt;
}

}  // namespace tharvik
