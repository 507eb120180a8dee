#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "oracle/reference_oracle.h"
#include "skinmark/rule.h"
#include "support/fixtures.h"

namespace {

using skinmark::test::testData;

// A colour in red, green, blue order, with the verdict expected for it; the note is printed when a
// check fails.
struct RuleCase {
  unsigned char r, g, b;
  bool skin;
  const char* note;
};

class SkinRuleTable : public ::testing::TestWithParam<RuleCase> {};

TEST_P(SkinRuleTable, PassKeepsSkinAndPaintsTheRestBlue) {
  const RuleCase& c = GetParam();
  // The channels are swapped here because the table is in red, green, blue order and the picture
  // in blue, green, red.
  cv::Mat src(1, 1, CV_8UC3, cv::Scalar(c.b, c.g, c.r));
  cv::Mat out = src.clone();
  skinmark::reference::markNonSkin(src, out);
  const cv::Vec3b expected = c.skin ? cv::Vec3b(c.b, c.g, c.r) : cv::Vec3b(255, 0, 0);
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0), expected) << c.note;

  // The rule is also asked directly. For pure blue this is the check that counts, since a kept
  // pixel and a painted one look the same there.
  int h = 0;
  int s = 0;
  int v = 0;
  skinmark::rgbToHsv(c.r, c.g, c.b, &h, &s, &v);
  EXPECT_EQ(skinmark::isSkin(h, s, v), c.skin) << c.note;
}

// The pairs sit on both sides of a limit. With red the largest, hue is 60 * (g - b) / (max - min):
// 60 * 144 / 255 truncates to 33 and stays, 60 * 145 / 255 to 34 and is painted. Saturation is
// (max - min) * 255 / max: 255, 204, 204 gives 51 and stays, 255, 205, 205 gives 50 and is
// painted.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, SkinRuleTable,
    ::testing::Values(RuleCase{0, 0, 0, false, "black: saturation 0"},
                      RuleCase{128, 128, 128, false, "grey: saturation 0"},
                      RuleCase{255, 255, 255, false, "white: saturation 0"},
                      RuleCase{255, 144, 0, true, "hue 33 stays"},
                      RuleCase{255, 145, 0, false, "hue 34 is painted"},
                      RuleCase{255, 204, 204, true, "saturation 51 stays"},
                      RuleCase{255, 205, 205, false, "saturation 50 is painted"},
                      RuleCase{200, 100, 101, true, "hue 0 by truncation stays"},
                      RuleCase{200, 99, 101, false, "hue 359 is painted"},
                      RuleCase{1, 0, 0, true, "very dark red stays"},
                      RuleCase{224, 172, 105, true, "skin tone, hue 33"},
                      RuleCase{200, 150, 100, true, "skin tone, hue 30"},
                      RuleCase{0, 0, 255, false, "already blue: hue 240"},
                      RuleCase{255, 255, 0, false, "yellow: hue 60"},
                      RuleCase{255, 0, 255, false, "magenta: hue 300"}));

// Every output pixel is the source pixel or exactly the marker; the source is
// not touched; skin pixels are the ones the rule accepts.
void expectMarkingInvariants(const cv::Mat& src) {
  // Comes first because at<cv::Vec3b> is only valid on this type. A failed ASSERT leaves this
  // helper, but the calling test goes on.
  ASSERT_EQ(src.type(), CV_8UC3);
  // A deep copy, so a write to the source by the pass shows up as a difference.
  const cv::Mat before = src.clone();
  cv::Mat out = src.clone();
  skinmark::reference::markNonSkin(src, out);
  ASSERT_TRUE(skinmark::test::sameBytes(src, before)) << "the source changed";
  ASSERT_EQ(out.size(), src.size());
  for (int y = 0; y < src.rows; ++y) {
    for (int x = 0; x < src.cols; ++x) {
      const cv::Vec3b in = src.at<cv::Vec3b>(y, x);
      const cv::Vec3b got = out.at<cv::Vec3b>(y, x);
      int h = 0;
      int s = 0;
      int v = 0;
      skinmark::rgbToHsv(in[2], in[1], in[0], &h, &s, &v);
      const cv::Vec3b expected = skinmark::isSkin(h, s, v) ? in : cv::Vec3b(255, 0, 0);
      // Stops at the first wrong pixel, so one mistake in the pass does not print a failure for
      // every pixel.
      ASSERT_EQ(got, expected) << "at " << x << "," << y;
    }
  }
}

