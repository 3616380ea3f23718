// The tooltip box beside the mouse, the short item description of offered and bagged items,
// and the yes/no confirmation popup.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "client/presentation/sprites.h"
#include "protocol/wire_value.h"

namespace tharvik {

// A record's number or text as the windows show it: integers plainly, reals in their shortest
// form, texts as they are, true and false as "True" and "False"; anything else is empty.
std::string number_text(const WireValue& v);

// Name (with " (n)" above 1), "Atk:.. Def:.. Arm:..", the description, "Peso: w oz". An absent
// (nil) item gives no lines.
std::vector<std::string> _get_item_tooltip_text(const WireValue& item);

// Lines, or one text split at line breaks.
using TooltipContent = std::variant<std::vector<std::string>, std::string>;
std::vector<std::string> tooltip_lines(const TooltipContent& content);

// The box for lines of the given widths and line height at mouse (mx, my) on a w x h screen.
Rect tooltip_box_rect(const std::vector<int>& line_widths, int line_height, std::pair<int, int> mouse, int w, int h);

// Draws the box (font `std`); nothing for no lines. The first line white, the rest light grey,
// a line with "QUEBRADO" red.
void _draw_tooltip_internal(Graphics& g, const TooltipContent& content, std::pair<int, int> mouse, int w, int h);

struct ConfirmRects {
  Rect box, yes, no;
};
ConfirmRects confirmation_popup_rects(int w, int h);
// The message in two lines: the first half of its words (rounded down), then the rest.
std::pair<std::string, std::string> confirmation_lines(const std::string& message);

// Draws the popup; "YES" or "NO" while the left button is held over a button, else nothing.
std::optional<std::string> draw_confirmation_popup(Graphics& g, const std::string& title, const std::string& message,
                                                   std::pair<int, int> mouse, bool left_down, int w, int h);

}  // namespace tharvik
