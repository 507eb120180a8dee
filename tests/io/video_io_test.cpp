// Whole videos through io: clips made with the ffmpeg command, outputs
// taken apart with it again and compared with the reference rule; which
// output a clip gets, what is refused before anything is made, and that a
// failure or an interrupt leaves nothing behind.
#include "io/video_io.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/ffmpeg_tools.h"
#include "io/interrupt.h"
#include "oracle/reference_oracle.h"
#include "skinmark/rule.h"
#include "support/fixtures.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using skinmark::Status;
using skinmark::io::VideoCodec;
using skinmark::io::VideoJobResult;
using skinmark::io::VideoJobSettings;
using skinmark::test::runFfmpeg;
using skinmark::test::TempDir;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// A lossless clip of `frames` frames of FFmpeg's moving test pattern.
fs::path makeClip(const TempDir& dir, const std::string& name, int frames = 10) {
  runFfmpeg(dir.path(),
            {"-f", "lavfi", "-i",
             "testsrc2=s=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":r=25",
             "-frames:v", std::to_string(frames), "-c:v", "ffv1", "-pix_fmt", "bgr0", name});
  return dir / name;
}

// The same clip in QuickTime, carrying a display matrix (a quarter turn).
fs::path makeRotatedClip(const TempDir& dir, const std::string& name) {
  makeClip(dir, "plain.mov");
  runFfmpeg(dir.path(), {"-i", "plain.mov", "-c", "copy", "-metadata:s:v:0", "rotate=90", name});
  return dir / name;
}

// Every file below `folder`, relative to it; none when it does not exist.
std::set<std::string> filesBelow(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) names.insert(fs::relative(it->path(), folder).string());
  }
  return names;
}

// Records what a job asks and tells; refuses the output paths it is given.
class Recorder : public skinmark::io::VideoObserver {
 public:
  explicit Recorder(std::set<std::string> refused = {}) : refused_(std::move(refused)) {}

  bool acceptsOutput(const std::string& path) override {
    asked.push_back(path);
    return refused_.count(path) == 0;
  }
  void framesDone(std::uint64_t done, std::uint64_t expected) override {
    progress.emplace_back(done, expected);
  }

  std::vector<std::string> asked;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;

 private:
  std::set<std::string> refused_;
};

TEST(VideoCodecOfOutput, TheExtensionNamesTheCodecAndOthersAreRefused) {
  const struct {
    const char* path;
    bool known;
    VideoCodec codec;
  } cases[] = {
      {"out/a.mkv", true, VideoCodec::kFfv1},
      {"a.mp4", true, VideoCodec::kMp4v},
      {"a.mov", true, VideoCodec::kFfv1},
      {"a.MKV", false, {}},
      {"a.avi", false, {}},
      {"mkv", false, {}},
  };
  for (const auto& c : cases) {
    VideoCodec codec = VideoCodec::kAvc1;
    const Status status = skinmark::io::videoCodecOfOutput(c.path, codec);
    EXPECT_EQ(status.ok(), c.known) << c.path;
    if (c.known) {
      EXPECT_EQ(codec, c.codec) << c.path;
    } else {
      EXPECT_EQ(status.reason(), "a video's output must end in .mkv, .mp4 or .mov") << c.path;
    }
  }
}

TEST(IsVideoFile, TellsClipsFromPicturesByContent) {
  TempDir dir;
  fs::rename(makeClip(dir, "clip.mkv"), dir / "clip");
  ASSERT_TRUE(cv::imwrite((dir / "picture.png").string(), cv::Mat(8, 8, CV_8UC3, cv::Scalar(1))));
  fs::rename(dir / "picture.png", dir / "picture");
  skinmark::test::writeFile(dir / "text", "not a clip at all\n");
  EXPECT_TRUE(skinmark::io::isVideoFile((dir / "clip").string(), kWidth * kHeight));
  // Frames over the limit are only measured, and the clip is still a clip.
  EXPECT_TRUE(skinmark::io::isVideoFile((dir / "clip").string(), 100));
  EXPECT_FALSE(skinmark::io::isVideoFile((dir / "picture").string(), kWidth * kHeight));
  EXPECT_FALSE(skinmark::io::isVideoFile((dir / "text").string(), kWidth * kHeight));
  EXPECT_FALSE(skinmark::io::isVideoFile((dir / "missing").string(), kWidth * kHeight));
}

