#pragma once

#include <memory>
#include <string>

#include "support/process.h"

namespace skinmark::test {

// A private X server (Xvfb) for the life of the object, on a display number
// it picks itself, with no window manager.
class Xvfb {
 public:
  Xvfb();
  ~Xvfb();

  const std::string& display() const { return display_; }
  // The id of a window whose title matches the regular expression, or "".
  std::string findWindow(const std::string& titleRegex) const;
  // Whether the window is mapped and all its ancestors too (xwininfo's
  // "IsViewable"): a window its program has hidden is not.
  bool isViewable(const std::string& windowId) const;
  // Sends one key (xdotool key name) to the window.
  void pressKey(const std::string& windowId, const std::string& key) const;
  // Whether some pixel the window shows on screen has this colour. A window
  // shows its picture only once its program has handed the event loop its
  // first paint, so this tells "mapped" from "drawn".
  bool showsColour(const std::string& windowId, unsigned char red, unsigned char green,
                   unsigned char blue) const;
  // Saves the whole screen as a picture (ImageMagick's import).
  void screenshot(const std::string& path) const;

 private:
  std::unique_ptr<Process> server_;
  std::string display_;
};

}  // namespace skinmark::test
