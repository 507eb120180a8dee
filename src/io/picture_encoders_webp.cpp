// WebP through libwebp, as cv::imwrite calls it.
#include <webp/encode.h>

#include "picture_encoders.h"

namespace skinmark::io::detail {

// Encodes an 8-bit grey or BGR picture as WebP into a byte vector, widening grey to three channels
// first. A quality above 100 selects lossless coding; 100 or less is lossy, with values below 1
// raised to 1. On failure the vector stays empty.
Status encodeWebp(const cv::Mat& image, int quality, std::vector<unsigned char>& bytes) {
  bytes.clear();
  if (image.empty() || (image.type() != CV_8UC3 && image.type() != CV_8UC1)) {
    return Status::error("only 8-bit colour and grey pictures are written as WebP here");
  }
  // Shares the caller's pixels; for grey, create() allocates a new buffer because the type
  // differs, so the input stays untouched.
  cv::Mat bgr = image;
  if (image.channels() == 1) {
    // WebP has no grey form: three equal channels.
    bgr.create(image.rows, image.cols, CV_8UC3);
    for (int y = 0; y < image.rows; ++y) {
      const unsigned char* from = image.ptr(y);
      unsigned char* to = bgr.ptr(y);
      for (int x = 0; x < image.cols; ++x, to += 3) to[0] = to[1] = to[2] = from[x];
    }
  }
  const bool lossless = quality > 100;
  uint8_t* out = nullptr;
  const std::size_t size =
      lossless
          ? WebPEncodeLosslessBGR(bgr.ptr(), bgr.cols, bgr.rows, static_cast<int>(bgr.step), &out)
          : WebPEncodeBGR(bgr.ptr(), bgr.cols, bgr.rows, static_cast<int>(bgr.step),
                          static_cast<float>(quality < 1 ? 1 : quality), &out);
  if (size == 0 || out == nullptr) {
    WebPFree(out);
    return Status::error("the WebP encoder failed (a side above 16383 pixels?)");
  }
  // Copied because libwebp's buffer must be released with WebPFree.
  bytes.assign(out, out + size);
  WebPFree(out);
  return {};
}

}  // namespace skinmark::io::detail
