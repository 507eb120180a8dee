#pragma once

#include <string>

namespace skinmark::test {

// Sends the window `windowId` (as xdotool prints it) on `display` what a
// window manager's close button sends: a WM_PROTOCOLS client message asking
// it to delete itself. Kept apart from the tests because Xlib's macros
// (None, True, Bool, ...) clash with GoogleTest's headers.
void requestClose(const std::string& display, const std::string& windowId);

}  // namespace skinmark::test
