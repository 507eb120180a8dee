#pragma once

#include <cstdint>

#include "skinmark/rule.h"

// The skin rule of rgbToHsv + isSkin (skinmark/rule.h), reduced to integer
// comparisons without a division. Every fast kernel follows this one
// function: the portable scalar path calls it, the vector body computes the
// same quantities in the same order (see row_kernels_simd.cpp), and the
// tails of the vector rows call it again.
//
// Derivation. The reference computes max and min of r, g, b, then
//   hue = trunc(60 * (sector difference) / (max - min)) (+120/+240 by sector,
//         +360 when negative), saturation = trunc(255 * (max - min) / max),
// and calls a pixel skin when hue is 0..33 and saturation is 51..255 (value
// and the upper saturation bound never reject anything).
//
// 1. Red is the strict maximum. When max == min, saturation is 0. When green
//    is a maximum (even tied with red: the later formula wins) hue is
//    120 + trunc(60 * (b - r) / d) with |b - r| <= d, so 60..180; when blue is
//    a maximum, hue is 180..300. Neither is in 0..33.
// 2. With red the strict maximum, d = r - min(g, b) >= 1 and
//    x = 60 * (g - b) with |g - b| <= d:
//    - g >= b: hue = floor(x / d) is 0..60, and floor(x / d) <= 33 iff
//      x / d < 34 iff x < 34 * d;
//    - g < b: x / d is in (-60, 0); truncation gives hue 0 exactly when
//      x / d > -1, i.e. x > -d; otherwise hue is 301..359.
//    Together: x > -d and x < 34 * d (each half holds trivially on the other
//    side of zero).
// 3. Saturation floor(255 * d / r) >= 51 iff 255 * d >= 51 * r iff 5 * d >= r,
//    because 255 = 5 * 51 exactly.
//
// Form used by the kernels, chosen so that 8-bit lanes carry everything but
// one product:
//  - d is r - min(g, b) clamped at 0 (a saturating subtraction);
//  - x > -d and x < 34 * d are split by the sign of g - b: with
//    p = max(g - b, 0) and n = max(b - g, 0) they read 60 * n < d and
//    60 * p < 34 * d. For d >= 1 each holds outright on the side where its
//    difference is 0, so the pair is equivalent; for d = 0 both forms fail.
//    60 * n < d fails for every n >= 5 (300 > 255), so 8 bits carry it;
//  - 5 * d >= r is tested as 4 * d >= min(g, b) (subtract d from both sides;
//    with 4 * d saturating at 255 the test stays exact since min(g, b) <= 255).
// Two facts make the explicit "red is the strict maximum" test redundant:
//    - if green >= red, then either min(g, b) = b and x >= 60 * d, so
//      x < 34 * d fails, or b > g >= r, d clamps to 0 and x > -d and x < 34 * d
//      cannot both hold;
//    - if blue >= red > green, then d = r - g > 0 and x = 60 * (g - b) <=
//      -60 * d, so x > -d fails.
// When d clamps to 0 for any other reason, x > 0 and x < 0 contradict again.
// The whole equivalence is checked against the reference on all 2^24
// colours by the tests.
//
// Bounds: 60 * p and 34 * d are at most 15300 and 8670, so the one product
// test fits 16-bit lanes; everything else fits unsigned 8-bit lanes.
namespace skinmark::fast {

// isSkinColour(r, g, b) of skinmark/rule.h, without a division.
constexpr bool isSkinColour(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const int low = g < b ? g : b;        // min(g, b)
  const int d = r > low ? r - low : 0;  // r - min(g, b), clamped at 0
  const int p = g > b ? g - b : 0;      // g - b, clamped at 0
  const int n = b > g ? b - g : 0;      // b - g, clamped at 0
  return 60 * n < d && 60 * p < 34 * d && 4 * d >= low;
}

// Any Rule (skinmark/rule.h) without a division.
//
// Derivation. Let max, mid and min be r, g, b in order, d = max - min and
// e = mid - min (0 <= e <= d), and m = floor(60 * e / d) (0..60).
// 1. Hue. In every sector the reference's numerator is the difference of the
//    two channels that are not the maximum, so its magnitude is e and
//    trunc(60 * diff / d) = +m or -m (truncation toward zero). Which of the
//    two, and the sector's base, follow from which channel is the maximum and
//    which the minimum, a "half-sector":
//      max r, min b: h = m          max r, min g: h = 360 - m (0 when m = 0)
//      max g, min b: h = 120 - m    max g, min r: h = 120 + m
//      max b, min g: h = 240 + m    max b, min r: h = 240 - m
//    Ties for the maximum or the minimum meet on the border value in both
//    half-sectors they join (e = d gives m = 60 and 60, 180 or 300 on both
//    sides; e = 0 gives m = 0 on both), so any order of tied channels gives
//    the reference's hue, its "later formula stands" rule included.
//    The kernels take the half-sector from the strict tests r > g, g > b,
//    b > r as bits 0, 1, 2 of an index: 3, 1, 2, 6, 5, 4 name the six rows
//    above in order; 0 means r = g = b (d = 0, where the reference gives
//    hue 0 and saturation 0), and 7 cannot occur.
// 2. Within one half-sector h walks 61 consecutive hues (mod 360) as m runs
//    0..60, and a hue range is an arc of the circle, so the m it accepts are
//    one interval [A, B] or the complement of one (an arc over both ends of
//    the walk). With A and C = B + 1:
//      m >= A  iff 60 * e >= A * d     and    m <= B  iff 60 * e < C * d,
//    so the hue test is (A * d <= 60 * e < C * d) XOR invert, with A, C
//    (0..61) and invert taken per index from small tables. Index 0 has the
//    empty interval (0 <= 0 < 0 fails) and invert = whether hue 0 is in the
//    range, which is the reference's verdict on the hue of grey pixels
//    (needed only when the saturation lower bound is 0: grey pixels fail any
//    other, so the entry is left unset then).
// 3. Saturation. For max >= 1, floor(255 * d / max) >= S iff 255 * d >= S * max
//    and <= S iff 255 * d < (S + 1) * max. With max' = max(max, 1) both hold
//    for black too (d = 0: saturation 0), and for every grey pixel the tests
//    give saturation 0, as the reference does.
//    For S = 51 (the default's) 255 * d >= 51 * max' reads 4 * d >= max' - d,
//    which 8-bit lanes carry with 4 * d saturating at 255, as the default
//    rule's test does (max' - d is min, or 1 for black).
// 4. Value is max.
// Bounds: 60 * e <= 15300 and A * d, C * d <= 15555 fit signed 16-bit lanes;
// 255 * d and (S + 1) * max' <= 65280 fit unsigned 16-bit lanes; everything
// else fits unsigned 8-bit lanes. A saturation test that always holds (lower
// bound 0, upper bound 255) is left out by the kernels.

// The half-sector index of step 1 for one pixel.
constexpr int halfSector(int r, int g, int b) {
  return (r > g ? 1 : 0) | (g > b ? 2 : 0) | (b > r ? 4 : 0);
}

// A Rule as the tables and bounds of the derivation above.
struct CompiledRule {
  Rule rule;
  // Per half-sector index (entries 8..15 copy 0..7, so one 16-byte table
  // serves any byte lookup): the interval [hueFrom, hueTo) of m and 0xFF when
  // the hue test is its complement.
  alignas(16) std::uint8_t hueFrom[16];
  alignas(16) std::uint8_t hueTo[16];
  alignas(16) std::uint8_t hueInvert[16];
  // Whether any hueFrom is above 0 (else the lower ends always hold), and
  // whether any hueInvert is set.
  bool hueFromUsed;
  bool hueInvertUsed;
  int saturationLow;  // S of 255 * d >= S * max'
  int saturationTo;   // S + 1 of 255 * d < (S + 1) * max' (1..256)
  bool saturationLowUsed;
  bool saturationHighUsed;
  int valueLow;
  int valueHigh;
  // The common shape of a rule that changes only the hue: every hue test an
  // upper end alone, not inverted, and the default saturation and value
  // ranges. The vector kernels have a path of their own for it.
  bool hueOnly;
};

// The hue of half-sector `index` at m, as step 1 gives it.
constexpr int halfSectorHue(int index, int m) {
  switch (index) {
    case 3:
      return m;
    case 1:
      return m == 0 ? 0 : 360 - m;
    case 2:
      return 120 - m;
    case 6:
      return 120 + m;
    case 5:
      return 240 + m;
    case 4:
      return 240 - m;
  }
  return 0;
}

// Compiles `rule`, which must pass validate().
inline CompiledRule compileRule(const Rule& rule) {
  CompiledRule c{};
  c.rule = rule;
  const auto hueHolds = [&](int h) {
    return rule.hue.min <= rule.hue.max ? rule.hue.min <= h && h <= rule.hue.max
                                        : h >= rule.hue.min || h <= rule.hue.max;
  };
  c.hueFromUsed = false;
  c.hueInvertUsed = false;
  for (int index = 0; index < 8; ++index) {
    int from = 0;
    int to = 0;
    bool invert = false;
    if (index == 0) {
      // Grey: saturation 0 fails any lower bound above 0 whatever the hue,
      // so only a bound of 0 needs the inverted (always holding) entry.
      invert = hueHolds(0) && rule.saturation.min == 0;
    } else if (index != 7) {
      // The m this half-sector accepts, as an interval or its complement.
      bool holds[61];
      int accepted = 0;
      for (int m = 0; m <= 60; ++m) {
        holds[m] = hueHolds(halfSectorHue(index, m));
        accepted += holds[m] ? 1 : 0;
      }
      invert = holds[0] && holds[60] && accepted < 61;
      int m = 0;
      while (m <= 60 && holds[m] == invert) ++m;
      from = m;
      while (m <= 60 && holds[m] != invert) ++m;
      to = m;
      if (from == 61) from = to = 0;  // no m: the empty interval
    }
    for (const int at : {index, index + 8}) {
      c.hueFrom[at] = static_cast<std::uint8_t>(from);
      c.hueTo[at] = static_cast<std::uint8_t>(to);
      c.hueInvert[at] = invert ? 0xFF : 0;
    }
    if (from != 0) c.hueFromUsed = true;
    if (invert) c.hueInvertUsed = true;
  }
  c.saturationLow = rule.saturation.min;
  c.saturationTo = rule.saturation.max + 1;
  c.saturationLowUsed = rule.saturation.min > 0;
  c.saturationHighUsed = rule.saturation.max < 255;
  c.valueLow = rule.value.min;
  c.valueHigh = rule.value.max;
  c.hueOnly = !c.hueFromUsed && !c.hueInvertUsed && rule.saturation.min == kSaturationLow &&
              rule.saturation.max == kSaturationHigh && rule.value.min == kValueLow &&
              rule.value.max == kValueHigh;
  return c;
}

// isSkinColour(r, g, b, rule) of skinmark/rule.h, without a division, for
// the rule `c` was compiled from.
inline bool isSkinColour(std::uint8_t r, std::uint8_t g, std::uint8_t b, const CompiledRule& c) {
  const int rgMax = r > g ? r : g;
  const int rgMin = r < g ? r : g;
  const int max = rgMax > b ? rgMax : b;
  const int min = rgMin < b ? rgMin : b;
  const int mid = r + g + b - max - min;
  const int d = max - min;
  const int x = 60 * (mid - min);
  const int index = halfSector(r, g, b);
  const bool inInterval = c.hueFrom[index] * d <= x && x < c.hueTo[index] * d;
  const bool hue = inInterval != (c.hueInvert[index] != 0);
  const int max1 = max > 1 ? max : 1;
  const bool saturation = 255 * d >= c.saturationLow * max1 && 255 * d < c.saturationTo * max1;
  return hue && saturation && max >= c.valueLow && max <= c.valueHigh;
}

}  // namespace skinmark::fast
