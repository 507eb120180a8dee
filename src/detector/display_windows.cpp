#include "display.h"

// A Windows desktop session can always open windows; HighGUI's Win32 back
// end has no log of its own to quieten.

bool displayAvailable(std::string& why) {
  why.clear();
  return true;
}

void quietenToolkitLog() {}
