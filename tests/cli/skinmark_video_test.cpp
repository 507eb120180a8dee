// Video through the real program: a generated lossless clip, compared frame
// by frame with the reference rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "cli/skinmark_test_support.h"

namespace skinmark::test {
namespace {

namespace fs = std::filesystem;

// One run of the clip test: the name the clip gets before the program sees it, and whether --mask
// is passed.
struct VideoCase {
  const char* name;
  const char* inputName;  // the clip's file name; one without extension is told by content
  bool mask;
};

class SkinmarkVideo : public SkinmarkTest, public ::testing::WithParamInterface<VideoCase> {};

TEST_P(SkinmarkVideo, EveryFrameMatchesTheReferenceLosslessly) {
  const VideoCase& c = GetParam();
  const std::vector<cv::Mat> frames = writeClip(work_ / "clip.mkv", 64, 48, 10);
  // The clip is written as clip.mkv first because the writer picks its container from the
  // extension; only then can it lose that extension.
  if (std::string(c.inputName) != "clip.mkv") fs::rename(work_ / "clip.mkv", work_ / c.inputName);
  // The frames as decoded from the input: those are what gets marked.
  const std::vector<cv::Mat> decoded = readClip(work_ / c.inputName);
  // Stops here on a short read, since the loop below indexes decoded by the frame numbers of
  // frames.
  ASSERT_EQ(decoded.size(), frames.size());

  std::vector<std::string> args = {"--json", "-o", "out", c.inputName};
  if (c.mask) args.push_back("--mask");
  const ProcessResult result = run(args);
  ASSERT_TRUE(result.exitedWith(0)) << result.exitCode << result.err;

  // The output keeps the input's stem and gets .mkv, so both "clip.mkv" and "clip" are expected to
  // give out/clip.mkv.
  const fs::path output = work_ / "out" / fs::path(c.inputName).stem().concat(".mkv");
  // The set must hold exactly this one name, so a leftover temporary file fails the test as well.
  EXPECT_EQ(filesBelow(work_ / "out"), (std::set<std::string>{output.filename().string()}));
  const std::vector<cv::Mat> marked = readClip(output);
  ASSERT_EQ(marked.size(), frames.size());
  // Summed over all frames, because the program reports one total for the whole clip.
  std::uint64_t skin = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    skin += referenceSkinCount(decoded[i]);
    if (c.mask) {
      // Single-channel FFV1 frames come back as three equal grey channels.
      cv::Mat grey;
      cv::extractChannel(marked[i], grey, 0);
      EXPECT_TRUE(sameBytes(grey, referenceMask(decoded[i]))) << "frame " << i;
    } else {
      EXPECT_TRUE(sameBytes(marked[i], referenceMarked(decoded[i]))) << "frame " << i;
    }
  }
  // The whole output is parsed as one value, so a second JSON line would make parse throw and fail
  // the test.
  const nlohmann::json line = nlohmann::json::parse(result.out);
  EXPECT_EQ(line["frames"], 10);
  EXPECT_EQ(line["width"], 64);
  EXPECT_EQ(line["height"], 48);
  EXPECT_EQ(line["skin_pixels"].get<std::uint64_t>(), skin);
  // The ratio is taken over the pixels of all ten frames: 64 x 48 x 10 = 30720.
  EXPECT_DOUBLE_EQ(line["skin_ratio"].get<double>(), static_cast<double>(skin) / (64.0 * 48 * 10));
}

// The last argument turns each case's name into the test's suffix, so names must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Clips, SkinmarkVideo,
                         ::testing::Values(VideoCase{"Marked", "clip.mkv", false},
                                           VideoCase{"Mask", "clip.mkv", true},
                                           VideoCase{"ToldByContent", "clip", false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(SkinmarkTest, MaxPixelsHoldsPerVideoFrame) {
  writeClip(work_ / "clip.mkv", 64, 48, 2);  // 3072 pixels a frame
  const ProcessResult result = run({"--max-pixels", "3000", "-o", "out", "clip.mkv"});
  EXPECT_TRUE(result.exitedWith(1)) << result.exitCode << result.err;
  // Compares all of the error output, so an extra line from a decoder would fail the test too.
  EXPECT_EQ(result.err,
            "skinmark: error: clip.mkv: the video declares 64 x 48 pixels per frame, more than the "
            "limit of 3000\n");
  // Holds whether the folder was never made or was left empty, as filesBelow() gives an empty set
  // for both.
  EXPECT_TRUE(filesBelow(work_ / "out").empty());
}

// A lossy codec changes pixel values, so only the frame count and the frame size are compared, not
// the marking.
TEST_F(SkinmarkTest, LossyVideoCodecWritesAnMp4OfTheSameSizeAndLength) {
  writeClip(work_ / "clip.avi", 64, 48, 10);
  const ProcessResult result = run({"--video-codec", "mp4v", "-o", "out", "clip.avi"});
  ASSERT_TRUE(result.exitedWith(0)) << result.err;
  const std::vector<cv::Mat> frames = readClip(work_ / "out/clip.mp4");
  // Must stop the test on a wrong count, because frames[0] below does not exist when nothing could
  // be read.
  ASSERT_EQ(frames.size(), 10u);
  EXPECT_EQ(frames[0].size(), cv::Size(64, 48));
}

}  // namespace
}  // namespace skinmark::test
