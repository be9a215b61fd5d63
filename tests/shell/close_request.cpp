/*
 * Opens its own connection to the display, sends one window a close message and disconnects,
 * without waiting for the window to react.
 */
#include "shell/close_request.hpp"

#include <X11/Xlib.h>

namespace korvel::test {

bool requestWindowClose(const std::string& display, unsigned long window) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &event);
  // Closing the connection also flushes the event, which Xlib may still hold in its buffer.
  XCloseDisplay(d);
  return true;
}

}  // namespace korvel::test
