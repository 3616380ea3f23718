// Asks a top-level X window to close, as a window manager's close button does.
#pragma once

#include <string>

namespace tharvik::test {

// Sends WM_DELETE_WINDOW to window `id` on `display`; false when the display cannot be opened.
bool request_window_close(const std::string& display, unsigned long id);

}  // namespace tharvik::test
