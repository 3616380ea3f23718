#include "client/windows/trade_window.h"

namespace tharvik {

// Empty slots: the trade work fills them.
bool trade_window_press(UiContext&, const InputEvent&) { return false; }
void run_trade_window(WindowPassContext&) {}
void run_trade_invitation(WindowPassContext&) {}
void run_trade_name_input(WindowPassContext&) {}

}  // namespace tharvik
