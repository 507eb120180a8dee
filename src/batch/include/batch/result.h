#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "batch/inputs.h"
#include "skinmark/status.h"

namespace skinmark::batch {

// How one input ended.
struct ItemResult {
  std::size_t index = 0;  // position in the run, 0 .. items-1
  std::string input;
  std::string output;  // empty when none was assigned
  MediaKind kind = MediaKind::kPicture;
  // Stopped by a signal, or never started because of one; nothing was
  // written. Reported with an `error` saying so.
  bool interrupted = false;
  bool skipped = false;   // its output existed and --skip-existing left it alone
  std::string errorPath;  // with `error`: the path the reason is about
  Status error;
  int width = 0;
  int height = 0;
  std::uint64_t frames = 0;           // videos only
  std::uint64_t skinPixels = 0;       // over all frames for a video; counted only when asked
  std::vector<std::string> warnings;  // done, but with these reservations
};

// One input's result as a JSON object on one line (no newline): input,
// output, width, height, skin_pixels, skin_ratio, and for videos frames, with
// the figures over all frames. A failed input gives input, output (when
// assigned) and error; one whose existing output was left alone gives
// input, output and "skipped": true. Paths that are not valid UTF-8 have each bad byte
// replaced by U+FFFD, as JSON text must be UTF-8.
std::string jsonLine(const ItemResult& result);

}  // namespace skinmark::batch
