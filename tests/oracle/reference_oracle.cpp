#include "oracle/reference_oracle.h"

#include <cstring>
#include <opencv2/core.hpp>

#include "skinmark/rule.h"

namespace skinmark::test {

cv::Mat allColoursImage() {
  cv::Mat image(4096, 4096, CV_8UC3);
  for (int y = 0; y < image.rows; ++y) {
    unsigned char* row = image.ptr<unsigned char>(y);
    for (int x = 0; x < image.cols; ++x) {
      row[3 * x] = static_cast<unsigned char>(x & 255);
      // The 12 bits of x and the 12 of y together spell the colour, so none repeats: x = 0x3A7, y
      // = 0x5C2 gives blue 0xA7, green 0x23, red 0x5C.
      row[3 * x + 1] = static_cast<unsigned char>((x >> 8) | ((y & 15) << 4));
      row[3 * x + 2] = static_cast<unsigned char>(y >> 4);
    }
  }
  return image;
}

cv::Mat referenceMarked(const cv::Mat& src) {
  cv::Mat out = src.clone();
  skinmark::reference::markNonSkin(src, out);
  return out;
}

cv::Mat referenceMarked(const cv::Mat& src, const Rule& rule) {
  cv::Mat out = src.clone();
  skinmark::reference::markNonSkin(src, out, rule);
  return out;
}

cv::Mat referenceMask(const cv::Mat& src) {
  cv::Mat mask;
  skinmark::reference::skinMask(src, mask);
  return mask;
}

cv::Mat referenceMask(const cv::Mat& src, const Rule& rule) {
  cv::Mat mask;
  skinmark::reference::skinMask(src, mask, rule);
  return mask;
}

std::uint64_t referenceSkinCount(const cv::Mat& src) {
  return src.empty() ? 0 : static_cast<std::uint64_t>(cv::countNonZero(referenceMask(src)));
}

bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  if (a.empty()) return true;
  const std::size_t rowBytes = static_cast<std::size_t>(a.cols) * a.elemSize();
  for (int y = 0; y < a.rows; ++y) {
    if (std::memcmp(a.ptr(y), b.ptr(y), rowBytes) != 0) return false;
  }
  return true;
}

}  // namespace skinmark::test
