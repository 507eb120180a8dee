#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>

#include "display.h"

bool displayAvailable(std::string& why) {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  // A prefix test: values beginning with xcb still get probed.
  if (platform != nullptr && *platform != '\0' && std::strncmp(platform, "xcb", 3) != 0) {
    return true;
  }
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    why = "DISPLAY is not set";
    return false;
  }
  Display* display = XOpenDisplay(name);
  if (display == nullptr) {
    why = std::string("the display ") + name + " (from DISPLAY) does not answer";
    return false;
  }
  XCloseDisplay(display);
  return true;
}

void quietenToolkitLog() {
  // Every category at every level; qFatal still reaches standard error.
  setenv("QT_LOGGING_RULES", "*=false", /*overwrite=*/0);
}
