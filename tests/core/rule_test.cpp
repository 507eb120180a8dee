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

}  // namespace
