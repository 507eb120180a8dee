#include "e2e/window_watch.h"

#include <X11/Xlib.h>

#include <stdexcept>

namespace skinmark::test {

WindowWatch::WindowWatch(const std::string& display) {
  Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) throw std::runtime_error("cannot connect to " + display);
  // Every map of a child of the root window (a top-level window, with no
  // window manager) is reported to this connection from here on; the sync
  // makes sure the server has taken the request before anything is started.
  XSelectInput(connection, DefaultRootWindow(connection), SubstructureNotifyMask);
  XSync(connection, False);
  connection_ = connection;
}

WindowWatch::~WindowWatch() { XCloseDisplay(static_cast<Display*>(connection_)); }

int WindowWatch::windowsShown() {
  Display* connection = static_cast<Display*>(connection_);
  // A round trip: every event the server made before it is now queued.
  XSync(connection, False);
  while (XPending(connection) > 0) {
    XEvent event;
    XNextEvent(connection, &event);
    if (event.type == MapNotify) ++shown_;
  }
  return shown_;
}

}  // namespace skinmark::test