class MarkVideo : public testing::TestWithParam<bool /* mask */> {};

// Every frame as FFmpeg decodes the clip, marked (or masked) by the
// reference rule; the skin pixels of them all; the output's folders made;
// progress told after each frame, out of the frames the clip declares.
TEST_P(MarkVideo, EveryFrameLikeTheReferenceWithItsSkinCounted) {
  const bool mask = GetParam();
  TempDir dir;
  const fs::path input = makeClip(dir, "clip.mkv");
  const fs::path output = dir / "out" / "deeper" / "clip.mkv";
  VideoJobSettings settings;
  settings.mask = mask;
  Recorder recorder;
  VideoJobResult result;
  skinmark::io::markVideo(input.string(), output.string(), settings, &recorder, result);
  ASSERT_TRUE(result.error.ok()) << result.errorPath << ": " << result.error.reason();

  const std::vector<cv::Mat> frames = skinmark::test::decodeFrames(input, kWidth, kHeight);
  ASSERT_EQ(frames.size(), 10u);
  const std::vector<cv::Mat> written =
      skinmark::test::decodeFrames(output, kWidth, kHeight, /*grey=*/mask);
  ASSERT_EQ(written.size(), frames.size());
  std::uint64_t skin = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    skin += skinmark::reference::countSkin(frames[i]);
    const cv::Mat expected = mask ? skinmark::test::referenceMask(frames[i])
                                  : skinmark::test::referenceMarked(frames[i]);
    EXPECT_TRUE(skinmark::test::sameBytes(written[i], expected)) << "frame " << i;
    progress.emplace_back(i + 1, frames.size());
  }
  EXPECT_GT(skin, 0u) << "a pattern without skin proves little";
  EXPECT_EQ(result.skinPixels, skin);
  EXPECT_EQ(result.frames, frames.size());
  EXPECT_EQ(result.width, kWidth);
  EXPECT_EQ(result.height, kHeight);
  EXPECT_EQ(result.output, output.string());
  EXPECT_TRUE(result.warnings.empty());
  EXPECT_EQ(recorder.asked, std::vector<std::string>{output.string()});
  EXPECT_EQ(recorder.progress, progress);
  EXPECT_EQ(filesBelow(dir / "out"), std::set<std::string>{"deeper/clip.mkv"});
}

INSTANTIATE_TEST_SUITE_P(Video, MarkVideo, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param) {
                           return param.param ? "Mask" : "Mark";
                         });

// Matroska cannot carry the rotation: the .mov beside the asked-for name
// is offered to the observer too, and taken.
TEST(MarkVideoOutput, RotatedClipGoesToAMovOfTheSameName) {
  TempDir dir;
  const fs::path input = makeRotatedClip(dir, "clip.mov");
  const std::string asked = (dir / "out" / "clip.mkv").string();
  const std::string taken = (dir / "out" / "clip.mov").string();
  Recorder recorder;
  VideoJobResult result;
  skinmark::io::markVideo(input.string(), asked, {}, &recorder, result);
  ASSERT_TRUE(result.error.ok()) << result.errorPath << ": " << result.error.reason();
  EXPECT_EQ(result.output, taken);
  EXPECT_EQ(recorder.asked, (std::vector<std::string>{asked, taken}));
  EXPECT_EQ(filesBelow(dir / "out"), std::set<std::string>{"clip.mov"});
  const std::vector<std::string> rotation = {"-show_entries", "stream_side_data=rotation", "-of",
                                             "csv=p=0"};
  EXPECT_EQ(skinmark::test::runFfprobe(taken, rotation),
            skinmark::test::runFfprobe(input, rotation));

  // Refused, the .mov is reported as the output and nothing is made.
  const std::string other = (dir / "other" / "clip.mov").string();
  Recorder refusing({other});
  VideoJobResult refused;
  skinmark::io::markVideo(input.string(), (dir / "other" / "clip.mkv").string(), {}, &refusing,
                          refused);
  EXPECT_TRUE(refused.outputRefused);
  EXPECT_TRUE(refused.error.ok()) << refused.error.reason();
  EXPECT_EQ(refused.output, other);
  EXPECT_FALSE(fs::exists(dir / "other"));
}