TEST(MarkNonSkin, EmptyImagesVisitNothing) {
  // Zero width and zero height are tried apart as well as together, since a loop could handle one
  // and fail on the other.
  for (const cv::Size size : {cv::Size(0, 0), cv::Size(0, 5), cv::Size(5, 0)}) {
    cv::Mat src(size, CV_8UC3);
    cv::Mat out = src.clone();
    skinmark::reference::markNonSkin(src, out);
    EXPECT_TRUE(out.empty());
  }
}

TEST(MarkNonSkin, InvariantsHoldOnSmallAndOddSizes) {
  // The fixed seed repeats the same pixels in every run, so a failure can be reproduced.
  cv::RNG rng(12345);
  for (const cv::Size size :
       {cv::Size(1, 1), cv::Size(3, 1), cv::Size(1, 7), cv::Size(17, 5), cv::Size(33, 9)}) {
    cv::Mat src(size, CV_8UC3);
    rng.fill(src, cv::RNG::UNIFORM, 0, 256);
    expectMarkingInvariants(src);
  }
}

TEST(MarkNonSkin, InvariantsHoldOnAnRoiView) {
  cv::Mat big(40, 50, CV_8UC3);
  cv::RNG(7).fill(big, cv::RNG::UNIFORM, 0, 256);
  // Rows of the view are 93 bytes long but start 150 bytes apart, so a pass that took the pixels
  // as one unbroken block would read outside the view. The expected picture comes from
  // view.clone(), whose rows are packed.
  const cv::Mat view = big(cv::Rect(3, 5, 31, 17));
  cv::Mat out = view.clone();
  skinmark::reference::markNonSkin(view, out);
  EXPECT_TRUE(skinmark::test::sameBytes(out, skinmark::test::referenceMarked(view.clone())));
}

TEST(MarkNonSkin, InvariantsHoldOnTheSamplePhoto) {
  const cv::Mat src = cv::imread(SKINMARK_SAMPLE_IMAGE, 1);
  ASSERT_FALSE(src.empty());
  expectMarkingInvariants(src);
  // A portrait: some skin stays, most of the background is painted.
  const std::uint64_t skin = skinmark::test::referenceSkinCount(src);
  // Between 2% and half of the pixels must be skin, which shows that the check above met plenty of
  // both kinds.
  EXPECT_GT(skin, src.total() / 50);
  EXPECT_LT(skin, src.total() / 2);
}

// Grey, paletted, alpha-palette and 16-bit files all load as three 8-bit
// channels, and the pass works on what they load as.
class OddFormats : public ::testing::TestWithParam<const char*> {};

TEST_P(OddFormats, LoadAsThreeChannelsAndMark) {
  // The flag 1 is cv::IMREAD_COLOR, which asks for three 8-bit channels whatever the file holds.
  const cv::Mat src = cv::imread(testData(GetParam()).string(), 1);
  ASSERT_FALSE(src.empty()) << GetParam();
  EXPECT_EQ(src.type(), CV_8UC3);
  expectMarkingInvariants(src);
}

// The Windows build's OpenCV reads PNG, JPEG and its built-in formats, not
// TIFF.
const char* const kOddFormats[] = {"camera.png", "palette_color.png", "palette_gray.png",
                                   "foo3x5x4indexed.png",
#ifndef _WIN32
                                   "chessboard_GRAY_U16.tif"
#endif
};
INSTANTIATE_TEST_SUITE_P(Fixtures, OddFormats, ::testing::ValuesIn(kOddFormats));

TEST(MarkNonSkin, GreyPicturesArePaintedEntirely) {
  const cv::Mat src = cv::imread(testData("camera.png").string(), 1);
  cv::Mat out = src.clone();
  skinmark::reference::markNonSkin(src, out);
  // Equal channels give saturation 0, which the rule rejects at any brightness, so the expected
  // picture is the marker alone.
  const cv::Mat marker(out.size(), CV_8UC3, cv::Scalar(255, 0, 0));
  EXPECT_TRUE(skinmark::test::sameBytes(out, marker));
}

}  // namespace
