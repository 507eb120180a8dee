#pragma once

#include <cstdint>
#include <opencv2/core/mat.hpp>

// The skin rule as written: integer hue, saturation and value of one pixel,
// the inclusive bounds, and the reference passes built on them. This is the
// oracle every fast kernel is proven against; it is kept plain on purpose.
//
// Pixel layout everywhere: cv::Mat of CV_8UC3, channels blue, green, red, so
// channel k of pixel column j sits at byte column 3*j + k of its row.
namespace skinmark {

// Bounds of the skin rule, inclusive. With the ranges rgbToHsv delivers only
// the hue upper bound and the saturation lower bound can reject a pixel.
constexpr int kHueLow = 0;
constexpr int kHueHigh = 33;
constexpr int kSaturationLow = 51;
constexpr int kSaturationHigh = 255;
constexpr int kValueLow = 0;
constexpr int kValueHigh = 255;

// The marker non-skin pixels are painted with: pure blue, in channel order.
constexpr std::uint8_t kMarkerBlue = 255;
constexpr std::uint8_t kMarkerGreen = 0;
constexpr std::uint8_t kMarkerRed = 0;

// Integer hue (degrees 0..359), saturation (0..255) and value (0..255) of
// one pixel with r, g, b in 0..255. Every division truncates toward zero;
// when two channels share the maximum, the later sector formula (green,
// then blue) stands. Any destination may be null and is then not written.
void rgbToHsv(int r, int g, int b, int* h, int* s, int* v);

// The skin rule on a converted pixel: every bound above holds.
bool isSkin(int h, int s, int v);

// rgbToHsv followed by isSkin, for one pixel.
bool isSkinColour(int r, int g, int b);

// The reference passes: one pixel at a time through rgbToHsv and the
// range-checked cv::Mat accessor. Slow by design; the fast kernels
// (<skinmark/kernels.h>) give the same bytes.
namespace reference {

// For every pixel of `src` that fails the rule, writes the marker into `out`
// at the same place; skin pixels of `out` are left untouched. `out` must
// already be a CV_8UC3 copy of `src` (same size); `src` is only read.
void markNonSkin(const cv::Mat& src, cv::Mat& out);

// `mask` becomes CV_8UC1 of src's size: 255 where isSkinColour holds, 0
// elsewhere. `src` must be CV_8UC3.
void skinMask(const cv::Mat& src, cv::Mat& mask);

// The number of skin pixels of `src` (CV_8UC3).
std::uint64_t countSkin(const cv::Mat& src);

}  // namespace reference
}  // namespace skinmark
