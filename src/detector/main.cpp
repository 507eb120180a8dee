#include <memory>

#include "skin_detector.h"

namespace {

// Exit statuses of the fixed program.
enum ExitStatus : int {
  kExitSuccess = 0,  // the result was written
  kExitFailure = 1,  // input missing or undecodable, no display, or the write failed
};

ExitStatus exitStatusFor(SkinDetector::Outcome outcome) {
  return outcome == SkinDetector::Outcome::kMarked ? kExitSuccess : kExitFailure;
}

}  // namespace

// Marks image/nyuryoku1.bmp under the working folder and writes
// result_image/nyuryoku1.bmp. Command-line arguments are ignored.
int main() {
  auto detector = std::make_unique<SkinDetector>();
  const SkinDetector::Outcome outcome = detector->detect("image/nyuryoku1.bmp");
  detector.reset();
  return exitStatusFor(outcome);
}
