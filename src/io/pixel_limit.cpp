/*
 * Decides whether a size exceeds the limit and words the refusals; the error builders test
 * nothing, so callers decide first.
 */
#include "pixel_limit.h"

#include <string>

namespace skinmark::io::detail {

bool overPixelLimit(std::uint64_t width, std::uint64_t height, std::uint64_t maxPixels) {
  // Rounding down keeps the test exact: with a limit of 10 and height 3 the quotient is 3, so
  // width 3 passes and 4 is refused. Zero height is tested first to avoid dividing by it.
  return height != 0 && width > maxPixels / height;
}

Status overPixelLimitError(LimitedMedium medium, std::uint64_t width, std::uint64_t height,
                           std::uint64_t maxPixels) {
  const bool frames = medium == LimitedMedium::kVideoFrame;
  return Status::error(std::string(frames ? "the video" : "the picture") + " declares " +
                       std::to_string(width) + " x " + std::to_string(height) + " pixels" +
                       (frames ? " per frame" : "") + ", more than the limit of " +
                       std::to_string(maxPixels));
}

Status streamOverPixelLimitError(std::uint64_t bytes, std::uint64_t maxPixels) {
  return Status::error("more than " + std::to_string(bytes) +
                       " bytes, more than a picture within the limit of " +
                       std::to_string(maxPixels) + " pixels can take");
}

}  // namespace skinmark::io::detail
