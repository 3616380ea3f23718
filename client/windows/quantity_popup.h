// The quantity popup: a small modal box asking how many units of a stack an action moves
// ("1", "Tudo" or "X"), and the command each action sends with the chosen quantity.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "client/windows/ui_context.h"

namespace tharvik {

struct QuantityPopupRects {
  Rect box, one, all, close;
};

// The box at `pos`, kept inside the window.
QuantityPopupRects quantity_popup_rects(std::pair<int, int> pos, int w, int h);

// Opens a request, replacing an open one. `item` is the stack as shown; when given, a button
// acts only while the same stack still sits at that index.
void open_quantity_popup(ClientUi& ui, std::string action, std::int64_t index, std::int64_t max_qty,
                         WireValue extra_data, std::pair<int, int> pos, WireValue item = WireValue());

// A left press on the open popup: "1" or "Tudo" send the action's command and close it, "X"
// closes it, anywhere else nothing. True when a button was hit. When the stack has left its
// index meanwhile (used, moved, taken), the popup closes without a command; "Tudo" never asks
// for more than the stack now holds.
bool quantity_popup_press(UiContext& ctx);

// The stack now at the request's index (inventory, open bag, own trade offer or ground), or null.
const WireValue* quantity_popup_stack(const UiContext& ctx, const QuantityRequest& req);

// The command an action sends with quantity q (nil for an unknown action).
WireValue quantity_command(const QuantityRequest& req, std::int64_t q);

// Draws the popup (the `hud` font) and returns its button rectangles.
QuantityPopupRects draw_quantity_popup_ui(Graphics& g, const QuantityRequest& req, int w, int h);

// Render loop pass row: draws the open popup; a press that started a loot drag never reached
// the dispatcher, so one still pending on a button is applied here.
void run_quantity_popup(WindowPassContext& ctx);

}  // namespace tharvik
