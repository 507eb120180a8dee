#include "picture_decoders.h"

#include <cstring>
#include <opencv2/core.hpp>

#include "pixel_limit.h"

namespace skinmark::io::detail {
namespace {

// OpenCV's EXIF reader, as far as the orientation goes: the TIFF structure
// it is given (a JPEG's from byte 6 of the first APP1 marker, whatever that
// marker holds; a PNG's eXIf chunk); the entries of the first directory, in order, the first
// orientation entry winning; the first entry whose fields OpenCV reads point outside the data ends
// the reading, and what was read before it stands.
class ExifOrientation {
 public:
  ExifOrientation(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

  int read() {
    if (size_ < 1) return 0;
    if (size_ > 1 && data_[0] != data_[1]) return 0;
    intel_ = data_[0] == 'I';
    if (data_[0] != 'I' && data_[0] != 'M') bigEndianFallback_ = true;
    std::uint32_t value = 0;
    if (!u16(2, value) || value != 0x2A) return 0;
    std::uint32_t offset = 0;
    if (!u32(4, offset)) return 0;
    std::uint32_t entries = 0;
    if (!u16(offset, entries)) return 0;
    std::size_t at = std::size_t{offset} + 2;
    int orientation = -1;  // none yet
    for (std::uint32_t i = 0; i < entries; ++i, at += 12) {
      std::uint32_t tag = 0;
      if (!u16(at, tag) || !readsWithin(tag, at, orientation)) break;
    }
    return orientation < 0 ? 0 : orientation;
  }

 private:
  // The fields OpenCV 4.6 reads for the tags it knows; false where it would
  // read outside the data.
  bool readsWithin(std::uint32_t tag, std::size_t at, int& orientation) {
    std::uint32_t v = 0;
    switch (tag) {
      case 0x0112:  // orientation
        if (!u16(at + 8, v)) return false;
        if (orientation < 0) orientation = static_cast<int>(v);
        return true;
      case 0x0128:  // resolution unit
      case 0x0213:  // YCbCr positioning
        return u16(at + 8, v);
      case 0x010E:  // description, make, model, software, date, copyright
      case 0x010F:
      case 0x0110:
      case 0x0131:
      case 0x0132:
      case 0x8298: {
        std::uint32_t count = 0;
        if (!u32(at + 4, count)) return false;
        std::uint64_t dataOffset = 8;
        if (count > 4) {
          if (!u32(at + 8, v)) return false;
          dataOffset = v;
        }
        return dataOffset <= size_ && dataOffset + count <= size_;
      }
      case 0x011A:  // x and y resolution: one rational
      case 0x011B:
        return rationals(at, 1);
      case 0x013E:  // white point
        return rationals(at, 2);
      case 0x0211:  // YCbCr coefficients
        return rationals(at, 3);
      case 0x013F:  // primary chromaticities, reference black and white
      case 0x0214:
        return rationals(at, 6);
      default:
        return true;
    }
  }

  bool rationals(std::size_t at, int count) {
    std::uint32_t where = 0, v = 0;
    if (!u32(at + 8, where)) return false;
    for (int i = 0; i < 2 * count; ++i) {
      if (!u32(std::size_t{where} + 4 * static_cast<std::size_t>(i), v)) return false;
    }
    return true;
  }

  bool u16(std::size_t at, std::uint32_t& v) const {
    if (at + 1 >= size_) return false;
    v = intel_ && !bigEndianFallback_ ? data_[at] | data_[at + 1] << 8
                                      : data_[at] << 8 | data_[at + 1];
    return true;
  }

  bool u32(std::size_t at, std::uint32_t& v) const {
    if (at + 3 >= size_) return false;
    const unsigned char* p = data_ + at;
    v = intel_ && !bigEndianFallback_ ? std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                            std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24
                                      : std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                                            std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
    return true;
  }

  const unsigned char* data_;
  std::size_t size_;
  bool intel_ = false;
  bool bigEndianFallback_ = false;
};

}  // namespace

std::string damagedText(const std::string& what) { return "the picture is damaged: " + what; }

Status decodeStageStatus(DecodeStage stage, const DecodeRequest& request, std::uint64_t width,
                         std::uint64_t height) {
  switch (stage) {
    case DecodeStage::kTooSmall:
      return Status::error(damagedText(std::to_string(request.size) + " bytes cannot hold the " +
                                       std::to_string(width) + " x " + std::to_string(height) +
                                       " pixels the header declares"));
    case DecodeStage::kTooLarge:
      return overPixelLimitError(LimitedMedium::kPicture, width, height, request.maxPixels);
    case DecodeStage::kBeyondBounds:
      return beyondDecoderBounds(width, height);
    case DecodeStage::kHeader:
    case DecodeStage::kDecoded:
      break;
  }
  return {};
}

NativeFormat nativeFormatOf(const unsigned char* data, std::size_t size) {
  const auto starts = [&](const char* signature, std::size_t length, std::size_t at = 0) {
    // The size test comes first, so short data is not read past its end: WEBP at offset 8 needs 12
    // bytes.
    return size >= at + length && std::memcmp(data + at, signature, length) == 0;
  };
  if (starts("\xFF\xD8\xFF", 3)) return NativeFormat::kJpeg;
  if (starts("\x89PNG\r\n\x1A\n", 8)) return NativeFormat::kPng;
  if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return NativeFormat::kWebp;
  // The lengths are passed in because these signatures hold a zero byte, where strlen would stop.
  if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4)) {
    return NativeFormat::kTiff;
  }
  return NativeFormat::kNone;
}

bool withinDecoderBounds(std::uint64_t width, std::uint64_t height) {
  constexpr std::uint64_t kMaxSide = std::uint64_t{1} << 20;
  constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 30;
  // The sides are tested before the product, which then stays within 2^40 and cannot overflow.
  // 32768 x 32768 is exactly 2^30 and passes; 40000 x 30000 does not.
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
         width * height <= kMaxPixels;
}

Status beyondDecoderBounds(std::uint64_t width, std::uint64_t height) {
  return Status::error("the picture declares " + std::to_string(width) + " x " +
                       std::to_string(height) + " pixels, more than a decoder takes");
}

int exifOrientation(const unsigned char* tiff, std::size_t size) {
  return ExifOrientation(tiff, size).read();
}

void applyExifOrientation(int orientation, cv::Mat& image) {
  // Orientation 1 is the stored layout; 2..4 are mirror images of it, 5..8
  // first swap rows and columns.
  switch (orientation) {
    case 2:
      cv::flip(image, image, 1);
      break;
    case 3:
      cv::flip(image, image, -1);
      break;
    case 4:
      cv::flip(image, image, 0);
      break;
    case 5:
      cv::transpose(image, image);
      break;
    // A clockwise quarter turn: the transpose leaves the top-left pixel in place and the flip
    // takes it to the top right. Orientation 8 flips top to bottom instead, which turns the other
    // way.
    case 6:
      cv::transpose(image, image);
      cv::flip(image, image, 1);
      break;
    case 7:
      cv::transpose(image, image);
      cv::flip(image, image, -1);
      break;
    case 8:
      cv::transpose(image, image);
      cv::flip(image, image, 0);
      break;
    default:
      break;
  }
}

}  // namespace skinmark::io::detail
