#include "client/panels/chat_window.h"

namespace tharvik {

// Empty slots: the chat work fills them.
bool chat_window_press(UiContext&, const InputEvent&) { return false; }
void refresh_chat_rects(UiContext&) {}
void run_chat_window(WindowPassContext&) {}

}  // namespace tharvik
