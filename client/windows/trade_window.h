// Trade: the trade window, the trade invitation and the trade name input.
#pragma once

#include "client/presentation/keyboard_input.h"
#include "client/windows/ui_context.h"

namespace tharvik {

// Dispatcher, while the snapshot has `trade_data`: hit-tests the trade window with this press
// and carries out its action. True when it reported one (the press stops there).
bool trade_window_press(UiContext& ctx, const InputEvent& press);

// World pass slot (row 10): draws the window; a press on an own offered stack above 1 opens
// the quantity popup ("TRADE_REMOVE_ITEM"); hover gives the tooltip (with "(Oferta do Outro)").
void run_trade_window(WindowPassContext& ctx);
// Render loop pass: trade invitation (row 29, held, guard 1.0 s), name input (row 32).
void run_trade_invitation(WindowPassContext& ctx);
void run_trade_name_input(WindowPassContext& ctx);

}  // namespace tharvik
