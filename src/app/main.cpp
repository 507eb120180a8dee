#include <memory>

#include "core/skin_detector.h"
#include "driver/exit_status.h"

// Marks image/nyuryoku1.bmp under the working folder and writes
// result_image/nyuryoku1.bmp. Command-line arguments are ignored.
int main() {
  auto detector = std::make_unique<SkinDetector>();
  const SkinDetector::Outcome outcome = detector->detect("image/nyuryoku1.bmp");
  detector.reset();
  return exitStatusFor(outcome);
}