// An output name that was asked for is kept: a rotated clip's .mkv is
// refused with the reason, and a .mov asked for holds FFV1 for any clip.
TEST(MarkVideoOutput, AnExactOutputIsWrittenAsNamedOrRefused) {
  TempDir dir;
  VideoJobSettings exact;
  exact.exactOutput = true;
  const fs::path rotated = makeRotatedClip(dir, "rotated.mov");
  VideoJobResult refused;
  skinmark::io::markVideo(rotated.string(), (dir / "out" / "clip.mkv").string(), exact, nullptr,
                          refused);
  EXPECT_EQ(refused.error.reason(),
            "the clip is rotated, and .mkv files cannot hold its rotation (the display matrix) in "
            "this FFmpeg; use .mov");
  EXPECT_EQ(refused.errorPath, (dir / "out" / "clip.mkv").string());
  EXPECT_FALSE(fs::exists(dir / "out"));

  const fs::path plain = makeClip(dir, "plain.mkv", 3);
  for (const bool mask : {false, true}) {
    exact.mask = mask;
    const fs::path asked = dir / "out" / (mask ? "mask.mov" : "marked.mov");
    VideoJobResult written;
    skinmark::io::markVideo(plain.string(), asked.string(), exact, nullptr, written);
    ASSERT_TRUE(written.error.ok()) << written.error.reason();
    EXPECT_EQ(written.output, asked.string());
    EXPECT_EQ(
        skinmark::test::runFfprobe(asked, {"-show_entries", "stream=codec_name:format=format_name",
                                           "-of", "default=noprint_wrappers=1:nokey=1"}),
        "ffv1\nmov,mp4,m4a,3gp,3g2,mj2\n");
  }
}

struct Refusal {
  const char* name;
  const char* input;  // "clip.mkv", or "picture.png"
  bool mask;
  const char* output;  // below the folder out/, which must not be made
  std::uint64_t maxPixels;
  bool refuseOutput;      // the observer refuses the output
  const char* errorPath;  // "input" or "output"; empty: no error
  const char* reason;
};

class MarkVideoRefusal : public testing::TestWithParam<Refusal> {};

