// skinmark lut through the real program, its LUTs applied by FFmpeg's own
// filters to FFmpeg's own picture of every colour (haldclutsrc=16): the
// bytes FFmpeg gives are the reference rule's for each colour.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "cli/ffmpeg_tools.h"
#include "cli/skinmark_test_support.h"

namespace skinmark::test {
namespace {

namespace fs = std::filesystem;

constexpr int kSide = 4096;  // haldclutsrc=16: 4096 x 4096, every colour once

// A 4096 x 4096 rgb24 file as a BGR picture.
cv::Mat readRgb24(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.size(), std::size_t{kSide} * kSide * 3) << path;
  if (bytes.size() != std::size_t{kSide} * kSide * 3) return {};
  const cv::Mat rgb(kSide, kSide, CV_8UC3, const_cast<char*>(bytes.data()));
  cv::Mat bgr(kSide, kSide, CV_8UC3);
  const int order[] = {0, 2, 1, 1, 2, 0};
  cv::mixChannels(&rgb, 1, &bgr, 1, order, 3);
  return bgr;
}

struct LutCase {
  const char* name;
  const char* file;
  bool mask;
};

class SkinmarkLut : public SkinmarkTest, public ::testing::WithParamInterface<LutCase> {};

TEST_P(SkinmarkLut, FfmpegAppliesTheReferenceRuleToEveryColour) {
  const LutCase& c = GetParam();
  const Rule rule{{340, 20}, {40, 255}, {10, 255}};
  std::vector<std::string> args = {"lut",          c.file,   "--hue",   "340:20",
                                   "--saturation", "40:255", "--value", "10:255"};
  if (c.mask) args.push_back("--mask");
  const ProcessResult made = run(args);
  ASSERT_TRUE(made.exitedWith(0)) << made.exitCode << made.err;
  EXPECT_EQ(made.out, "");

  runFfmpeg(work_.path(), {"-f", "lavfi", "-i", "haldclutsrc=16", "-frames:v", "1", "-pix_fmt",
                           "rgb24", "-f", "rawvideo", "colours.rgb"});
  const std::string file = c.file;
  std::vector<std::string> apply = {"-f", "lavfi", "-i", "haldclutsrc=16"};
  if (file.size() > 5 && file.substr(file.size() - 5) == ".cube") {
    apply.insert(apply.end(), {"-vf", "format=rgb24,lut3d=file=" + file + ":interp=nearest"});
  } else {
    apply.insert(apply.end(), {"-i", file, "-filter_complex", "[0][1]haldclut=interp=nearest"});
  }
  apply.insert(apply.end(), {"-frames:v", "1", "-pix_fmt", "rgb24", "-f", "rawvideo", "out.rgb"});
  runFfmpeg(work_.path(), apply);
  // The LUT alone is big (a .cube holds ~100 MB of text); it goes at once.
  fs::remove(work_ / c.file);

  const cv::Mat colours = readRgb24(work_ / "colours.rgb");
  const cv::Mat applied = readRgb24(work_ / "out.rgb");
  ASSERT_FALSE(colours.empty());
  ASSERT_FALSE(applied.empty());
  cv::Mat expected;
  if (c.mask) {
    const cv::Mat mask = referenceMask(colours, rule);
    cv::merge(std::vector<cv::Mat>{mask, mask, mask}, expected);
  } else {
    expected = referenceMarked(colours, rule);
  }
  EXPECT_TRUE(sameBytes(applied, expected));
}

INSTANTIATE_TEST_SUITE_P(
    Files, SkinmarkLut,
    ::testing::Values(LutCase{"Cube", "skin.cube", false}, LutCase{"CubeMask", "skin.cube", true},
                      LutCase{"Hald", "skin.png", false}, LutCase{"HaldMask", "skin.PNG", true}),
    [](const ::testing::TestParamInfo<LutCase>& named) { return std::string(named.param.name); });

struct LutRefusal {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* error;  // stderr's first line
};

class SkinmarkLutRefusal : public SkinmarkTest, public ::testing::WithParamInterface<LutRefusal> {};

TEST_P(SkinmarkLutRefusal, WritesNothing) {
  const LutRefusal& c = GetParam();
  writeFile(work_ / "taken.cube", "kept");
  const ProcessResult result = run(c.args);
  EXPECT_TRUE(result.exitedWith(c.status)) << result.exitCode << result.err;
  EXPECT_EQ(result.err.substr(0, result.err.find('\n')),
            std::string("skinmark: error: ") + c.error);
  EXPECT_EQ(filesBelow(work_.path()), (std::set<std::string>{"taken.cube"}));
  EXPECT_EQ(readFile(work_ / "taken.cube"), "kept");
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, SkinmarkLutRefusal,
    ::testing::Values(LutRefusal{"Existing",
                                 {"lut", "taken.cube"},
                                 1,
                                 "taken.cube: the output exists (use --force to replace it)"},
                      LutRefusal{"OtherExtension",
                                 {"lut", "skin.jpg"},
                                 2,
                                 "OUTPUT: skin.jpg is neither a .cube nor a .png file"},
                      LutRefusal{"BadRule",
                                 {"lut", "--saturation", "9:1", "skin.cube"},
                                 2,
                                 "--saturation: saturation 9:1: MIN is above MAX"},
                      LutRefusal{"NoOutput", {"lut"}, 2, "OUTPUT is required"}),
    [](const ::testing::TestParamInfo<LutRefusal>& named) {
      return std::string(named.param.name);
    });

}  // namespace
}  // namespace skinmark::test
