#pragma once

#include <string>

// True when the GUI back end can open a window. Debian's OpenCV draws with
// Qt, which aborts the whole process when its default (X11) platform cannot
// reach a display, so this must be asked before the first cv::imshow.
//
// A platform chosen explicitly through QT_QPA_PLATFORM other than xcb (for
// example "offscreen") is trusted as it is. Otherwise an X connection to
// $DISPLAY is opened and closed again. On false, `why` says what was tried:
// that DISPLAY is not set, or the display named that did not answer.
bool displayAvailable(std::string& why);
