#include "x11_window.h"

// Xlib's macros clash with ordinary names, so it lives alone in this file.
#include <X11/Xlib.h>

namespace tharvik::test {

bool request_window_close(const std::string& display, unsigned long id) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = id;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", 0);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", 0));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, id, 0, NoEventMask, &ev);
  XFlush(d);
  XCloseDisplay(d);
  return true;
}

}  // namespace tharvik::test
