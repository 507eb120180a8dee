#include "skinmark/rule.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <string>

namespace {

using skinmark::Rule;

TEST(Rule, DefaultIsTheFixedBounds) {
  const Rule rule;
  EXPECT_EQ(rule.hue.min, 0);
  EXPECT_EQ(rule.hue.max, 33);
  EXPECT_EQ(rule.saturation.min, 51);
  EXPECT_EQ(rule.saturation.max, 255);
  EXPECT_EQ(rule.value.min, 0);
  EXPECT_EQ(rule.value.max, 255);
  EXPECT_TRUE(rule.validate().ok());
  EXPECT_TRUE(rule == Rule{});
  Rule other;
  other.value.max = 254;
  EXPECT_TRUE(other != rule);
  EXPECT_FALSE(other == rule);
}

struct Validation {
  Rule rule;
  const char* reason;  // empty: valid
};

class RuleValidation : public ::testing::TestWithParam<Validation> {};

TEST_P(RuleValidation, NamesTheFieldAtFault) {
  const Validation& v = GetParam();
  const skinmark::Status status = v.rule.validate();
  if (*v.reason == '\0') {
    EXPECT_TRUE(status.ok()) << status.reason();
  } else {
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.reason(), v.reason);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RuleValidation,
    ::testing::Values(
        Validation{{{340, 20}, {51, 255}, {0, 255}}, ""},
        Validation{{{0, 359}, {0, 255}, {0, 255}}, ""},
        Validation{{{359, 359}, {255, 255}, {0, 0}}, ""},
        Validation{{{0, 360}, {51, 255}, {0, 255}}, "hue 360 is outside 0..359"},
        Validation{{{-1, 33}, {51, 255}, {0, 255}}, "hue -1 is outside 0..359"},
        Validation{{{0, 33}, {200, 100}, {0, 255}}, "saturation 200:100: MIN is above MAX"},
        Validation{{{0, 33}, {51, 256}, {0, 255}}, "saturation 256 is outside 0..255"},
        Validation{{{0, 33}, {51, 255}, {-5, 255}}, "value -5 is outside 0..255"},
        Validation{{{0, 33}, {51, 255}, {9, 8}}, "value 9:8: MIN is above MAX"},
        // The first fault found is the one named: hue, then saturation.
        Validation{{{400, 33}, {9, 8}, {9, 8}}, "hue 400 is outside 0..359"},
        Validation{{{0, 33}, {9, 8}, {300, 8}}, "saturation 9:8: MIN is above MAX"}));

struct Judged {
  int h, s, v;
  Rule rule;
  bool skin;
};

class RuleOnConvertedPixels : public ::testing::TestWithParam<Judged> {};

// The ends of every range hold; a wrapped hue holds from MIN up and from 0
// to MAX; the form without a rule is the default rule.
TEST_P(RuleOnConvertedPixels, HoldsWithinEveryRange) {
  const Judged& j = GetParam();
  EXPECT_EQ(skinmark::isSkin(j.h, j.s, j.v, j.rule), j.skin)
      << j.h << "," << j.s << "," << j.v << " hue " << j.rule.hue.min << ":" << j.rule.hue.max;
  if (j.rule == Rule{}) {
    EXPECT_EQ(skinmark::isSkin(j.h, j.s, j.v), j.skin);
  }
}

const Rule kWrapped{{340, 20}, {51, 255}, {0, 255}};
const Rule kNarrow{{100, 110}, {20, 200}, {30, 220}};

INSTANTIATE_TEST_SUITE_P(
    Pixels, RuleOnConvertedPixels,
    ::testing::Values(Judged{33, 51, 0, {}, true}, Judged{34, 51, 0, {}, false},
                      Judged{0, 50, 255, {}, false}, Judged{340, 51, 9, kWrapped, true},
                      Judged{359, 255, 9, kWrapped, true}, Judged{0, 51, 9, kWrapped, true},
                      Judged{20, 51, 9, kWrapped, true}, Judged{21, 51, 9, kWrapped, false},
                      Judged{339, 51, 9, kWrapped, false}, Judged{180, 51, 9, kWrapped, false},
                      Judged{100, 20, 30, kNarrow, true}, Judged{110, 200, 220, kNarrow, true},
                      Judged{99, 100, 100, kNarrow, false}, Judged{111, 100, 100, kNarrow, false},
                      Judged{105, 19, 100, kNarrow, false}, Judged{105, 201, 100, kNarrow, false},
                      Judged{105, 100, 29, kNarrow, false}, Judged{105, 100, 221, kNarrow, false},
                      Judged{0, 0, 0, {{359, 0}, {0, 0}, {0, 0}}, true},
                      Judged{1, 0, 0, {{359, 0}, {0, 0}, {0, 0}}, false},
                      Judged{358, 0, 0, {{359, 0}, {0, 0}, {0, 0}}, false},
                      Judged{5, 5, 5, {{1, 0}, {0, 255}, {0, 255}}, true}));

// A rule that fails validation is still applied as written, without a crash:
// its empty saturation range holds for no pixel.
TEST(RuleOnConvertedPixels, InvalidRangesHoldForNoPixel) {
  const Rule rule{{0, 359}, {200, 100}, {0, 255}};
  for (const int s : {0, 100, 150, 200, 255}) EXPECT_FALSE(skinmark::isSkin(10, s, 10, rule));
}

// The reference passes with a rule judge every pixel by that rule.
TEST(ReferencePasses, JudgeByTheirRule) {
  // Blue, green, red: hue 0 (grey), 350 (red-magenta, s 255) and 33.
  cv::Mat src(1, 3, CV_8UC3);
  src.at<cv::Vec3b>(0, 0) = cv::Vec3b(9, 9, 9);
  src.at<cv::Vec3b>(0, 1) = cv::Vec3b(42, 0, 255);
  src.at<cv::Vec3b>(0, 2) = cv::Vec3b(0, 140, 255);
  int h = 0;
  skinmark::rgbToHsv(255, 0, 42, &h, nullptr, nullptr);
  ASSERT_EQ(h, 351);

  cv::Mat out = src.clone();
  skinmark::reference::markNonSkin(src, out, kWrapped);
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 0, 0)) << "grey: saturation 0";
  EXPECT_EQ(out.at<cv::Vec3b>(0, 1), src.at<cv::Vec3b>(0, 1)) << "hue 351 is within 340:20";
  EXPECT_EQ(out.at<cv::Vec3b>(0, 2), cv::Vec3b(255, 0, 0)) << "hue 32 is outside 340:20";
  cv::Mat mask;
  skinmark::reference::skinMask(src, mask, kWrapped);
  EXPECT_EQ(mask.at<unsigned char>(0, 1), 255);
  EXPECT_EQ(cv::countNonZero(mask), 1);
  EXPECT_EQ(skinmark::reference::countSkin(src, kWrapped), 1u);
  EXPECT_EQ(skinmark::reference::countSkin(src), 1u) << "default: only hue 32 is skin";
  EXPECT_TRUE(skinmark::isSkinColour(255, 0, 42, kWrapped));
  EXPECT_FALSE(skinmark::isSkinColour(255, 0, 42));
}

