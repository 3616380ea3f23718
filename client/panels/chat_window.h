// The chat window.
#pragma once

#include "client/presentation/keyboard_input.h"
#include "client/windows/ui_context.h"

namespace tharvik {

// Dispatcher, first of all: a press inside the chat window (wheel scrolls a line, a left
// press toggles a filter box, focuses the input or switches the channel). True when the press
// lay inside it (it stops there).
bool chat_window_press(UiContext& ctx, const InputEvent& press);
// Dispatcher, last: the chat window's rectangles are refreshed after every press.
void refresh_chat_rects(UiContext& ctx);

// Render loop pass (row 30): draws the chat; its presses came through the dispatcher.
void run_chat_window(WindowPassContext& ctx);

}  // namespace tharvik
