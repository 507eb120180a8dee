#pragma once

#include <cstdint>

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

}  // namespace skinmark::fast