// Refused before anything is made: not even the output's folder.
TEST_P(MarkVideoRefusal, LeavesNothingBehind) {
  const Refusal& c = GetParam();
  TempDir dir;
  makeClip(dir, "clip.mkv");
  ASSERT_TRUE(
      cv::imwrite((dir / "picture.png").string(), cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3))));
  const std::string input = (dir / c.input).string();
  const std::string output = (dir / "out" / c.output).string();
  VideoJobSettings settings;
  settings.mask = c.mask;
  settings.maxPixels = c.maxPixels;
  Recorder recorder(c.refuseOutput ? std::set<std::string>{output} : std::set<std::string>{});
  VideoJobResult result;
  skinmark::io::markVideo(input, output, settings, &recorder, result);
  EXPECT_EQ(result.outputRefused, c.refuseOutput);
  if (*c.errorPath == '\0') {
    EXPECT_TRUE(result.error.ok()) << result.error.reason();
  } else {
    EXPECT_EQ(result.error.reason(), c.reason);
    EXPECT_EQ(result.errorPath, std::string(c.errorPath) == "input" ? input : output);
  }
  EXPECT_EQ(result.frames, 0u);
  EXPECT_FALSE(fs::exists(dir / "out"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, MarkVideoRefusal,
    testing::Values(Refusal{"MaskToMp4", "clip.mkv", true, "clip.mp4", 1000, false, "output",
                            ".mp4 files cannot hold masks, which are ffv1 video; use .mkv or .mov"},
                    Refusal{
                        "FramesOverTheLimit", "clip.mkv", false, "clip.mkv", kWidth* kHeight - 1,
                        false, "input",
                        "the video declares 64 x 48 pixels per frame, more than the limit of 3071"},
                    Refusal{"PictureAsAClip", "picture.png", false, "picture.mkv", 1000, false,
                            "input", "not a video this program can read"},
                    Refusal{"OutputRefusedByTheObserver", "clip.mkv", false, "clip.mkv", 1000000,
                            true, "", ""}),
    [](const testing::TestParamInfo<Refusal>& param) { return std::string(param.param.name); });

// An existing output is kept unless replacing is asked for, and then it is
// replaced whole.
TEST(MarkVideoOutput, ExistingOutputIsKeptUnlessReplaced) {
  TempDir dir;
  const fs::path input = makeClip(dir, "clip.mkv", 4);
  const fs::path output = dir / "marked.mkv";
  skinmark::test::writeFile(output, "earlier");
  VideoJobResult kept;
  skinmark::io::markVideo(input.string(), output.string(), {}, nullptr, kept);
  EXPECT_FALSE(kept.error.ok());
  EXPECT_EQ(kept.errorPath, output.string());
  EXPECT_EQ(skinmark::test::readFile(output), "earlier");

  VideoJobSettings settings;
  settings.replaceExisting = true;
  VideoJobResult replaced;
  skinmark::io::markVideo(input.string(), output.string(), settings, nullptr, replaced);
  ASSERT_TRUE(replaced.error.ok()) << replaced.error.reason();
  EXPECT_EQ(skinmark::test::decodeFrames(output, kWidth, kHeight).size(), 4u);
  EXPECT_EQ(filesBelow(dir.path()), (std::set<std::string>{"clip.mkv", "marked.mkv"}));
}

// A signal between frames stops the job with nothing left: not the output,
// not its temporary file. The test runs itself as the child, which takes the
// signal once its third frame is written.
TEST(MarkVideoInterrupt, StopsBetweenFramesAndLeavesNothing) {
  if (const char* folder = std::getenv("SKINMARK_VIDEO_INTERRUPT_CHILD")) {
    skinmark::io::installInterruptHandlers();
    struct RaiseAtThirdFrame : Recorder {
      void framesDone(std::uint64_t done, std::uint64_t) override {
        if (done == 3) std::raise(SIGINT);
      }
    } observer;
    VideoJobResult result;
    skinmark::io::markVideo(std::string(folder) + "/clip.mkv", std::string(folder) + "/out/m.mkv",
                            {}, &observer, result);
    std::printf("interrupted=%d frames=%llu error=%s\n", result.interrupted ? 1 : 0,
                static_cast<unsigned long long>(result.frames), result.error.reason().c_str());
    return;
  }
  TempDir dir;
  makeClip(dir, "clip.mkv", 30);
  skinmark::test::ProcessOptions options;
  options.env["SKINMARK_VIDEO_INTERRUPT_CHILD"] = dir.path().string();
  skinmark::test::Process child(
      {"/proc/self/exe", "--gtest_filter=MarkVideoInterrupt.StopsBetweenFramesAndLeavesNothing"},
      options);
  const skinmark::test::ProcessResult result = child.wait(120);
  ASSERT_TRUE(result.exitedWith(0)) << result.err;
  EXPECT_NE(result.out.find("interrupted=1 frames=3 error=\n"), std::string::npos) << result.out;
  // The output's folder was made; the job left nothing in it.
  EXPECT_TRUE(fs::is_directory(dir / "out"));
  EXPECT_TRUE(filesBelow(dir / "out").empty());
}

}  // namespace
