/*
 * Opens an X connection for each call, sends one hand-built client message straight to the window,
 * and disconnects.
 */
#include "e2e/window_close.h"

#include <X11/Xlib.h>

#include <stdexcept>

namespace skinmark::test {

void requestClose(const std::string& display, const std::string& windowId) {
  Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) throw std::runtime_error("cannot connect to " + display);
  const Window window = std::stoul(windowId);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
  // Format 32 makes Xlib send the payload as the longs in data.l.
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(connection, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask, the event goes to the client that created the window, whatever
  // events it selected.
  XSendEvent(connection, window, False, NoEventMask, &event);
  XSync(connection, False);
  XCloseDisplay(connection);
}

}  // namespace skinmark::test
