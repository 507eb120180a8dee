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

// Turns off the GUI toolkit's own log before the first window starts it, so
// that the program's messages are the only ones it prints: Qt otherwise
// warns on standard error about its environment (for example
// "QStandardPaths: XDG_RUNTIME_DIR not set"), which is no failure of the
// program's. Qt reads QT_LOGGING_RULES when it starts; rules the user set
// there are kept, so Qt's log can still be asked for.
void quietenToolkitLog();