struct Explained {
  int r, g, b;
  Rule rule;
  const char* text;
};

class ColourExplanation : public ::testing::TestWithParam<Explained> {};

// The words name every failing range with its end values; the verdict and
// h, s, v are the rule's own (rgbToHsv, isSkinColour).
TEST_P(ColourExplanation, NamesEveryFailingRange) {
  const Explained& e = GetParam();
  const skinmark::ColourVerdict verdict = skinmark::explainColour(e.r, e.g, e.b, e.rule);
  EXPECT_EQ(skinmark::describeVerdict(e.r, e.g, e.b, verdict, e.rule), e.text);
  EXPECT_EQ(verdict.skin(), skinmark::isSkinColour(e.r, e.g, e.b, e.rule));
  int h = 0, s = 0, v = 0;
  skinmark::rgbToHsv(e.r, e.g, e.b, &h, &s, &v);
  EXPECT_EQ(verdict.h, h);
  EXPECT_EQ(verdict.s, s);
  EXPECT_EQ(verdict.v, v);
}

INSTANTIATE_TEST_SUITE_P(
    Colours, ColourExplanation,
    ::testing::Values(
        Explained{
            255, 145, 0, {}, "255,145,0: h=34 s=255 v=255: not skin: hue 34 is outside 0..33"},
        Explained{200, 120, 90, {}, "200,120,90: h=16 s=140 v=200: skin"},
        Explained{128,
                  128,
                  128,
                  {},
                  "128,128,128: h=0 s=0 v=128: not skin: saturation 0 is outside 51..255"},
        Explained{0,
                  0,
                  255,
                  {{340, 20}, {0, 200}, {0, 100}},
                  "0,0,255: h=240 s=255 v=255: not skin: hue 240 is outside 340..20 (through 0), "
                  "saturation 255 is outside 0..200, value 255 is outside 0..100"},
        Explained{255, 0, 42, kWrapped, "255,0,42: h=351 s=255 v=255: skin"},
        Explained{10, 200, 30, kNarrow,
                  "10,200,30: h=126 s=242 v=200: not skin: hue 126 is outside 100..110, "
                  "saturation 242 is outside 20..200"},
        Explained{220,
                  160,
                  130,
                  {{0, 33}, {51, 255}, {0, 219}},
                  "220,160,130: h=20 s=104 v=220: not skin: value 220 is outside 0..219"}));

// Each range's failure is exactly that range's check, over a spread of
// colours and rules: the verdict never disagrees with isSkinColour.
TEST(ColourExplanation, AgreesWithTheRuleOnEveryRange) {
  for (const Rule& rule : {Rule{}, kWrapped, kNarrow, Rule{{359, 0}, {0, 0}, {255, 255}}}) {
    for (int r = 0; r < 256; r += 15) {
      for (int g = 0; g < 256; g += 17) {
        for (int b = 0; b < 256; b += 5) {
          const skinmark::ColourVerdict verdict = skinmark::explainColour(r, g, b, rule);
          Rule onlyHue{rule.hue, {0, 255}, {0, 255}};
          Rule onlySaturation{{0, 359}, rule.saturation, {0, 255}};
          Rule onlyValue{{0, 359}, {0, 255}, rule.value};
          ASSERT_EQ(verdict.hueFails, !skinmark::isSkinColour(r, g, b, onlyHue));
          ASSERT_EQ(verdict.saturationFails, !skinmark::isSkinColour(r, g, b, onlySaturation));
          ASSERT_EQ(verdict.valueFails, !skinmark::isSkinColour(r, g, b, onlyValue));
          ASSERT_EQ(verdict.skin(), skinmark::isSkinColour(r, g, b, rule));
        }
      }
    }
  }
}

}  // namespace
