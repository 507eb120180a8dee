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
  if (!found.exitedWith(0)) return "";
  return found.out.substr(0, found.out.find('\n'));
}

void Xvfb::pressKey(const std::string& windowId, const std::string& key) const {
  runProcess({"xdotool", "key", "--window", windowId, key}, onDisplay(display_));
}

void Xvfb::screenshot(const std::string& path) const {
  runProcess({"import", "-window", "root", path}, onDisplay(display_));
}

}  // namespace skinmark::test
