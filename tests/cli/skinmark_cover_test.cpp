// Covering skin regions through the real program, checked pixel by pixel:
// the boxes come from OpenCV's connectedComponentsWithStats on the mask the
// program itself writes with --mask, grown by the margin; the covered
// pixels from oracles written here (block means, a plain box blur), and
// every other pixel must be cv::imread's of the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "cli/ffmpeg_tools.h"
#include "cli/skinmark_test_support.h"

namespace skinmark::test {
namespace {

namespace fs = std::filesystem;

// The boxes of `mask`'s regions of at least `minArea` pixels, largest
// first, grown by `margin` and clipped to the picture.
std::vector<cv::Rect> expectedBoxes(const cv::Mat& mask, int minArea, int margin) {
  std::vector<cv::Rect> boxes;
  const cv::Rect picture(0, 0, mask.cols, mask.rows);
  for (const SkinRegion& r : openCvRegions(mask, static_cast<std::uint64_t>(minArea))) {
    boxes.push_back(
        cv::Rect(r.x - margin, r.y - margin, r.width + 2 * margin, r.height + 2 * margin) &
        picture);
  }
  return boxes;
}

// Each block of `block` x `block` pixels from the box's top-left becomes
// the rounded mean of its pixels, channel by channel.
void pixelateOracle(cv::Mat box, int block) {
  for (int by = 0; by < box.rows; by += block) {
    for (int bx = 0; bx < box.cols; bx += block) {
      const cv::Rect cell = cv::Rect(bx, by, block, block) & cv::Rect(0, 0, box.cols, box.rows);
      const long long n = static_cast<long long>(cell.area());
      for (int c = 0; c < 3; ++c) {
        long long sum = 0;
        for (int y = cell.y; y < cell.y + cell.height; ++y) {
          for (int x = cell.x; x < cell.x + cell.width; ++x) sum += box.at<cv::Vec3b>(y, x)[c];
        }
        const auto mean = static_cast<std::uint8_t>((sum + n / 2) / n);
        for (int y = cell.y; y < cell.y + cell.height; ++y) {
          for (int x = cell.x; x < cell.x + cell.width; ++x) box.at<cv::Vec3b>(y, x)[c] = mean;
        }
      }
    }
  }
}

// Three passes, each a horizontal then a vertical mean over 2r + 1 pixels
// (r: an eighth of the longer side, at least 1), rounded half up, the
// box's edge pixels repeated beyond it: summed afresh for every pixel.
void blurOracle(cv::Mat box) {
  const int r = std::max(1, std::max(box.cols, box.rows) / 8);
  const int k = 2 * r + 1;
  for (int pass = 0; pass < 3; ++pass) {
    for (const bool across : {true, false}) {
      const cv::Mat before = box.clone();
      for (int y = 0; y < box.rows; ++y) {
        for (int x = 0; x < box.cols; ++x) {
          for (int c = 0; c < 3; ++c) {
            int sum = 0;
            for (int d = -r; d <= r; ++d) {
              const int sx = across ? std::clamp(x + d, 0, box.cols - 1) : x;
              const int sy = across ? y : std::clamp(y + d, 0, box.rows - 1);
              sum += before.at<cv::Vec3b>(sy, sx)[c];
            }
            box.at<cv::Vec3b>(y, x)[c] = static_cast<std::uint8_t>((sum + k / 2) / k);
          }
        }
      }
    }
  }
}

// The sum of absolute differences between horizontal and vertical
// neighbours inside `box`: the detail a blur must take away.
double detail(const cv::Mat& box) {
  double sum = 0;
  for (int y = 0; y + 1 < box.rows; ++y) {
    for (int x = 0; x + 1 < box.cols; ++x) {
      for (int c = 0; c < 3; ++c) {
        const int here = box.at<cv::Vec3b>(y, x)[c];
        sum += std::abs(here - box.at<cv::Vec3b>(y, x + 1)[c]) +
               std::abs(here - box.at<cv::Vec3b>(y + 1, x)[c]);
      }
    }
  }
  return sum;
}

// Skin squares on a varied ground: one touching the right and bottom edges,
// two whose margins overlap, and single pixels that a minimum area leaves.
cv::Mat craftedPicture() {
  cv::Mat picture = variedPicture(64, 48, 7);
  // The ground's skin is painted over with blue, so only the squares are skin.
  picture.setTo(cv::Scalar(200, 60, 20));
  for (int y = 0; y < picture.rows; ++y) {
    for (int x = 0; x < picture.cols; ++x) {
      picture.at<cv::Vec3b>(y, x)[0] = static_cast<std::uint8_t>(150 + (x * 7 + y * 3) % 100);
    }
  }
  const auto skin = [&](int x, int y, int w, int h) {
    for (int j = y; j < y + h; ++j) {
      for (int i = x; i < x + w; ++i) {
        picture.at<cv::Vec3b>(j, i) =
            cv::Vec3b(static_cast<std::uint8_t>(110 + (i * 5 + j * 11) % 30),
                      static_cast<std::uint8_t>(140 + (i * 3) % 20), 220);
      }
    }
  };
  skin(50, 36, 14, 12);
  skin(4, 4, 9, 7);
  skin(16, 6, 5, 5);
  skin(30, 30, 1, 1);
  skin(2, 40, 1, 1);
  return picture;
}

struct CoverCase {
  const char* name;
  bool photo;  // the sample photo, else the crafted picture
  std::string mode;
  std::vector<std::string> args;  // besides --json --cover MODE
  int minArea;
  int margin;
  int block;
  cv::Vec3b colour;  // blue, green, red
};

class SkinmarkCover : public SkinmarkTest, public ::testing::WithParamInterface<CoverCase> {};

TEST_P(SkinmarkCover, CoversTheBoxesAndNothingElse) {
  const CoverCase& c = GetParam();
  const cv::Mat picture = c.photo ? samplePicture() : craftedPicture();
  writePicture("in.png", picture);
  ASSERT_TRUE(run({"--mask", "-o", "masks", "in.png"}).exitedWith(0));
  std::vector<std::string> args = {"--json", "--cover", c.mode, "-o", "out", "in.png"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const ProcessResult result = run(args);
  ASSERT_TRUE(result.exitedWith(0)) << result.exitCode << result.err;
  EXPECT_EQ(result.err, "");

  const cv::Mat input = cv::imread((work_ / "in.png").string(), cv::IMREAD_COLOR);
  const cv::Mat mask = cv::imread((work_ / "masks/in.png").string(), cv::IMREAD_UNCHANGED);
  const cv::Mat output = cv::imread((work_ / "out/in.png").string(), cv::IMREAD_COLOR);
  ASSERT_EQ(output.size(), input.size());
  const std::vector<cv::Rect> boxes = expectedBoxes(mask, c.minArea, c.margin);
  ASSERT_FALSE(boxes.empty());

  const nlohmann::json line = nlohmann::json::parse(result.out);
  EXPECT_EQ(line["cover"], c.mode);
  EXPECT_EQ(line["skin_pixels"], cv::countNonZero(mask));
  EXPECT_FALSE(line.contains("regions"));
  ASSERT_EQ(line["covered"].size(), boxes.size()) << line;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const nlohmann::json& b = line["covered"][i];
    EXPECT_EQ(cv::Rect(b["x"], b["y"], b["width"], b["height"]), boxes[i]) << "box " << i;
  }

  // Outside every box: the decoded input, byte for byte.
  cv::Mat inside(input.size(), CV_8UC1, cv::Scalar(0));
  for (const cv::Rect& box : boxes) inside(box).setTo(255);
  for (int y = 0; y < input.rows; ++y) {
    for (int x = 0; x < input.cols; ++x) {
      if (inside.at<std::uint8_t>(y, x) == 0) {
        ASSERT_EQ(output.at<cv::Vec3b>(y, x), input.at<cv::Vec3b>(y, x)) << x << "," << y;
      }
    }
  }

  // Inside: the oracle's covering, box after box in the listed order.
  cv::Mat expected = input.clone();
  for (const cv::Rect& box : boxes) {
    if (c.mode == "fill") expected(box).setTo(cv::Scalar(c.colour[0], c.colour[1], c.colour[2]));
    if (c.mode == "pixelate") pixelateOracle(expected(box), c.block);
    if (c.mode == "blur") blurOracle(expected(box));
  }
  EXPECT_EQ(cv::norm(output, expected, cv::NORM_INF), 0.0);
  // On the photo's detail (the crafted squares are nearly smooth already).
  if (c.mode == "blur" && c.photo) {
    const cv::Rect largest = boxes.front();
    EXPECT_LT(detail(output(largest)) * 10, detail(input(largest))) << largest;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SkinmarkCover,
    ::testing::Values(
        CoverCase{"FillBlackByDefault", false, "fill", {}, 1, 0, 16, {0, 0, 0}},
        CoverCase{"FillHexColourWithMargin",
                  false,
                  "fill",
                  {"--cover-colour", "#FF8001", "--cover-margin", "3"},
                  1,
                  3,
                  16,
                  {1, 128, 255}},
        CoverCase{"FillDecimalColourLargeOnes",
                  false,
                  "fill",
                  {"--cover-colour", "10,20,30", "--min-region-area", "2"},
                  2,
                  0,
                  16,
                  {30, 20, 10}},
        CoverCase{"PixelateDefaultBlock", false, "pixelate", {}, 1, 0, 16, {}},
        CoverCase{"PixelateSmallBlocksOverlapping",
                  false,
                  "pixelate",
                  {"--cover-block", "4", "--cover-margin", "4"},
                  1,
                  4,
                  4,
                  {}},
        CoverCase{"PixelatePhoto",
                  true,
                  "pixelate",
                  {"--cover-block", "10", "--min-region-area", "100"},
                  100,
                  0,
                  10,
                  {}},
        CoverCase{"BlurCrafted", false, "blur", {"--cover-margin", "2"}, 1, 2, 16, {}},
        CoverCase{"BlurPhoto", true, "blur", {"--min-region-area", "400"}, 400, 0, 16, {}}),
    [](const auto& param) { return std::string(param.param.name); });

// --max-regions cuts only the listed regions: every region is covered.
TEST_F(SkinmarkTest, CoverCoversRegionsBeyondTheListed) {
  writePicture("in.png", craftedPicture());
  ASSERT_TRUE(run({"--mask", "-o", "masks", "in.png"}).exitedWith(0));
  const ProcessResult result =
      run({"--json", "--cover", "fill", "--regions", "--max-regions", "1", "-o", "out", "in.png"});
  ASSERT_TRUE(result.exitedWith(0)) << result.exitCode << result.err;
  const nlohmann::json line = nlohmann::json::parse(result.out);
  const cv::Mat mask = cv::imread((work_ / "masks/in.png").string(), cv::IMREAD_UNCHANGED);
  const std::vector<cv::Rect> boxes = expectedBoxes(mask, 1, 0);
  ASSERT_EQ(boxes.size(), 5u);
  EXPECT_EQ(line["regions"].size(), 1u);
  EXPECT_EQ(line["region_count"], 5);
  EXPECT_EQ(line["covered"].size(), 5u);
  const cv::Mat output = cv::imread((work_ / "out/in.png").string(), cv::IMREAD_COLOR);
  for (const cv::Rect& box : boxes) {
    EXPECT_EQ(cv::countNonZero(output(box).reshape(1)), 0) << box;
  }
}

// `input` covered as the oracles above cover it: fill black, pixelate in
// blocks of 16, blur.
cv::Mat coveredOracle(const cv::Mat& input, const std::vector<cv::Rect>& boxes,
                      const std::string& mode) {
  cv::Mat expected = input.clone();
  for (const cv::Rect& box : boxes) {
    if (mode == "fill") expected(box).setTo(cv::Scalar(0, 0, 0));
    if (mode == "pixelate") pixelateOracle(expected(box), 16);
    if (mode == "blur") blurOracle(expected(box));
  }
  return expected;
}

// A clip with sound and subtitles at uneven frame times: each mode covers
// every frame as a picture is covered, and keeps the times and the other
// streams packet for packet, as the marked output does.
TEST_F(SkinmarkTest, CoverVideoKeepsSoundSubtitlesAndTimes) {
  std::ofstream(work_ / "subs.srt") << "1\n00:00:00,100 --> 00:00:00,900\nHello\n";
  std::vector<std::string> args = unevenClipWithSoundAndSubtitles();
  args.push_back("clip.mkv");
  runFfmpeg(work_.path(), args);
  ASSERT_TRUE(run({"--mask", "-o", "masks", "clip.mkv"}).exitedWith(0));
  const std::vector<cv::Mat> input = decodeFrames(work_ / "clip.mkv", 96, 64);
  const std::vector<cv::Mat> masks = decodeFrames(work_ / "masks/clip.mkv", 96, 64, true);
  ASSERT_EQ(input.size(), 25u);
  ASSERT_EQ(masks.size(), input.size());
  const std::vector<std::string> times =
      packetLines(work_ / "clip.mkv", "v", "pts,duration", false);
  for (const std::string mode : {"fill", "pixelate", "blur"}) {
    const ProcessResult result =
        run({"--json", "--cover", mode, "--cover-margin", "2", "--force", "-o", "out", "clip.mkv"});
    ASSERT_TRUE(result.exitedWith(0)) << result.exitCode << result.err;
    const nlohmann::json line = nlohmann::json::parse(result.out);
    EXPECT_EQ(line["cover"], mode);
    EXPECT_EQ(line["frames"], input.size());
    const fs::path output = work_ / "out/clip.mkv";
    EXPECT_EQ(packetLines(output, "v", "pts,duration", false), times) << mode;
    for (const char* stream : {"a", "s"}) {
      const std::vector<std::string> packets =
          packetLines(work_ / "clip.mkv", stream, "pts,duration,size,flags", true);
      EXPECT_FALSE(packets.empty()) << stream;
      EXPECT_EQ(packetLines(output, stream, "pts,duration,size,flags", true), packets)
          << mode << " " << stream;
    }
    const std::vector<cv::Mat> frames = decodeFrames(output, 96, 64);
    ASSERT_EQ(frames.size(), input.size()) << mode;
    std::size_t coveredFrames = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const std::vector<cv::Rect> boxes = expectedBoxes(masks[i], 1, 2);
      if (!boxes.empty()) ++coveredFrames;
      EXPECT_EQ(cv::norm(frames[i], coveredOracle(input[i], boxes, mode), cv::NORM_INF), 0.0)
          << mode << " frame " << i;
    }
    EXPECT_GT(coveredFrames, 0u) << mode;
  }
}

}  // namespace
}  // namespace skinmark::test
