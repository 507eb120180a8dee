// libFuzzer entry point: the same bytes, as a JPEG, PNG, WebP or TIFF file,
// through io's decoders (damaged pictures accepted) and through
// cv::imread. Both must give the same pixels, or both refuse. io may also
// refuse, on purpose, what imread would decode: data far too small for the
// size it declares, and sizes above the pixel limit. A difference aborts,
// so libFuzzer keeps the input.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "io/picture_io.h"
#include "picture_decoders.h"

namespace {

// Decoding is bounded so that each run stays fast and small.
constexpr std::uint64_t kMaxPixels = 4'000'000;

// imread reads files: the bytes go to an anonymous in-memory file, named
// through /proc, so that imread takes the same path as for a user's file.
cv::Mat imreadBytes(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("picture", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  cv::Mat image;
  try {
    image = cv::imread("/proc/self/fd/" + std::to_string(fd), cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    image.release();
  }
  ::close(fd);
  return image;
}

bool refusedOnPurpose(const std::string& reason) {
  return reason.find("cannot hold") != std::string::npos ||
         reason.find("pixel limit") != std::string::npos ||
         reason.find("more than the limit") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  cv::setNumThreads(0);
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  // imread's own failure messages go to std::cerr; a stream without a
  // buffer drops them. (The libraries' messages through OpenCV's handlers
  // go to stderr, which scripts/fuzz closes for this target.)
  std::cerr.rdbuf(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using skinmark::io::detail::NativeFormat;
  if (skinmark::io::detail::nativeFormatOf(data, size) == NativeFormat::kNone) return 0;
  const std::vector<unsigned char> bytes(data, data + size);
  skinmark::io::PictureReadOptions options;
  options.maxPixels = kMaxPixels;
  options.acceptDamaged = true;
  cv::Mat ours;
  std::vector<std::string> warnings;
  const skinmark::Status status = skinmark::io::decodePicture(bytes, options, ours, warnings);
  if (!status.ok() && refusedOnPurpose(status.reason())) return 0;
  // Only decode with imread what the pixel limit lets through.
  std::uint64_t width = 0, height = 0;
  if (!skinmark::io::readDeclaredSize(data, size, width, height).ok() ||
      width * height > kMaxPixels) {
    return 0;
  }
  const cv::Mat theirs = imreadBytes(data, size);
  const bool same =
      ours.empty() == theirs.empty() &&
      (ours.empty() || (ours.size() == theirs.size() && ours.type() == theirs.type() &&
                        cv::norm(ours, theirs, cv::NORM_INF) == 0));
  if (!same) {
    std::fprintf(stdout, "differs: ours %s (%dx%d), imread %dx%d\n",
                 status.ok() ? "decoded" : status.reason().c_str(), ours.cols, ours.rows,
                 theirs.cols, theirs.rows);
    std::fflush(stdout);
    std::abort();
  }
  return 0;
}
