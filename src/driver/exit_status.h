#pragma once

#include "core/skin_detector.h"

// Exit statuses of the fixed program.
enum ExitStatus : int {
  kExitSuccess = 0,  // the result was written
  kExitFailure = 1,  // input missing or undecodable, no display, or the write failed
};

inline ExitStatus exitStatusFor(SkinDetector::Outcome outcome) {
  return outcome == SkinDetector::Outcome::kMarked ? kExitSuccess : kExitFailure;
}
