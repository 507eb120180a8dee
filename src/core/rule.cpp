/*
 * Decides by hue, saturation and value whether a colour is skin, in integer arithmetic throughout.
 * The reference functions apply that one test pixel by pixel to mark, mask or count, and expect
 * 8-bit pictures with three channels in the order blue, green, red.
 */
#include "skinmark/rule.h"

#include <opencv2/core.hpp>

namespace skinmark {

void rgbToHsv(int r, int g, int b, int* h, int* s, int* v) {
  int max = r;
  if (g > max) max = g;
  if (b > max) max = b;
  int min = r;
  if (g < min) min = g;
  if (b < min) min = b;

  int hue = 0;
  int saturation = 0;
  // Greys, black included, keep hue and saturation 0; this also keeps both divisors, d and max,
  // from being zero.
  if (max != min) {
    const int d = max - min;
    // Three separate tests, not an else-chain: on a tie for the maximum the
    // later formula overwrites the earlier one. C++ integer division
    // truncates toward zero, so -60 / 100 is 0 and is not wrapped.
    if (r == max) hue = (g - b) * 60 / d;
    if (g == max) hue = (b - r) * 60 / d + 120;
    if (b == max) hue = (r - g) * 60 / d + 240;
    if (hue < 0) hue += 360;
    // For example, 200, 150, 100 gives d = 100, hue 50 * 60 / 100 = 30, saturation 100 * 255 / 200
    // = 127 and value 200.
    saturation = d * 255 / max;
  }

  if (h != nullptr) *h = hue;
  if (s != nullptr) *s = saturation;
  if (v != nullptr) *v = max;
}

bool isSkin(int h, int s, int v) {
  return h >= kHueLow && h <= kHueHigh && s >= kSaturationLow && s <= kSaturationHigh &&
         v >= kValueLow && v <= kValueHigh;
}

bool isSkinColour(int r, int g, int b) {
  int h = 0;
  int s = 0;
  int v = 0;
  rgbToHsv(r, g, b, &h, &s, &v);
  return isSkin(h, s, v);
}

namespace reference {

// Skin pixels are not written, so `out` must already have the size of `src` and hold the picture.
// It may be `src` itself, as each pixel is read before it is overwritten.
void markNonSkin(const cv::Mat& src, cv::Mat& out) {
  for (int i = 0; i < src.rows; ++i) {
    for (int j = 0; j < src.cols; ++j) {
      const int red = src.at<unsigned char>(i, 3 * j + 2);
      const int green = src.at<unsigned char>(i, 3 * j + 1);
      const int blue = src.at<unsigned char>(i, 3 * j);
      int h = 0;
      int s = 0;
      int v = 0;
      rgbToHsv(red, green, blue, &h, &s, &v);
      if (!isSkin(h, s, v)) {
        out.at<unsigned char>(i, 3 * j) = kMarkerBlue;
        out.at<unsigned char>(i, 3 * j + 1) = kMarkerGreen;
        out.at<unsigned char>(i, 3 * j + 2) = kMarkerRed;
      }
    }
  }
}

void skinMask(const cv::Mat& src, cv::Mat& mask) {
  // Allocates only when size or type differ. `mask` must not be the same Mat as `src`, whose
  // pixels would be replaced before they are read.
  mask.create(src.size(), CV_8UC1);
  for (int i = 0; i < src.rows; ++i) {
    const unsigned char* in = src.ptr<unsigned char>(i);
    unsigned char* out = mask.ptr<unsigned char>(i);
    for (int j = 0; j < src.cols; ++j) {
      out[j] = isSkinColour(in[3 * j + 2], in[3 * j + 1], in[3 * j]) ? 255 : 0;
    }
  }
}

std::uint64_t countSkin(const cv::Mat& src) {
  std::uint64_t count = 0;
  for (int i = 0; i < src.rows; ++i) {
    const unsigned char* in = src.ptr<unsigned char>(i);
    for (int j = 0; j < src.cols; ++j) {
      if (isSkinColour(in[3 * j + 2], in[3 * j + 1], in[3 * j])) ++count;
    }
  }
  return count;
}

}  // namespace reference
}  // namespace skinmark
