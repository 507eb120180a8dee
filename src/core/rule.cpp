#include "skinmark/rule.h"

#include <opencv2/core.hpp>
#include <string>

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

namespace {

std::string rangeText(const RuleRange& range) {
  return std::to_string(range.min) + ":" + std::to_string(range.max);
}

// Both ends within 0..top, and MIN <= MAX unless the range may wrap.
Status checkRange(const char* field, const RuleRange& range, int top, bool wraps) {
  for (const int end : {range.min, range.max}) {
    if (end < 0 || end > top) {
      return Status::error(std::string(field) + " " + std::to_string(end) + " is outside 0.." +
                           std::to_string(top));
    }
  }
  if (!wraps && range.min > range.max) {
    return Status::error(std::string(field) + " " + rangeText(range) + ": MIN is above MAX");
  }
  return {};
}

bool within(int x, const RuleRange& range) { return range.min <= x && x <= range.max; }

// A hue range with MIN above MAX runs from MIN up to 359 and on from 0.
bool hueWithin(int h, const RuleRange& range) {
  return range.min <= range.max ? within(h, range) : h >= range.min || h <= range.max;
}

std::string outsideText(const char* field, int x, const RuleRange& range, bool wraps) {
  return std::string(field) + " " + std::to_string(x) + " is outside " + std::to_string(range.min) +
         ".." + std::to_string(range.max) + (wraps ? " (through 0)" : "");
}

}  // namespace

Status Rule::validate() const {
  if (Status s = checkRange("hue", hue, 359, true); !s) return s;
  if (Status s = checkRange("saturation", saturation, 255, false); !s) return s;
  return checkRange("value", value, 255, false);
}

bool isSkin(int h, int s, int v) { return isSkin(h, s, v, Rule{}); }

bool isSkin(int h, int s, int v, const Rule& rule) {
  return hueWithin(h, rule.hue) && within(s, rule.saturation) && within(v, rule.value);
}

ColourVerdict explainColour(int r, int g, int b, const Rule& rule) {
  ColourVerdict verdict;
  rgbToHsv(r, g, b, &verdict.h, &verdict.s, &verdict.v);
  verdict.hueFails = !hueWithin(verdict.h, rule.hue);
  verdict.saturationFails = !within(verdict.s, rule.saturation);
  verdict.valueFails = !within(verdict.v, rule.value);
  return verdict;
}

std::vector<std::string> failingRanges(const ColourVerdict& verdict, const Rule& rule) {
  std::vector<std::string> fails;
  if (verdict.hueFails) {
    fails.push_back(outsideText("hue", verdict.h, rule.hue, rule.hue.min > rule.hue.max));
  }
  if (verdict.saturationFails) {
    fails.push_back(outsideText("saturation", verdict.s, rule.saturation, false));
  }
  if (verdict.valueFails) fails.push_back(outsideText("value", verdict.v, rule.value, false));
  return fails;
}

std::string describeVerdict(int r, int g, int b, const ColourVerdict& verdict, const Rule& rule) {
  std::string text = std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) +
                     ": h=" + std::to_string(verdict.h) + " s=" + std::to_string(verdict.s) +
                     " v=" + std::to_string(verdict.v) + ": ";
  if (verdict.skin()) return text + "skin";
  std::string fails;
  for (const std::string& fail : failingRanges(verdict, rule)) {
    fails += (fails.empty() ? "" : ", ") + fail;
  }
  return text + "not skin: " + fails;
}

bool isSkinColour(int r, int g, int b) { return isSkinColour(r, g, b, Rule{}); }

bool isSkinColour(int r, int g, int b, const Rule& rule) {
  int h = 0;
  int s = 0;
  int v = 0;
  rgbToHsv(r, g, b, &h, &s, &v);
  return isSkin(h, s, v, rule);
}

namespace reference {

void markNonSkin(const cv::Mat& src, cv::Mat& out) { markNonSkin(src, out, Rule{}); }

void markNonSkin(const cv::Mat& src, cv::Mat& out, const Rule& rule) {
  for (int i = 0; i < src.rows; ++i) {
    for (int j = 0; j < src.cols; ++j) {
      const int red = src.at<unsigned char>(i, 3 * j + 2);
      const int green = src.at<unsigned char>(i, 3 * j + 1);
      const int blue = src.at<unsigned char>(i, 3 * j);
      int h = 0;
      int s = 0;
      int v = 0;
      rgbToHsv(red, green, blue, &h, &s, &v);
      if (!isSkin(h, s, v, rule)) {
        out.at<unsigned char>(i, 3 * j) = kMarkerBlue;
        out.at<unsigned char>(i, 3 * j + 1) = kMarkerGreen;
        out.at<unsigned char>(i, 3 * j + 2) = kMarkerRed;
      }
    }
  }
}

void skinMask(const cv::Mat& src, cv::Mat& mask) { skinMask(src, mask, Rule{}); }

void skinMask(const cv::Mat& src, cv::Mat& mask, const Rule& rule) {
  mask.create(src.size(), CV_8UC1);
  for (int i = 0; i < src.rows; ++i) {
    const unsigned char* in = src.ptr<unsigned char>(i);
    unsigned char* out = mask.ptr<unsigned char>(i);
    for (int j = 0; j < src.cols; ++j) {
      out[j] = isSkinColour(in[3 * j + 2], in[3 * j + 1], in[3 * j], rule) ? 255 : 0;
    }
  }
}

std::uint64_t countSkin(const cv::Mat& src) { return countSkin(src, Rule{}); }

std::uint64_t countSkin(const cv::Mat& src, const Rule& rule) {
  std::uint64_t count = 0;
  for (int i = 0; i < src.rows; ++i) {
    const unsigned char* in = src.ptr<unsigned char>(i);
    for (int j = 0; j < src.cols; ++j) {
      if (isSkinColour(in[3 * j + 2], in[3 * j + 1], in[3 * j], rule)) ++count;
    }
  }
  return count;
}

}  // namespace reference
}  // namespace skinmark
