/*
 * Holds what the format decoders share: telling the format from the first bytes, bounding the
 * size, wording refusals and turning the picture. A decoder such as decodeJpeg tests the bounds
 * and the pixel limit before it allocates, notes where it stopped as a DecodeStage, and has
 * decodeStageStatus word that once the library's state is destroyed. The orientation is applied
 * last, to the finished picture.
 */
#include "picture_decoders.h"

#include <cstring>
#include <opencv2/core.hpp>

#include "pixel_limit.h"

namespace skinmark::io::detail {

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
