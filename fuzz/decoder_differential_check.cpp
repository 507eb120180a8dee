#include "decoder_differential_check.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "io/picture_io.h"
#include "picture_check.h"
#include "picture_decoders.h"
#include "plain_bmp.h"

namespace skinmark::fuzz {
namespace {

// The bytes as an anonymous in-memory file, named through /proc, so that
// imread and the BMP reader take the same path as for a user's file.
class MemoryFile {
 public:
  MemoryFile(const std::uint8_t* data, std::size_t size)
      : fd_(::memfd_create("picture", MFD_CLOEXEC)) {
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from done; an empty input skips
    // it and leaves a valid, empty file.
    while (fd_ >= 0 && done < size) {
      const ssize_t n = ::write(fd_, data + done, size - done);
      if (n <= 0) {
        ::close(fd_);
        fd_ = -1;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  ~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  int fd() const { return fd_; }
  // Opening this path starts at offset 0, although the writes left fd_'s own offset at the end. It
  // works only while the object lives.
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

cv::Mat imreadFile(const MemoryFile& file) {
  try {
    return cv::imread(file.path(), cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    return cv::Mat();
  }
}

// Goes by the wording of the reason, so rewording those messages in io would send deliberate
// refusals on to the comparison.
bool refusedOnPurpose(const std::string& reason) {
  return reason.find("cannot hold") != std::string::npos ||
         reason.find("more than the limit") != std::string::npos;
}

const char* formatName(io::detail::NativeFormat format) {
  switch (format) {
    case io::detail::NativeFormat::kJpeg:
      return "JPEG";
    case io::detail::NativeFormat::kPng:
      return "PNG";
    case io::detail::NativeFormat::kWebp:
      return "WebP";
    case io::detail::NativeFormat::kTiff:
      return "TIFF";
    case io::detail::NativeFormat::kNone:
      // The comparison gets here with kNone only after readPlainBmp has returned true, hence the
      // name below.
      break;
  }
  return "plain BMP";
}

std::string describe(const cv::Mat& image) {
  return image.empty() ? std::string("nothing")
                       : std::to_string(image.cols) + "x" + std::to_string(image.rows) + " " +
                             cv::typeToString(image.type());
}

bool samePixels(const cv::Mat& a, const cv::Mat& b) {
  if (a.empty() || b.empty()) return a.empty() == b.empty();
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// The largest of the first IFD's RowsPerStrip, TileWidth and TileLength of
// a classic TIFF (0 when none is given or the bytes are no TIFF): imread
// allocates a strip or tile of these rows whatever the picture's height
// (a strip of 2048 rows of 262,151 pixels for a picture of 5 rows).
std::uint64_t tiffStripExtent(const std::uint8_t* data, std::size_t size) {
  if (size < 8 || !((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'))) {
    return 0;
  }
  const bool little = data[0] == 'I';
  const auto read = [&](std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      const std::uint64_t byte = data[at + static_cast<std::size_t>(i)];
      value |= little ? byte << (8 * i) : byte << (8 * (bytes - 1 - i));
    }
    return value;
  };
  const std::uint64_t ifd = read(4, 4);
  if (ifd > size - 2) return 0;
  const std::uint64_t entries = read(static_cast<std::size_t>(ifd), 2);
  std::uint64_t extent = 0;
  for (std::uint64_t i = 0; i < entries && ifd + 2 + 12 * (i + 1) <= size; ++i) {
    const auto at = static_cast<std::size_t>(ifd + 2 + 12 * i);
    const std::uint64_t tag = read(at, 2), type = read(at + 2, 2);
    if (tag != 278 && tag != 322 && tag != 323) continue;  // RowsPerStrip, TileWidth, TileLength
    extent = std::max(extent, type == 3 ? read(at + 8, 2) : read(at + 8, 4));
  }
  return extent;
}

// Only what the pixel limit lets through is decoded with imread, which
// would allocate whatever a header declares: the picture's size, and for a
// TIFF its strips and tiles too.
bool withinFuzzLimit(const std::uint8_t* data, std::size_t size) {
  std::uint64_t width = 0, height = 0;
  if (!io::readDeclaredSize(data, size, width, height).ok()) return false;
  const std::uint64_t extent = tiffStripExtent(data, size);
  width = std::max(width, extent);
  height = std::max(height, extent);
  return width <= kFuzzMaxPixels / height;
}

}  // namespace

bool decodedByIoItself(const std::uint8_t* data, std::size_t size) {
  if (io::detail::nativeFormatOf(data, size) != io::detail::NativeFormat::kNone) return true;
  const MemoryFile file(data, size);
  cv::Mat image;
  Status status;
  return file.fd() >= 0 && io::detail::readPlainBmp(file.fd(), size, image, status);
}

std::vector<std::string> checkDecodersAgainstImread(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> failures;
  const io::detail::NativeFormat format = io::detail::nativeFormatOf(data, size);
  const MemoryFile file(data, size);
  if (file.fd() < 0) {
    failures.push_back("cannot make an in-memory file");
    return failures;
  }

  cv::Mat ours;
  std::string outcome;
  if (format != io::detail::NativeFormat::kNone) {
    io::PictureReadOptions options;
    options.maxPixels = kFuzzMaxPixels;
    options.acceptDamaged = true;
    std::vector<std::string> warnings;
    const Status status =
        io::decodePicture(std::vector<unsigned char>(data, data + size), options, ours, warnings);
    if (!status && refusedOnPurpose(status.reason())) return failures;
    outcome = status ? "decoded " + describe(ours) : status.reason();
  } else {
    Status status;
    // false passes the input over; true with a failed status still goes on, and imread must then
    // give nothing too.
    if (!io::detail::readPlainBmp(file.fd(), size, ours, status)) return failures;
    outcome = status ? "read " + describe(ours) : status.reason();
  }
  // Tested after io has run, so io also meets oversized and unreadable headers; only imread is
  // spared them.
  if (!withinFuzzLimit(data, size)) return failures;

  const cv::Mat theirs = imreadFile(file);
  if (!samePixels(ours, theirs)) {
    // Equal sizes would make both descriptions look alike, so the suffix says that the contents
    // differ.
    failures.push_back(std::string(formatName(format)) + ": io " + outcome + ", imread " +
                       describe(theirs) +
                       (ours.size() == theirs.size() && !ours.empty() ? " with other pixels" : ""));
  }
  return failures;
}

}  // namespace skinmark::fuzz
