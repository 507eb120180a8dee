#pragma once

#include <cstdint>
#include <opencv2/core/mat.hpp>

#include "skinmark/rule.h"

// What the fast kernels are compared with: the reference rule applied to
// whole pictures, and a byte-exact comparison. Free of any test framework so
// the libFuzzer target uses the same code as the tests.
namespace skinmark::test {

// 4096 x 4096 BGR picture holding every 24-bit colour exactly once: pixel
// (x, y) has blue = x & 255, green = (x >> 8) | ((y & 15) << 4), red = y >> 4.
cv::Mat allColoursImage();

// The reference rule (the default one, or `rule`) applied to a copy of
// `src` (CV_8UC3).
cv::Mat referenceMarked(const cv::Mat& src);
cv::Mat referenceMarked(const cv::Mat& src, const Rule& rule);
// 255 where the reference rule calls a pixel skin, 0 elsewhere.
cv::Mat referenceMask(const cv::Mat& src);
cv::Mat referenceMask(const cv::Mat& src, const Rule& rule);
// Skin pixels of `src` by the reference rule; 0 for an empty picture.
std::uint64_t referenceSkinCount(const cv::Mat& src);

// True when both are the same size and type with the same bytes. Views
// compare by their pixels, never by what lies between their rows.
bool sameBytes(const cv::Mat& a, const cv::Mat& b);

}  // namespace skinmark::test
