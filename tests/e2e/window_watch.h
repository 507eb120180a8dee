#pragma once

#include <string>

// Counts the windows shown on an X display from the watch's start, so that
// "no window was shown" can be checked after the program that might have
// shown one has ended and taken its windows with it.
namespace skinmark::test {

class WindowWatch {
 public:
  // Throws std::runtime_error when the display cannot be reached.
  explicit WindowWatch(const std::string& display);
  ~WindowWatch();
  WindowWatch(const WindowWatch&) = delete;
  WindowWatch& operator=(const WindowWatch&) = delete;

  // Top-level windows mapped since the watch began, by any client, up to
  // everything the server did before this call.
  int windowsShown();

 private:
  void* connection_;  // Display*, kept out of this header
  int shown_ = 0;
};

}  // namespace skinmark::test
