/*
 * Collects a descriptor's bytes in memory under a ceiling derived from the pixel limit, then
 * leaves judging the picture itself to decodePicture.
 */
#include "io/picture_stream.h"

#include <unistd.h>

#include <cerrno>
#include <limits>
#include <opencv2/core.hpp>

#include "io/picture_io.h"
#include "io/system_error.h"
#include "pixel_limit.h"

namespace skinmark::io {

Status readPictureStream(int fd, const PictureReadOptions& options, cv::Mat& image,
                         std::vector<std::string>& warnings) {
  const std::uint64_t maxPixels = options.maxPixels;
  image.release();
  constexpr std::uint64_t kHeaderAllowance = 1 << 20;
  constexpr std::uint64_t kBytesPerPixel = 8;
  // Saturates instead of wrapping, since a wrapped product could refuse ordinary pictures.
  // 250,000,000 pixels give 2,001,048,576 bytes.
  const std::uint64_t limit =
      maxPixels > (std::numeric_limits<std::uint64_t>::max() - kHeaderAllowance) / kBytesPerPixel
          ? std::numeric_limits<std::uint64_t>::max()
          : maxPixels * kBytesPerPixel + kHeaderAllowance;
  std::vector<unsigned char> bytes;
  unsigned char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof(chunk));
    // A signal arrived before any data was read, so trying again loses nothing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::error("cannot be read: " + systemErrorText(errno));
    if (n == 0) break;
    // Tested before the insert, so `bytes` never holds more than `limit`; exactly `limit` bytes
    // still pass.
    if (bytes.size() + static_cast<std::uint64_t>(n) > limit) {
      return detail::streamOverPixelLimitError(limit, maxPixels);
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return decodePicture(bytes, options, image, warnings);
}

}  // namespace skinmark::io
