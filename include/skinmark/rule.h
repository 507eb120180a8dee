#pragma once

#include <cstdint>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "skinmark/status.h"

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

// An inclusive range MIN:MAX of one of the three integers rgbToHsv gives.
struct RuleRange {
  int min;
  int max;
};

// A skin rule: three inclusive ranges over the hue (0..359), saturation
// (0..255) and value (0..255) of rgbToHsv. A hue range whose MIN is above its
// MAX wraps through 0: 340:20 holds for h >= 340 or h <= 20. Saturation and
// value need MIN <= MAX. The default-constructed rule is the bounds above.
struct Rule {
  RuleRange hue{kHueLow, kHueHigh};
  RuleRange saturation{kSaturationLow, kSaturationHigh};
  RuleRange value{kValueLow, kValueHigh};

  // Success, or the first fault, naming its field: "hue 360 is outside
  // 0..359", "saturation 200:100: MIN is above MAX".
  Status validate() const;

  friend bool operator==(const Rule& a, const Rule& b) {
    return a.hue.min == b.hue.min && a.hue.max == b.hue.max &&
           a.saturation.min == b.saturation.min && a.saturation.max == b.saturation.max &&
           a.value.min == b.value.min && a.value.max == b.value.max;
  }
  friend bool operator!=(const Rule& a, const Rule& b) { return !(a == b); }
};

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
// The same for `rule`, as written: h, s and v each within their range (the
// hue's wrapping when its MIN is above its MAX). A rule that fails validate()
// is applied as written too; its empty saturation or value range holds for
// no pixel.
bool isSkin(int h, int s, int v, const Rule& rule);

// rgbToHsv followed by isSkin, for one pixel.
bool isSkinColour(int r, int g, int b);
bool isSkinColour(int r, int g, int b, const Rule& rule);

// Why a colour is or is not skin under a rule: its h, s and v, and which of
// the rule's ranges each fails. The verdict is isSkinColour's.
struct ColourVerdict {
  int h = 0;
  int s = 0;
  int v = 0;
  bool hueFails = false;
  bool saturationFails = false;
  bool valueFails = false;

  bool skin() const { return !hueFails && !saturationFails && !valueFails; }
};

// rgbToHsv of one pixel (r, g, b in 0..255), each range of `rule` checked
// as isSkin checks it.
ColourVerdict explainColour(int r, int g, int b, const Rule& rule);

// The verdict in words, as every surface prints it:
//   "255,145,0: h=34 s=255 v=255: not skin: hue 34 is outside 0..33"
//   "200,120,90: h=16 s=140 v=200: skin"
// Every failing range is named, in the order hue, saturation, value, joined
// by ", ". A hue range that wraps reads "hue 100 is outside 340..20 (through 0)".
std::string describeVerdict(int r, int g, int b, const ColourVerdict& verdict, const Rule& rule);

// The failing ranges of describeVerdict's line, one phrase each, in its
// order: "hue 34 is outside 0..33". Empty for skin.
std::vector<std::string> failingRanges(const ColourVerdict& verdict, const Rule& rule);

// The reference passes: one pixel at a time through rgbToHsv and the
// range-checked cv::Mat accessor. Slow by design; the fast kernels
// (<skinmark/kernels.h>) give the same bytes. Each judges by `rule`, or by
// the default Rule when it takes none.
namespace reference {

// For every pixel of `src` that fails the rule, writes the marker into `out`
// at the same place; skin pixels of `out` are left untouched. `out` must
// already be a CV_8UC3 copy of `src` (same size); `src` is only read.
void markNonSkin(const cv::Mat& src, cv::Mat& out);
void markNonSkin(const cv::Mat& src, cv::Mat& out, const Rule& rule);

// `mask` becomes CV_8UC1 of src's size: 255 where isSkinColour holds, 0
// elsewhere. `src` must be CV_8UC3.
void skinMask(const cv::Mat& src, cv::Mat& mask);
void skinMask(const cv::Mat& src, cv::Mat& mask, const Rule& rule);

// The number of skin pixels of `src` (CV_8UC3).
std::uint64_t countSkin(const cv::Mat& src);
std::uint64_t countSkin(const cv::Mat& src, const Rule& rule);

}  // namespace reference
}  // namespace skinmark
