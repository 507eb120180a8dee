#include "plain_bmp.h"

#include <strings.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <opencv2/core.hpp>

#include "io/system_error.h"
#include "io_vectors.h"

namespace skinmark::io::detail {

namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;  // BITMAPINFOHEADER
constexpr std::uint32_t kBiRgb = 0;

// cv::imread's own bounds on a decoded picture (validateInputImageSize in
// OpenCV 4.6). Beyond them it throws; such files are left to it so that it
// fails as it always does.
constexpr std::int64_t kOpenCvMaxSide = std::int64_t{1} << 20;
constexpr std::int64_t kOpenCvMaxPixels = std::int64_t{1} << 30;

// The bounds above can be changed through the environment, which OpenCV
// reads once, when it loads. With any of them set, every file goes to it.
bool openCvLimitsChanged() {
  static const bool changed = std::getenv("OPENCV_IO_MAX_IMAGE_WIDTH") != nullptr ||
                              std::getenv("OPENCV_IO_MAX_IMAGE_HEIGHT") != nullptr ||
                              std::getenv("OPENCV_IO_MAX_IMAGE_PIXELS") != nullptr;
  return changed;
}

std::uint32_t le16(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
}

std::uint32_t le32(const unsigned char* p) { return le16(p) | le16(p + 2) << 16; }

void put16(unsigned char*& p, std::uint32_t v) {
  *p++ = static_cast<unsigned char>(v);
  *p++ = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char*& p, std::uint32_t v) {
  put16(p, v & 0xffff);
  put16(p, v >> 16);
}

// Whole-range pread; false on an error (errno set) or an early end (errno 0).
bool preadAll(int fd, void* out, std::size_t count, std::uint64_t offset) {
  auto* dest = static_cast<unsigned char*>(out);
  while (count > 0) {
    const ssize_t n = ::pread(fd, dest, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = 0;
      return false;
    }
    dest += n;
    offset += static_cast<std::uint64_t>(n);
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// Fills every piece from `offset` on, in order. 0 on success, -1 when the
// file ended first, otherwise the error number.
int preadvAll(int fd, struct iovec* pieces, std::size_t count, std::uint64_t offset) {
  std::size_t first = skipTransferred(pieces, 0, count, 0);
  while (first < count) {
    const ssize_t n =
        ::preadv(fd, pieces + first, static_cast<int>(count - first), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return -1;
    offset += static_cast<std::uint64_t>(n);
    first = skipTransferred(pieces, first, count, static_cast<std::size_t>(n));
  }
  return 0;
}

// Bytes of one stored row: 3 per pixel, padded to a multiple of 4.
std::uint64_t paddedRow(std::uint64_t rowBytes) { return (rowBytes + 3) & ~std::uint64_t{3}; }

// Layout of what cv::imencode(".bmp") writes for `image`: the 14-byte file
// header, a BITMAPINFOHEADER, for one channel a 256-entry grey palette,
// then the rows bottom-up, each padded with zeros to a multiple of 4.
struct BmpLayout {
  std::uint64_t rowBytes;
  std::uint64_t pitch;
  std::uint32_t paletteSize;
  std::uint32_t pixelOffset;
  std::uint64_t fileSize;
};

BmpLayout layoutOf(const cv::Mat& image) {
  BmpLayout layout{};
  layout.rowBytes = static_cast<std::uint64_t>(image.cols) * image.channels();
  layout.pitch = paddedRow(layout.rowBytes);
  layout.paletteSize = image.channels() == 1 ? 256 * 4 : 0;
  layout.pixelOffset = kFileHeaderSize + kInfoHeaderSize + layout.paletteSize;
  layout.fileSize = layout.pitch * static_cast<std::uint64_t>(image.rows) + layout.pixelOffset;
  return layout;
}

// Pieces handed to one preadv or writev: IOV_MAX is the most a call takes.
constexpr std::size_t kPiecesPerCall = IOV_MAX;

}  // namespace

bool readPlainBmp(int fd, std::uint64_t fileSize, cv::Mat& image, Status& status) {
  // The file header and the info header's fields up to biCompression, which
  // sit at the same places in every header from BITMAPINFOHEADER on.
  unsigned char header[kFileHeaderSize + 20];
  if (fileSize < sizeof(header) || !preadAll(fd, header, sizeof(header), 0)) return false;
  if (header[0] != 'B' || header[1] != 'M') return false;
  const std::uint32_t pixelOffset = le32(header + 10);
  const std::uint32_t infoSize = le32(header + 14);
  const auto width = static_cast<std::int32_t>(le32(header + 18));
  const auto height = static_cast<std::int32_t>(le32(header + 22));
  // The planes field (header + 26) is ignored, as OpenCV ignores it.
  const std::uint32_t bitsPerPixel = le16(header + 28);
  const std::uint32_t compression = le32(header + 30);

  // 40: BITMAPINFOHEADER, 108: BITMAPV4HEADER, 124: BITMAPV5HEADER. With
  // BI_RGB, the later headers add only colour-space fields, which OpenCV
  // ignores.
  if (infoSize != kInfoHeaderSize && infoSize != 108 && infoSize != 124) return false;
  if (bitsPerPixel != 24 || compression != kBiRgb) return false;
  // A positive height stores the rows bottom-up, a negative one top-down.
  if (width <= 0 || height == 0 || height == std::numeric_limits<std::int32_t>::min()) {
    return false;
  }
  const std::int64_t rows = height < 0 ? -std::int64_t{height} : height;
  if (width > kOpenCvMaxSide || rows > kOpenCvMaxSide || width * rows > kOpenCvMaxPixels ||
      openCvLimitsChanged()) {
    return false;
  }
  // Pixels that start inside the headers are left to OpenCV, and so is a
  // file too short for every padded row: it refuses those, and prints why.
  const std::uint64_t rowBytes = static_cast<std::uint64_t>(width) * 3;
  const std::uint64_t pitch = paddedRow(rowBytes);
  if (pixelOffset < kFileHeaderSize + infoSize ||
      pixelOffset + pitch * static_cast<std::uint64_t>(rows) > fileSize) {
    return false;
  }

  image.create(static_cast<int>(rows), width, CV_8UC3);
  // Rows are read straight into place; the padding goes to a scratch word.
  unsigned char padding[4];
  const std::size_t padBytes = static_cast<std::size_t>(pitch - rowBytes);
  struct iovec pieces[kPiecesPerCall];
  std::uint64_t offset = pixelOffset;
  std::int64_t stored = 0;  // rows of the file read so far, in file order
  while (stored < rows) {
    std::size_t count = 0;
    const std::int64_t batchStart = stored;
    while (stored < rows && count + 2 <= kPiecesPerCall) {
      const std::int64_t y = height > 0 ? rows - 1 - stored : stored;
      pieces[count++] = {image.ptr(static_cast<int>(y)), static_cast<std::size_t>(rowBytes)};
      if (padBytes > 0) pieces[count++] = {padding, padBytes};
      ++stored;
    }
    const int result = preadvAll(fd, pieces, count, offset);
    if (result == -1) {
      // Shorter than when it was checked: OpenCV decides, as for any
      // cut-off file.
      image.release();
      return false;
    }
    if (result != 0) {
      image.release();
      status = Status::error("cannot be read: " + systemErrorText(result));
      return true;
    }
    offset += pitch * static_cast<std::uint64_t>(stored - batchStart);
  }
  status = Status();
  return true;
}

bool canWriteBmp(const std::string& extension, const cv::Mat& image,
                 const std::vector<int>& params) {
  if (::strcasecmp(extension.c_str(), ".bmp") != 0 || !params.empty()) return false;
  if (image.empty() || image.dims != 2 || (image.type() != CV_8UC3 && image.type() != CV_8UC1)) {
    return false;
  }
  // OpenCV 4.6 computes the file size in an int; larger pictures are left
  // to it.
  return layoutOf(image).fileSize <= static_cast<std::uint64_t>(std::numeric_limits<int>::max());
}

Status writeBmp(const cv::Mat& image, AtomicOutput& output) {
  const BmpLayout layout = layoutOf(image);
  unsigned char header[kFileHeaderSize + kInfoHeaderSize + 256 * 4];
  unsigned char* p = header;
  *p++ = 'B';
  *p++ = 'M';
  put32(p, static_cast<std::uint32_t>(layout.fileSize));
  put32(p, 0);  // reserved
  put32(p, layout.pixelOffset);
  put32(p, kInfoHeaderSize);
  put32(p, static_cast<std::uint32_t>(image.cols));
  put32(p, static_cast<std::uint32_t>(image.rows));  // positive: bottom-up
  put16(p, 1);                                       // planes
  put16(p, static_cast<std::uint32_t>(image.channels() * 8));
  put32(p, kBiRgb);
  // Image size, resolution, colours used and important colours: OpenCV
  // writes 0 for all of them.
  for (int i = 0; i < 5; ++i) put32(p, 0);
  if (layout.paletteSize > 0) {
    for (std::uint32_t i = 0; i < 256; ++i) {
      *p++ = static_cast<unsigned char>(i);  // blue
      *p++ = static_cast<unsigned char>(i);  // green
      *p++ = static_cast<unsigned char>(i);  // red
      *p++ = 0;
    }
  }

  static const unsigned char kZeros[4] = {};
  const std::size_t padBytes = static_cast<std::size_t>(layout.pitch - layout.rowBytes);
  struct iovec pieces[kPiecesPerCall];
  std::size_t count = 0;
  pieces[count++] = {header, static_cast<std::size_t>(p - header)};
  for (int y = image.rows - 1; y >= 0; --y) {
    if (count + 2 > kPiecesPerCall) {
      if (Status s = output.writeGathered(pieces, count); !s) return s;
      count = 0;
    }
    // writev does not write through iov_base; the casts only fit its type.
    pieces[count++] = {const_cast<unsigned char*>(image.ptr(y)),
                       static_cast<std::size_t>(layout.rowBytes)};
    if (padBytes > 0) pieces[count++] = {const_cast<unsigned char*>(kZeros), padBytes};
  }
  return output.writeGathered(pieces, count);
}

}  // namespace skinmark::io::detail
