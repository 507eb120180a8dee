#pragma once

#include <string>

#include "cli/batch_runner.h"

namespace skinmark::cli {

// One input's result as a JSON object on one line (no newline): input,
// output, width, height, skin_pixels, skin_ratio, and for videos frames, with
// the figures over all frames. A failed input gives input, output (when
// assigned) and error; one whose existing output was left alone gives
// input, output and "skipped": true. Paths that are not valid UTF-8 have each bad byte
// replaced by U+FFFD, as JSON text must be UTF-8.
std::string jsonLine(const ItemResult& result);

}  // namespace skinmark::cli
