/*
 * Checks the integer conversion from RGB to hue 0 to 359, saturation 0 to 255 and value 0 to 255.
 * A table fixes exact results, mainly where division truncates, hue wraps below 0 or two channels
 * tie for the maximum. A second test covers null destinations, and the last one goes through all
 * 16777216 colours and checks ranges and formulas instead of stored results.
 */
#include <gtest/gtest.h>

#include "skinmark/rule.h"

namespace {

// Input channels, then the expected hue, saturation and value; the note tells which branch or
// rounding the row is for.
struct HsvCase {
  int r, g, b;
  int h, s, v;
  const char* note;
};

class RgbToHsvTable : public ::testing::TestWithParam<HsvCase> {};

TEST_P(RgbToHsvTable, GivesTheWorkedValue) {
  const HsvCase& c = GetParam();
  // -1 is outside all three ranges, so a component that is never written cannot pass for a real 0.
  int h = -1;
  int s = -1;
  int v = -1;
  skinmark::rgbToHsv(c.r, c.g, c.b, &h, &s, &v);
  EXPECT_EQ(h, c.h) << c.note;
  EXPECT_EQ(s, c.s) << c.note;
  EXPECT_EQ(v, c.v) << c.note;
}

// In the row 224, 172, 105 the spread is 119: hue is 67 * 60 / 119 = 33 and saturation 119 * 255 /
// 224 = 135, both truncated. A negative hue gets 360 added only after truncation, so -60/100
// becomes 0 and stays, while -120/101 becomes -1 and then 359.
INSTANTIATE_TEST_SUITE_P(
    WorkedValues, RgbToHsvTable,
    ::testing::Values(HsvCase{0, 0, 0, 0, 0, 0, "black: grey branch"},
                      HsvCase{128, 128, 128, 0, 0, 128, "grey branch"},
                      HsvCase{255, 255, 255, 0, 0, 255, "white: grey branch"},
                      HsvCase{255, 0, 0, 0, 255, 255, "pure red"},
                      HsvCase{0, 255, 0, 120, 255, 255, "pure green"},
                      HsvCase{0, 0, 255, 240, 255, 255, "pure blue"},
                      HsvCase{255, 255, 0, 60, 255, 255, "r = g max: green formula stands"},
                      HsvCase{255, 0, 255, 300, 255, 255, "r = b max: blue formula stands"},
                      HsvCase{0, 255, 255, 180, 255, 255, "g = b max: blue formula stands"},
                      HsvCase{224, 172, 105, 33, 135, 224, "67*60/119 truncates to 33"},
                      HsvCase{200, 100, 101, 0, 127, 200, "-60/100 truncates to 0, no wrap"},
                      HsvCase{200, 99, 101, 359, 128, 200, "-120/101 truncates to -1, wraps"},
                      HsvCase{100, 200, 150, 150, 127, 200, "green sector"},
                      HsvCase{255, 1, 0, 0, 255, 255, "60/255 truncates to 0"},
                      HsvCase{255, 0, 1, 0, 255, 255, "-60/255 truncates to 0"},
                      HsvCase{255, 0, 5, 359, 255, 255, "-300/255 truncates to -1"},
                      HsvCase{255, 5, 0, 1, 255, 255, "300/255 truncates to 1"},
                      HsvCase{1, 0, 0, 0, 255, 1, "darkest red"},
                      HsvCase{0, 1, 0, 120, 255, 1, "darkest green"},
                      HsvCase{2, 1, 1, 0, 127, 2, "d * 255 / max truncates"}));

TEST(RgbToHsv, NullDestinationsAreSkippedAndTheOthersStillWritten) {
  // Every combination of given and null destinations, on a colour whose three
  // components all differ.
  for (int mask = 0; mask < 8; ++mask) {
    // Bits 1, 2 and 4 of mask select h, s and v. With mask 5, s gets a null pointer, so 33, -7 and
    // 224 are expected.
    int h = -7;
    int s = -7;
    int v = -7;
    skinmark::rgbToHsv(224, 172, 105, (mask & 1) ? &h : nullptr, (mask & 2) ? &s : nullptr,
                       (mask & 4) ? &v : nullptr);
    EXPECT_EQ(h, (mask & 1) ? 33 : -7) << "mask " << mask;
    EXPECT_EQ(s, (mask & 2) ? 135 : -7) << "mask " << mask;
    EXPECT_EQ(v, (mask & 4) ? 224 : -7) << "mask " << mask;
  }
}

// The literal hexcone model in wider arithmetic, for the tie and sector rules:
// on every colour the result must lie in the sector the maximum picks.
TEST(RgbToHsv, EveryColourStaysInItsRangesAndSector) {
  long long failures = 0;
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; ++b) {
        int h = 0;
        int s = 0;
        int v = 0;
        skinmark::rgbToHsv(r, g, b, &h, &s, &v);
        const int max = std::max({r, g, b});
        const int min = std::min({r, g, b});
        bool ok = v == max && h >= 0 && h <= 359 && s >= 0 && s <= 255;
        // Greys have no hue and must give 0 for both; handling them apart also keeps black from
        // dividing by a maximum of 0 below.
        if (max == min) {
          ok = ok && h == 0 && s == 0;
        } else {
          // Saturation is at least 1 here, as the smallest case is 1 * 255 / 255. It reaches 255
          // only when the smallest channel is 0: 255 and 1 give 254.
          ok = ok && s == (max - min) * 255 / max && s >= 1 && (s == 255) == (min == 0);
          // The order of these checks settles ties: cyan, with hue 180, falls in the blue range,
          // and yellow, with hue 60, in the green one.
          if (b == max) {
            ok = ok && h >= 180 && h <= 300;
          } else if (g == max) {
            ok = ok && h >= 60 && h <= 179;
          } else {
            // Red's range lies on both sides of 0, so it is the one split in two: up to 59 towards
            // yellow, from 301 towards magenta.
            ok = ok && (h <= 59 || (h >= 301 && h <= 359));
          }
        }
        // Each failure is counted but only the first five are printed, so a broken formula does
        // not flood the log.
        if (!ok && ++failures <= 5) {
          ADD_FAILURE() << "rgb " << r << "," << g << "," << b << " -> " << h << "," << s << ","
                        << v;
        }
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
