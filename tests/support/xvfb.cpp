#include "support/xvfb.h"

#include <signal.h>

#include <stdexcept>

namespace skinmark::test {
namespace {

ProcessOptions onDisplay(const std::string& display) {
  ProcessOptions options;
  options.env["DISPLAY"] = display;
  options.timeoutSeconds = 20;
  return options;
}

}  // namespace

Xvfb::Xvfb() {
  // Xvfb writes the display number it chose to the -displayfd descriptor,
  // which here is its standard output. -noreset: by default the server
  // resets whenever its last client disconnects, and a connection made
  // during the reset fails; skin-detector's display check disconnects just
  // before Qt connects, and on a loaded machine Qt hit that window.
  server_ = std::make_unique<Process>(std::vector<std::string>{
      "Xvfb", "-displayfd", "1", "-noreset", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
  std::string number;
  const bool ready = waitFor(
      [&] {
        number = server_->outputSoFar();
        return !server_->running() || number.find('\n') != std::string::npos;
      },
      20);
  if (!ready || !server_->running()) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + number.substr(0, number.find('\n'));
}

Xvfb::~Xvfb() {
  server_->sendSignal(SIGTERM);
  server_->wait(5);
}

std::string Xvfb::findWindow(const std::string& titleRegex) const {
  const ProcessResult found =
      runProcess({"xdotool", "search", "--name", titleRegex}, onDisplay(display_));
  // xdotool exits 1 when no window matches; anything else is no answer.
  if (found.exitedWith(1)) return "";
  if (!found.exitedWith(0)) throw std::runtime_error("xdotool search failed: " + found.err);
  return found.out.substr(0, found.out.find('\n'));
}

bool Xvfb::isViewable(const std::string& windowId) const {
  const ProcessResult info = runProcess({"xwininfo", "-id", windowId}, onDisplay(display_));
  return info.exitedWith(0) && info.out.find("Map State: IsViewable") != std::string::npos;
}

void Xvfb::pressKey(const std::string& windowId, const std::string& key) const {
  runProcess({"xdotool", "key", "--window", windowId, key}, onDisplay(display_));
}

bool Xvfb::showsColour(const std::string& windowId, unsigned char red, unsigned char green,
                       unsigned char blue) const {
  const ProcessResult shot =
      runProcess({"import", "-window", windowId, "-depth", "8", "rgb:-"}, onDisplay(display_));
  if (!shot.exitedWith(0)) return false;
  const std::string& rgb = shot.out;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    if (static_cast<unsigned char>(rgb[i]) == red &&
        static_cast<unsigned char>(rgb[i + 1]) == green &&
        static_cast<unsigned char>(rgb[i + 2]) == blue) {
      return true;
    }
  }
  return false;
}

void Xvfb::screenshot(const std::string& path) const {
  runProcess({"import", "-window", "root", path}, onDisplay(display_));
}

}  // namespace skinmark::test
