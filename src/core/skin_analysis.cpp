#include <opencv2/core.hpp>

#include "core/skin_detector.h"

namespace {

// Bounds of the skin rule, inclusive. With the ranges rgbToHsv delivers only
// the hue upper bound and the saturation lower bound can reject a pixel.
constexpr int kHueLow = 0;
constexpr int kHueHigh = 33;
constexpr int kSaturationLow = 51;
constexpr int kSaturationHigh = 255;
constexpr int kValueLow = 0;
constexpr int kValueHigh = 255;

}  // namespace

void SkinDetector::rgbToHsv(int r, int g, int b, int* h, int* s, int* v) {
  int max = r;
  if (g > max) max = g;
  if (b > max) max = b;
  int min = r;
  if (g < min) min = g;
  if (b < min) min = b;

  int hue = 0;
  int saturation = 0;
  if (max != min) {
    const int d = max - min;
    // Three separate tests, not an else-chain: on a tie for the maximum the
    // later formula overwrites the earlier one. C++ integer division
    // truncates toward zero, so -60 / 100 is 0 and is not wrapped.
    if (r == max) hue = (g - b) * 60 / d;
    if (g == max) hue = (b - r) * 60 / d + 120;
    if (b == max) hue = (r - g) * 60 / d + 240;
    if (hue < 0) hue += 360;
    saturation = d * 255 / max;
  }

  if (h != nullptr) *h = hue;
  if (s != nullptr) *s = saturation;
  if (v != nullptr) *v = max;
}

bool SkinDetector::isSkin(int h, int s, int v) {
  return h >= kHueLow && h <= kHueHigh && s >= kSaturationLow && s <= kSaturationHigh &&
         v >= kValueLow && v <= kValueHigh;
}

bool SkinDetector::isSkinColour(int r, int g, int b) {
  int h = 0;
  int s = 0;
  int v = 0;
  rgbToHsv(r, g, b, &h, &s, &v);
  return isSkin(h, s, v);
}

void SkinDetector::markNonSkin(const cv::Mat& srcImage, cv::Mat& outImage) {
  for (int i = 0; i < srcImage.rows; ++i) {
    for (int j = 0; j < srcImage.cols; ++j) {
      const int red = srcImage.at<unsigned char>(i, 3 * j + 2);
      const int green = srcImage.at<unsigned char>(i, 3 * j + 1);
      const int blue = srcImage.at<unsigned char>(i, 3 * j);
      int h = 0;
      int s = 0;
      int v = 0;
      rgbToHsv(red, green, blue, &h, &s, &v);
      if (!isSkin(h, s, v)) {
        outImage.at<unsigned char>(i, 3 * j) = kMarkerBlue;
        outImage.at<unsigned char>(i, 3 * j + 1) = kMarkerGreen;
        outImage.at<unsigned char>(i, 3 * j + 2) = kMarkerRed;
      }
    }
  }
}

void SkinDetector::skinMask(const cv::Mat& srcImage, cv::Mat& mask) {
  mask.create(srcImage.size(), CV_8UC1);
  for (int i = 0; i < srcImage.rows; ++i) {
    const unsigned char* src = srcImage.ptr<unsigned char>(i);
    unsigned char* out = mask.ptr<unsigned char>(i);
    for (int j = 0; j < srcImage.cols; ++j) {
      out[j] = isSkinColour(src[3 * j + 2], src[3 * j + 1], src[3 * j]) ? 255 : 0;
    }
  }
}
