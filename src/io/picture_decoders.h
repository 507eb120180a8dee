#pragma once

#include <cstddef>
#include <cstdint>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "skinmark/status.h"

// Decoders built straight on each format's own library (libjpeg-turbo,
// libpng, libwebp, libtiff: the ones OpenCV 4.6's imgcodecs is built on),
// each giving the pixels cv::imread(path, cv::IMREAD_COLOR) gives for the
// same bytes. None prints: every library message is caught by its callback
// and becomes part of the outcome. Internal to src/io.
namespace skinmark::io::detail {

struct DecodeRequest {
  const unsigned char* data = nullptr;  // the whole file
  std::size_t size = 0;
  std::uint64_t maxPixels = 0;   // already checked against the header; kept as a bound
  bool applyOrientation = true;  // EXIF orientation, as cv::imread applies it
  // Pictures with alpha as CV_8UC4 (BGRA), as cv::imread(IMREAD_UNCHANGED)
  // reads them; the others as CV_8UC3 all the same.
  bool keepAlpha = false;
  bool wantMetadata = false;  // fill the outcome's ICC profile and EXIF block
};

struct DecodeOutcome {
  // Set when the data is cut off or corrupt but the library still gave a
  // picture (libjpeg fills what is missing with grey, libtiff leaves a
  // strip that reads short blank): what is wrong, in a few words.
  std::string damage;
  // What the caller should hear even when the picture is whole (pages not
  // read, ...).
  std::vector<std::string> warnings;
  // With wantMetadata: the ICC profile and the EXIF TIFF structure (without
  // "Exif\0\0") as stored, unchecked, and whether the pixels were turned
  // as that EXIF's orientation (2..8) says.
  std::vector<unsigned char> icc;
  std::vector<unsigned char> exif;
  bool turned = false;
};

// The damage reason as an error or a warning says it.
std::string damagedText(const std::string& what);

// Where a decoder that stops of its own accord (rather than on its
// library's error) stopped: before allocating pixels for data too small to
// hold them, for a size over the pixel limit or beyond the decoders' bounds,
// or not at all.
enum class DecodeStage { kHeader, kTooSmall, kTooLarge, kBeyondBounds, kDecoded };

// The refusal of a decode that stopped at `stage`, for a picture whose
// header declares `width` x `height`; success for kHeader and kDecoded.
Status decodeStageStatus(DecodeStage stage, const DecodeRequest& request, std::uint64_t width,
                         std::uint64_t height);

// Each returns an error, with `image` empty, when the bytes do not give a
// picture; on success `image` is CV_8UC3, or CV_8UC4 for a picture with
// alpha when the request keeps it.
Status decodeJpeg(const DecodeRequest& request, cv::Mat& image, DecodeOutcome& outcome);
Status decodePng(const DecodeRequest& request, cv::Mat& image, DecodeOutcome& outcome);
Status decodeWebp(const DecodeRequest& request, cv::Mat& image, DecodeOutcome& outcome);
Status decodeTiff(const DecodeRequest& request, cv::Mat& image, DecodeOutcome& outcome);

// The file formats these decoders take, told by signature.
enum class NativeFormat { kNone, kJpeg, kPng, kWebp, kTiff };
NativeFormat nativeFormatOf(const unsigned char* data, std::size_t size);

// False beyond the bounds cv::imread puts on any decoded picture (2^20 on
// a side, 2^30 pixels), which it refuses whatever the format.
bool withinDecoderBounds(std::uint64_t width, std::uint64_t height);
Status beyondDecoderBounds(std::uint64_t width, std::uint64_t height);

// The orientation OpenCV 4.6's EXIF reader finds in the TIFF structure
// `tiff` (the EXIF block without a JPEG's "Exif\0\0"), as it reads it;
// 0 when it finds none. `tiff` may be any bytes.
int exifOrientation(const unsigned char* tiff, std::size_t size);

// Turns `image` (stored rows) as EXIF orientation `orientation` (1..8) asks,
// exactly as cv::imread does; other values leave it as it is.
void applyExifOrientation(int orientation, cv::Mat& image);

}  // namespace skinmark::io::detail
