// Skin regions through the real program: each picture's JSON line and a
// video's sidecar, checked against OpenCV's connectedComponentsWithStats on
// the masks the program itself writes with --mask, and a video's frame
// times against ffprobe's.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "cli/ffmpeg_tools.h"
#include "cli/skinmark_test_support.h"

namespace skinmark::test {
namespace {

namespace fs = std::filesystem;

// `listed` (a JSON regions list) and `count` are the oracle's regions of
// `mask`, every figure exact (centroids to the last bit).
void expectRegions(const nlohmann::json& listed, const nlohmann::json& count, const cv::Mat& mask,
                   int minArea, int maxRegions, const std::string& where) {
  std::vector<SkinRegion> expected = openCvRegions(mask, static_cast<std::uint64_t>(minArea));
  const std::size_t expectedCount = expected.size();
  if (maxRegions >= 0 && expected.size() > static_cast<std::size_t>(maxRegions)) {
    expected.resize(static_cast<std::size_t>(maxRegions));
  }
  EXPECT_EQ(count, expectedCount) << where;
  ASSERT_TRUE(listed.is_array()) << where;
  ASSERT_EQ(listed.size(), expected.size()) << where;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const nlohmann::json& r = listed[i];
    const SkinRegion& e = expected[i];
    EXPECT_EQ(r.size(), 7u) << where << " region " << i << ": " << r;
    EXPECT_EQ(r["x"], e.x) << where << " region " << i;
    EXPECT_EQ(r["y"], e.y) << where << " region " << i;
    EXPECT_EQ(r["width"], e.width) << where << " region " << i;
    EXPECT_EQ(r["height"], e.height) << where << " region " << i;
    EXPECT_EQ(r["area"], e.area) << where << " region " << i;
    EXPECT_EQ(r["cx"].get<double>(), e.cx) << where << " region " << i;
    EXPECT_EQ(r["cy"].get<double>(), e.cy) << where << " region " << i;
  }
}

// A crafted picture of skin squares on a blue ground: two of equal area
// (the tie goes by the top, then the left), a diagonal pair that is one
// region only under 8-connectivity, single pixels, and a ring around a hole.
cv::Mat craftedPicture() {
  const cv::Vec3b skin(120, 150, 220);  // blue, green, red
  cv::Mat picture(40, 50, CV_8UC3, cv::Scalar(200, 60, 20));
  const auto fill = [&](int x, int y, int w, int h) {
    picture(cv::Rect(x, y, w, h)).setTo(cv::Scalar(skin[0], skin[1], skin[2]));
  };
  fill(30, 2, 4, 4);
  fill(2, 2, 4, 4);
  fill(10, 20, 3, 3);
  fill(13, 23, 3, 3);  // touches the square above at a corner only
  fill(40, 30, 1, 1);
  fill(45, 30, 1, 1);
  fill(20, 5, 7, 7);
  picture(cv::Rect(22, 7, 3, 3)).setTo(cv::Scalar(200, 60, 20));  // the ring's hole
  return picture;
}

struct PictureCase {
  const char* name;
  bool photo;                     // the sample photo, else the crafted picture
  std::vector<std::string> args;  // besides --json --regions
  int minArea;
  int maxRegions;  // negative: all
};

class SkinmarkPictureRegions : public SkinmarkTest,
                               public ::testing::WithParamInterface<PictureCase> {};

// The regions of the JSON line are those of the mask the program writes,
// and asking for them changes neither the output nor the other figures.
TEST_P(SkinmarkPictureRegions, AreThoseOfTheMaskWritten) {
  const PictureCase& c = GetParam();
  const cv::Mat picture = c.photo ? samplePicture() : craftedPicture();
  writePicture("in.png", picture);
  ASSERT_TRUE(run({"--mask", "-o", "masks", "in.png"}).exitedWith(0));
  ASSERT_TRUE(run({"-o", "plain", "in.png"}).exitedWith(0));
  for (const bool mask : {false, true}) {
    std::vector<std::string> args = {"--json", "--regions", "-o", "out", "--force", "in.png"};
    if (mask) args.push_back("--mask");
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult result = run(args);
    ASSERT_TRUE(result.exitedWith(0)) << result.exitCode << result.err;
    EXPECT_EQ(result.err, "");
    const std::vector<nlohmann::json> lines = jsonLines(result.out);
    ASSERT_EQ(lines.size(), 1u) << result.out;
    const nlohmann::json& line = lines[0];
    const cv::Mat written = cv::imread((work_ / "masks/in.png").string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(written.type(), CV_8UC1);
    EXPECT_EQ(line["skin_pixels"], cv::countNonZero(written));
    expectRegions(line["regions"], line["region_count"], written, c.minArea, c.maxRegions,
                  mask ? "mask" : "marked");
    const std::string same = mask ? "masks/in.png" : "plain/in.png";
    EXPECT_EQ(readFile(work_ / "out/in.png"), readFile(work_ / same)) << same;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SkinmarkPictureRegions,
    ::testing::Values(
        PictureCase{"PhotoEveryRegion", true, {}, 1, -1},
        PictureCase{
            "PhotoLargeOnes", true, {"--min-region-area", "50", "--max-regions", "5"}, 50, 5},
        PictureCase{"CraftedEveryRegion", false, {}, 1, -1},
        PictureCase{"CraftedCountedNotListed", false, {"--max-regions", "0"}, 1, 0},
        PictureCase{"CraftedAboveOnePixel", false, {"--min-region-area", "2"}, 2, -1}),
    [](const auto& param) { return std::string(param.param.name); });

// Without --regions the line has none of the region fields.
TEST_F(SkinmarkTest, JsonLineHasNoRegionsUnlessAsked) {
  writePicture("in.png", variedPicture(16, 16, 3));
  const ProcessResult result = run({"--json", "-o", "out", "in.png"});
  ASSERT_TRUE(result.exitedWith(0)) << result.err;
  const nlohmann::json line = nlohmann::json::parse(result.out);
  EXPECT_FALSE(line.contains("regions"));
  EXPECT_FALSE(line.contains("region_count"));
  EXPECT_FALSE(line.contains("regions_file"));
}

std::vector<nlohmann::json> sidecarLines(const fs::path& path) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(path);
  for (std::string text; std::getline(in, text);) lines.push_back(nlohmann::json::parse(text));
  return lines;
}

// A clip whose frames start late and come at an uneven rate: the sidecar has
// one line per frame, with ffprobe's time and the regions of the frame of
// the mask video the program writes.
TEST_F(SkinmarkTest, VideoRegionsSidecarHasEachFrameAtItsTime) {
  runFfmpeg(
      work_.path(),
      {"-f", "lavfi", "-i", "testsrc2=s=96x64:r=12:d=1,format=rgb24,setpts='PTS+(N*N)/(200*TB)'",
       "-fps_mode", "passthrough", "-output_ts_offset", "0.37", "-c:v", "ffv1", "clip.mkv"});
  ASSERT_TRUE(run({"--mask", "-o", "masks", "clip.mkv"}).exitedWith(0));
  const ProcessResult result =
      run({"--json", "--regions", "--min-region-area", "3", "-o", "out", "clip.mkv"});
  ASSERT_TRUE(result.exitedWith(0)) << result.exitCode << result.err;
  const nlohmann::json line = nlohmann::json::parse(result.out);
  EXPECT_EQ(line["regions_file"], "out/clip.mkv.regions.jsonl");
  EXPECT_FALSE(line.contains("regions"));
  const std::vector<nlohmann::json> frames = sidecarLines(work_ / "out/clip.mkv.regions.jsonl");
  const std::vector<cv::Mat> masks = decodeFrames(work_ / "masks/clip.mkv", 96, 64, true);
  std::istringstream times(
      runFfprobe(work_ / "clip.mkv", {"-select_streams", "v", "-show_entries",
                                      "frame=best_effort_timestamp_time", "-of", "csv=p=0"}));
  std::vector<double> expectedTimes;
  for (std::string t; std::getline(times, t);) expectedTimes.push_back(std::stod(t));
  ASSERT_EQ(expectedTimes.size(), 12u);
  EXPECT_EQ(line["frames"], expectedTimes.size());
  ASSERT_EQ(frames.size(), expectedTimes.size());
  ASSERT_EQ(masks.size(), expectedTimes.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::string where = "frame " + std::to_string(i);
    EXPECT_EQ(frames[i].size(), 4u) << frames[i];
    EXPECT_EQ(frames[i]["frame"], i);
    // ffprobe prints six decimals.
    EXPECT_NEAR(frames[i]["time"].get<double>(), expectedTimes[i], 5e-7) << where;
    expectRegions(frames[i]["regions"], frames[i]["region_count"], masks[i], 3, -1, where);
  }
  EXPECT_GT(expectedTimes[0], 0.36);
}

// A video that fails leaves neither its output nor a sidecar, and an
// existing sidecar is an existing output.
TEST_F(SkinmarkTest, VideoRegionsSidecarGoesAndStaysWithTheOutput) {
  writeClip(work_ / "clip.mkv", 32, 24, 4);
  writeFile(work_ / "broken.mkv", "not a clip at all, only bytes");
  const ProcessResult failed = run({"--regions", "-o", "out", "broken.mkv"});
  EXPECT_TRUE(failed.exitedWith(1)) << failed.exitCode << failed.err;
  EXPECT_TRUE(filesBelow(work_ / "out").empty());

  writeFile(work_ / "out/clip.mkv.regions.jsonl", "kept");
  const ProcessResult refused = run({"--regions", "-o", "out", "clip.mkv"});
  EXPECT_TRUE(refused.exitedWith(1)) << refused.exitCode << refused.err;
  EXPECT_EQ(readFile(work_ / "out/clip.mkv.regions.jsonl"), "kept");
  EXPECT_EQ(filesBelow(work_ / "out"), std::set<std::string>{"clip.mkv.regions.jsonl"});

  const ProcessResult forced = run({"--json", "--regions", "--force", "-o", "out", "clip.mkv"});
  ASSERT_TRUE(forced.exitedWith(0)) << forced.exitCode << forced.err;
  EXPECT_EQ(sidecarLines(work_ / "out/clip.mkv.regions.jsonl").size(), 4u);
  EXPECT_EQ(filesBelow(work_ / "out"),
            (std::set<std::string>{"clip.mkv", "clip.mkv.regions.jsonl"}));
}

}  // namespace
}  // namespace skinmark::test
