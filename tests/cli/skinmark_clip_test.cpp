// Video through the real program on clips made with Debian's ffmpeg: every
// frame size, the other streams and the timing kept, rotation, damage and
// hostile inputs. Frames are compared with the reference marking of the
// input's frames as FFmpeg's own command decodes them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <sstream>

#include "cli/ffmpeg_tools.h"
#include "cli/skinmark_test_support.h"

namespace skinmark::test {
namespace {

namespace fs = std::filesystem;

// A moving test pattern with skin-coloured areas, `width` x `height`, cut
// from a larger one as RGB so that odd sizes stay odd.
std::vector<std::string> patternInput(int width, int height, const std::string& rate,
                                      const std::string& seconds) {
  // These are input arguments alone; callers append the encoding and then the output name, since
  // ffmpeg applies options to the file that follows them. The source is 400x300, which bounds the
  // sizes that can be cut. The crop asks for x = 101, and where that would overrun the edge the
  // filter moves it back: a width of 333 starts at 400 - 333 = 67.
  return {"-f", "lavfi", "-i",
          "testsrc2=s=400x300:r=" + rate + ":d=" + seconds + ",format=rgb24,crop=" +
              std::to_string(width) + ":" + std::to_string(height) + ":101:57"};
}

void expectMarkedExactly(const std::vector<cv::Mat>& input, const std::vector<cv::Mat>& output,
                         bool mask) {
  // The counts must agree before the loop, which uses one index for both lists. A failure here
  // ends this helper but not the test that called it.
  ASSERT_EQ(output.size(), input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const cv::Mat expected = mask ? referenceMask(input[i]) : referenceMarked(input[i]);
    EXPECT_TRUE(sameBytes(output[i], expected)) << "frame " << i;
  }
}

// A frame size together with a way of storing the input clip, and whether the mask or the marked
// picture is asked for.
struct SizeCase {
  const char* name;
  int width;
  int height;
  const char* container;
  std::vector<std::string> encoding;  // how the input clip is stored
  bool mask;
};

class ClipSizes : public SkinmarkTest, public ::testing::WithParamInterface<SizeCase> {};

// Lossless output gives back every frame at its size, byte for byte, and
// the JSON figures are those of the full frames.
TEST_P(ClipSizes, EveryFrameIsMarkedExactlyAtItsSize) {
  const SizeCase& c = GetParam();
  const std::string input = std::string("clip.") + c.container;
  // 25 frames a second for 0.4 seconds make the 10 frames checked below.
  std::vector<std::string> make = patternInput(c.width, c.height, "25", "0.4");
  make.insert(make.end(), c.encoding.begin(), c.encoding.end());
  make.push_back(input);
  runFfmpeg(work_.path(), make);
  // The reference is built from the clip as decoded, not from the pattern. Any loss in encoding
  // the input is therefore already part of it, and even H.264 inputs can be compared exactly.
  const std::vector<cv::Mat> frames = decodeFrames(work_ / input, c.width, c.height);
  ASSERT_EQ(frames.size(), 10u);

  std::vector<std::string> args = {"--json", "-o", "out", input};
  if (c.mask) args.push_back("--mask");
  const ProcessResult result = run(args);
  ASSERT_TRUE(result.exitedWith(0)) << result.err;
  EXPECT_EQ(result.err, "");
  // The output is a Matroska file whatever container the input had.
  EXPECT_EQ(filesBelow(work_ / "out"), (std::set<std::string>{"clip.mkv"}));
  const fs::path output = work_ / "out/clip.mkv";
  // The mask is stored as one grey channel and the marked picture as 8-bit RGB, so neither loses
  // colour detail to chroma subsampling.
  EXPECT_EQ(videoStreamEntry(output, "pix_fmt"), c.mask ? "gray" : "bgr0");
  expectMarkedExactly(frames, decodeFrames(output, c.width, c.height, c.mask), c.mask);

  // The reported figure covers the clip as a whole, so the reference count is summed over its
  // frames.
  long long skin = 0;
  for (const cv::Mat& frame : frames) skin += referenceSkinCount(frame);
  // Parsing the entire output as one document also requires that a single JSON line was printed
  // for the one clip.
  const nlohmann::json line = nlohmann::json::parse(result.out);
  EXPECT_EQ(line["width"], c.width);
  EXPECT_EQ(line["height"], c.height);
  EXPECT_EQ(line["frames"], frames.size());
  EXPECT_EQ(line["skin_pixels"].get<long long>(), skin);
}

// FFV1 is lossless, and bgr0 holds a full set of colour values for each pixel, so the clip keeps
// the pattern exactly and can have odd sizes.
const std::vector<std::string> kFfv1Bgr0 = {"-c:v", "ffv1", "-pix_fmt", "bgr0"};

// Single pixels, rows and columns are the sizes where code that assumes pairs or blocks of pixels
// breaks first. The yuv420p clip has an even size because libx264 refuses odd ones in that format;
// yuv444p has no such limit, so it carries the odd case.
INSTANTIATE_TEST_SUITE_P(
    Table, ClipSizes,
    ::testing::Values(
        SizeCase{"Odd333x211", 333, 211, "mkv", kFfv1Bgr0, false},
        SizeCase{"Tiny7x3", 7, 3, "mkv", kFfv1Bgr0, false},
        SizeCase{"OnePixel", 1, 1, "mkv", kFfv1Bgr0, false},
        SizeCase{"OneRow", 33, 1, "mkv", kFfv1Bgr0, false},
        SizeCase{"OneColumn", 1, 17, "mkv", kFfv1Bgr0, false},
        SizeCase{"PlanarRgbInAvi", 33, 17, "avi", {"-c:v", "ffv1", "-pix_fmt", "gbrp"}, false},
        SizeCase{"H264Yuv420", 64, 48, "mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, false},
        SizeCase{
            "H264Yuv444Odd", 333, 211, "mp4", {"-c:v", "libx264", "-pix_fmt", "yuv444p"}, false},
        SizeCase{"MaskOdd", 333, 211, "mkv", kFfv1Bgr0, true},
        SizeCase{"MaskOnePixel", 1, 1, "mkv", kFfv1Bgr0, true}),
    [](const auto& param) { return std::string(param.param.name); });

// A lossy codec, a frame size and the pixel format that the output is expected to have with them.
struct LossyCase {
  const char* name;
  const char* codec;
  int width;
  int height;
  const char* pixelFormat;  // of the output
};

class LossyClips : public SkinmarkTest, public ::testing::WithParamInterface<LossyCase> {};

// Lossy codecs keep every size too (never cropped), and stay close to the
// marking.
TEST_P(LossyClips, KeepTheSizeAndStayCloseToTheMarking) {
  const LossyCase& c = GetParam();
  std::vector<std::string> make = patternInput(c.width, c.height, "25", "0.4");
  // The input is lossless, so the difference measured at the end comes from encoding the output.
  make.insert(make.end(), {"-c:v", "ffv1", "-pix_fmt", "bgr0", "clip.mkv"});
  runFfmpeg(work_.path(), make);
  const ProcessResult result = run({"--video-codec", c.codec, "-o", "out", "clip.mkv"});
  ASSERT_TRUE(result.exitedWith(0)) << result.err;
  const fs::path output = work_ / "out/clip.mp4";
  // Width and height are asked of the file itself, because decodeFrames relies on the size it is
  // told.
  EXPECT_EQ(videoStreamEntry(output, "width"), std::to_string(c.width));
  EXPECT_EQ(videoStreamEntry(output, "height"), std::to_string(c.height));
  EXPECT_EQ(videoStreamEntry(output, "pix_fmt"), c.pixelFormat);
  const std::vector<cv::Mat> input = decodeFrames(work_ / "clip.mkv", c.width, c.height);
  const std::vector<cv::Mat> marked = decodeFrames(output, c.width, c.height);
  // Comparing by index is meaningful only when no frame was dropped or added.
  ASSERT_EQ(marked.size(), input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // The limit is a mean over all pixels and channels on the scale of 0 to 255. It allows for
    // compression noise, but not for a frame that is out of place or badly wrong in colour.
    EXPECT_LT(meanDifference(marked[i], referenceMarked(input[i])), 8.0) << "frame " << i;
  }
}

// H.264 is expected in yuv444p, which can hold odd sizes and a single pixel, while MPEG-4 stays at
// yuv420p even for the odd size.
INSTANTIATE_TEST_SUITE_P(Table, LossyClips,
                         ::testing::Values(LossyCase{"H264Odd", "avc1", 333, 211, "yuv444p"},
                                           LossyCase{"H264OnePixel", "avc1", 1, 1, "yuv444p"},
                                           LossyCase{"Mpeg4Odd", "mp4v", 333, 211, "yuv420p"}),
                         [](const auto& param) { return std::string(param.param.name); });

// A clip with uneven frame times, sound, subtitles and tags.
class RichClip : public SkinmarkTest {
 protected:
  void SetUp() override {
    std::ofstream(work_ / "subs.srt") << "1\n00:00:00,100 --> 00:00:00,900\nHello\n\n"
                                         "2\n00:00:01,000 --> 00:00:01,500\nAgain\n";
    std::vector<std::string> args = unevenClipWithSoundAndSubtitles();
    args.insert(args.end(),
                {"-metadata", "title=Holiday", "-metadata:s:v:0", "language=jpn", "-metadata:s:a:0",
                 "language=fra", "-metadata:s:s:0", "language=eng", "clip.mkv"});
    runFfmpeg(work_.path(), args);
  }
  std::string streamTags(const fs::path& file) const {
    return runFfprobe(
        file, {"-show_entries", "stream=codec_type:stream_tags=language:format_tags=title", "-of",
               "compact"});
  }
};

TEST_F(RichClip, KeepsFrameTimesTheOtherStreamsAndTheTags) {
  const ProcessResult result = run({"-o", "out", "clip.mkv"});
  ASSERT_TRUE(result.exitedWith(0)) << result.err;
  const fs::path output = work_ / "out/clip.mkv";
  // Frames 0 to 3 of the clip stand at 0, 43, 92 and 147 ms. Steps that keep growing cannot be
  // reproduced from a constant frame rate, so equal lists mean that the times themselves were
  // carried over.
  const std::vector<std::string> times =
      packetLines(work_ / "clip.mkv", "v", "pts,duration", false);
  ASSERT_EQ(times.size(), 25u);
  EXPECT_EQ(packetLines(output, "v", "pts,duration", false), times);
  for (const char* stream : {"a", "s"}) {
    // With the payload's CRC included, equal lines mean that sound and subtitles were copied and
    // not encoded again.
    const std::vector<std::string> packets =
        packetLines(work_ / "clip.mkv", stream, "pts,duration,size,flags", true);
    // Two empty lists would compare as equal, so the input must be shown to have packets of this
    // kind.
    EXPECT_FALSE(packets.empty()) << stream;
    EXPECT_EQ(packetLines(output, stream, "pts,duration,size,flags", true), packets) << stream;
  }
  EXPECT_EQ(streamTags(output), streamTags(work_ / "clip.mkv"));
  expectMarkedExactly(decodeFrames(work_ / "clip.mkv", 96, 64), decodeFrames(output, 96, 64),
                      false);
}

TEST_F(RichClip, MaskKeepsFrameTimesButNothingElse) {
  const ProcessResult result = run({"--mask", "-o", "out", "clip.mkv"});
  ASSERT_TRUE(result.exitedWith(0)) << result.err;
  const fs::path output = work_ / "out/clip.mkv";
  EXPECT_EQ(packetLines(output, "v", "pts,duration", false),
            packetLines(work_ / "clip.mkv", "v", "pts,duration", false));
  // One line is printed for each stream, so this exact text means a single video stream, without
  // sound or subtitles.
  EXPECT_EQ(runFfprobe(output, {"-show_entries", "stream=codec_type", "-of", "csv=p=0"}),
            "video\n");
  // The output is decoded as grey to match the one-channel reference mask.
  expectMarkedExactly(decodeFrames(work_ / "clip.mkv", 96, 64), decodeFrames(output, 96, 64, true),
                      true);
}

// An AVI whose frames leave gaps in time (its header counts the length in
// frame times, more than it holds) is whole, and the gaps stay.
TEST_F(SkinmarkTest, AviWithGapsInItsTimingIsWholeAndKeepsThem) {
  // Frames 10 to 20 are moved five frame times later. Frame 9 stays at 0.36 s and frame 10 goes
  // from 0.40 s to 0.60 s, which opens the gap.
  runFfmpeg(work_.path(), {"-f", "lavfi", "-i",
                           "testsrc2=s=64x48:r=25:d=2,setpts='if(between(N,10,20),PTS+5,PTS)'",
                           "-c:v", "ffv1", "-fps_mode", "vfr", "clip.avi"});
  const ProcessResult result = run({"--json", "-o", "out", "clip.avi"});
  ASSERT_TRUE(result.exitedWith(0)) << result.err;
  // Times are compared in seconds, because AVI and Matroska count in different units and the raw
  // numbers would differ.
  const std::vector<std::string> times = packetLines(work_ / "clip.avi", "v", "pts_time", false);
  // The expected count is taken from the clip's own packets, since moving the frames can change
  // how many of them ffmpeg stores.
  EXPECT_EQ(nlohmann::json::parse(result.out)["frames"], times.size());
  EXPECT_EQ(packetLines(work_ / "out/clip.mkv", "v", "pts_time", false), times);
}

// An Opus track starts before the video by its pre-skip; neither moves.
TEST_F(SkinmarkTest, OpusTrackAndTheVideoKeepTheirTimes) {
  std::vector<std::string> make = patternInput(64, 48, "25", "1");
  // The sound is a second input, so its options have to come before the first output option.
  make.insert(make.end(), {"-f", "lavfi", "-i", "sine=f=440:d=1", "-c:v", "ffv1", "-pix_fmt",
                           "bgr0", "-c:a", "libopus", "clip.mkv"});
  runFfmpeg(work_.path(), make);
  const ProcessResult result = run({"-o", "out", "clip.mkv"});
  ASSERT_TRUE(result.exitedWith(0)) << result.err;
  // Input and output are both Matroska, so the raw time stamps can be compared without converting
  // them to seconds.
  EXPECT_EQ(packetLines(work_ / "out/clip.mkv", "v", "pts,duration", false),
            packetLines(work_ / "clip.mkv", "v", "pts,duration", false));
  EXPECT_EQ(packetLines(work_ / "out/clip.mkv", "a", "pts,duration,size", true),
            packetLines(work_ / "clip.mkv", "a", "pts,duration,size", true));
}

// NTSC timing and AAC sound in MP4, re-encoded as H.264.
TEST_F(SkinmarkTest, NtscRateAndSoundStayInH264) {
  std::vector<std::string> make = patternInput(64, 48, "30000/1001", "1");
  make.insert(make.end(), {"-f", "lavfi", "-i", "sine=f=440:d=1", "-c:v", "libx264", "-pix_fmt",
                           "yuv420p", "-c:a", "aac", "clip.mp4"});
  runFfmpeg(work_.path(), make);
  const ProcessResult result = run({"--video-codec", "avc1", "-o", "out", "clip.mp4"});
  ASSERT_TRUE(result.exitedWith(0)) << result.err;
  const fs::path output = work_ / "out/clip.mp4";
  // The rate must come back as the exact fraction; a rounded 29.97 would drift away from the sound
  // in a long clip.
  EXPECT_EQ(videoStreamEntry(output, "avg_frame_rate"), "30000/1001");
  // One second at 30000/1001 frames a second gives 30 frames, the last of them starting at about
  // 0.97 s.
  EXPECT_EQ(packetLines(output, "v", "pts_time", false).size(), 30u);
  // The CRC shows that the AAC packets were copied, although the video beside them was encoded
  // again.
  EXPECT_EQ(packetLines(output, "a", "pts_time,duration_time,size", true),
            packetLines(work_ / "clip.mp4", "a", "pts_time,duration_time,size", true));
}

// A DVD's navigation packets have no place in Matroska: the lossless
// output names the stream and writes nothing rather than drop it. MP4's own
// subtitles stay as they are in an MP4 output.
TEST_F(SkinmarkTest, StreamTheOutputCannotHoldIsNamedNotDropped) {
  std::vector<std::string> dvd = patternInput(64, 48, "25", "0.4");
  dvd.insert(dvd.end(), {"-c:v", "mpeg2video", "-f", "dvd", "clip.vob"});
  runFfmpeg(work_.path(), dvd);
  const ProcessResult refused = run({"-o", "out", "clip.vob"});
  EXPECT_TRUE(refused.exitedWith(1)) << refused.err;
  EXPECT_EQ(refused.err,
            "skinmark: error: clip.vob: its stream 0 (dvd_nav_packet) cannot be kept in a .mkv "
            "file\n");
  EXPECT_TRUE(filesBelow(work_ / "out").empty());

  std::ofstream(work_ / "subs.srt") << "1\n00:00:00,100 --> 00:00:00,900\nHello\n";
  std::vector<std::string> make = patternInput(64, 48, "25", "0.4");
  make.insert(make.end(), {"-i", "subs.srt", "-c:v", "libx264", "-c:s", "mov_text", "clip.mp4"});
  runFfmpeg(work_.path(), make);

  const ProcessResult kept = run({"--video-codec", "avc1", "-o", "out", "clip.mp4"});
  ASSERT_TRUE(kept.exitedWith(0)) << kept.err;
  EXPECT_EQ(packetLines(work_ / "out/clip.mp4", "s", "pts_time,size", true),
            packetLines(work_ / "clip.mp4", "s", "pts_time,size", true));
}

struct SubtitleCase {
  const char* name;
  const char* input;           // made from subs.srt with the codec below
  const char* inputCodec;      // ffmpeg's -c:s
  const char* videoCodec;      // skinmark's --video-codec
  const char* output;          // below out/
  const char* convertedCodec;  // the subtitle codec of the output
};

class SubtitleConversion : public SkinmarkTest, public ::testing::WithParamInterface<SubtitleCase> {
 protected:
  void SetUp() override {
    const SubtitleCase& c = GetParam();
    std::ofstream(work_ / "subs.srt") << "1\n00:00:00,100 --> 00:00:00,900\nHello <i>there</i>\n\n"
                                         "2\n00:00:01,040 --> 00:00:01,500\nAgain\nand again\n";
    std::vector<std::string> make = patternInput(64, 48, "25", "2");
    make.insert(make.end(),
                {"-i", "subs.srt", "-c:v", "libx264", "-c:s", c.inputCodec, "-metadata:s:s:0",
                 "language=jpn", "-metadata:s:s:0", "title=Dialogue", c.input});
    runFfmpeg(work_.path(), make);
  }
  // The cues as FFmpeg's command gives them in SubRip: text and times.
  std::string cues(const fs::path& file) {
    const fs::path text = work_ / "cues.srt";
    runFfmpeg(work_.path(), {"-i", file.string(), "-map", "0:s", "-f", "srt", text.string()});
    return readFile(text);
  }
  static std::string subtitleStreams(const fs::path& file) {
    return runFfprobe(file, {"-select_streams", "s", "-show_entries",
                             "stream=codec_name:stream_tags=language,title", "-of", "compact"});
  }
};

// A text subtitle stream the output container cannot hold is converted as
// FFmpeg converts it: the same cues at the same times, with the tags that
// FFmpeg's own conversion into that container keeps.
TEST_P(SubtitleConversion, FollowsTheContainerWithItsCuesAndTags) {
  const SubtitleCase& c = GetParam();
  const ProcessResult result = run({"--video-codec", c.videoCodec, "-o", "out", c.input});
  ASSERT_TRUE(result.exitedWith(0)) << result.err;
  EXPECT_EQ(result.err, "");
  const fs::path output = work_ / "out" / c.output;
  const fs::path reference = work_ / (std::string("reference") + output.extension().string());
  runFfmpeg(work_.path(), {"-i", c.input, "-map", "0", "-c:v", "copy", "-c:s", c.convertedCodec,
                           reference.string()});
  EXPECT_NE(subtitleStreams(output).find("codec_name=" + std::string(c.convertedCodec)),
            std::string::npos)
      << subtitleStreams(output);
  EXPECT_EQ(subtitleStreams(output), subtitleStreams(reference));
  EXPECT_NE(subtitleStreams(output).find("language=jpn"), std::string::npos);
  const std::string expected = cues(work_ / c.input);
  EXPECT_NE(expected.find("00:00:01,040 --> 00:00:01,500"), std::string::npos) << expected;
  EXPECT_NE(expected.find("and again"), std::string::npos) << expected;
  EXPECT_EQ(cues(output), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, SubtitleConversion,
                         ::testing::Values(SubtitleCase{"MovTextToMatroska", "clip.mp4", "mov_text",
                                                        "ffv1", "clip.mkv", "subrip"},
                                           SubtitleCase{"MovTextInQuickTimeToMatroska", "clip.mov",
                                                        "mov_text", "ffv1", "clip.mkv", "subrip"},
                                           SubtitleCase{"SubripToMp4", "clip.mkv", "srt", "avc1",
                                                        "clip.mp4", "mov_text"},
                                           SubtitleCase{"AssToMp4", "clip.mkv", "ass", "mp4v",
                                                        "clip.mp4", "mov_text"}),
                         [](const auto& param) { return std::string(param.param.name); });

// A Blu-ray's picture subtitles (PGS), written as a .sup file: a
// presentation segment of the frame's size and an end segment per cue.
void appendBigEndian(std::string& to, unsigned value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) to += static_cast<char>(value >> (8 * i) & 0xff);
}

void writePgsSubtitles(const fs::path& file, int width, int height) {
  std::string bytes;
  for (unsigned cue = 0; cue < 2; ++cue) {
    std::string composition;
    appendBigEndian(composition, static_cast<unsigned>(width), 2);
    appendBigEndian(composition, static_cast<unsigned>(height), 2);
    appendBigEndian(composition, 0x10, 1);    // 25 frames a second
    appendBigEndian(composition, cue, 2);     // composition number
    appendBigEndian(composition, 0x80, 1);    // an epoch starts
    appendBigEndian(composition, 0, 3);       // no palette update, palette 0, no objects
    const unsigned pts = 9000 + cue * 81000;  // 0.1 s, 1.0 s
    for (const auto& [type, data] : {std::pair<unsigned, std::string>{0x16, composition},
                                     std::pair<unsigned, std::string>{0x80, ""}}) {
      bytes += "PG";
      appendBigEndian(bytes, pts, 4);
      appendBigEndian(bytes, 0, 4);  // decoding time
      appendBigEndian(bytes, type, 1);
      appendBigEndian(bytes, static_cast<unsigned>(data.size()), 2);
      bytes += data;
    }
  }
  std::ofstream(file, std::ios::binary) << bytes;
}

// A DVD's picture subtitles, written as an MPEG program stream of two cues
// (at 0.1 s and 1.0 s), each a 2 x 2 picture shown for half a second.
void writeDvdSubtitles(const fs::path& file) {
  const std::string rle = "\x90\x90";  // each field's one line: two pixels of colour 1
  std::string control;
  appendBigEndian(control, 0, 2);                             // at once:
  appendBigEndian(control, 30, 2);                            // the next sequence's offset
  control += std::string("\x03\x32\x10\x04\xff\xf0", 6);      // colours, contrast
  control += std::string("\x05\x00\x00\x01\x00\x00\x01", 7);  // a 2 x 2 area
  control += std::string("\x06\x00\x04\x00\x05\x01\xff", 7);  // the fields' lines; shown
  appendBigEndian(control, 0x2c, 2);                          // 0.5 s later:
  appendBigEndian(control, 30, 2);                            // the last sequence
  control += "\x02\xff";                                      // hidden
  std::string unit;
  appendBigEndian(unit, static_cast<unsigned>(4 + rle.size() + control.size()), 2);
  appendBigEndian(unit, static_cast<unsigned>(4 + rle.size()), 2);
  unit += rle + control;
  std::string bytes;
  for (const unsigned pts : {9000u, 90000u}) {
    bytes += std::string("\0\0\x01\xba\x44\0\x04\0\x04\x01\x01\x89\xc3\xf8", 14);  // pack
    std::string header("\x81\x80\x05", 3);  // MPEG-2 PES header with a PTS
    header += static_cast<char>(0x21 | (pts >> 29 & 0x0e));
    appendBigEndian(header, (pts >> 14 & 0xfffe) | 1, 2);
    appendBigEndian(header, (pts << 1 & 0xfffe) | 1, 2);
    const std::string payload = "\x20" + unit;  // private stream 1, subpicture 0
    bytes += std::string("\0\0\x01\xbd", 4);
    appendBigEndian(bytes, static_cast<unsigned>(header.size() + payload.size()), 2);
    bytes += header + payload;
  }
  std::ofstream(file, std::ios::binary) << bytes;
}

// DVD subtitles, pictures too, fit MP4 as well as Matroska: copied.
TEST_F(SkinmarkTest, DvdSubtitlesAreCopiedIntoMp4) {
  writeDvdSubtitles(work_ / "subs.mpg");
  std::vector<std::string> make = patternInput(64, 48, "25", "1.2");
  make.insert(make.end(), {"-f", "mpeg", "-i", "subs.mpg", "-map", "0", "-map", "1", "-c:v", "ffv1",
                           "-c:s", "copy", "clip.mkv"});
  runFfmpeg(work_.path(), make);
  const std::vector<std::string> cues = packetLines(work_ / "clip.mkv", "s", "pts_time,size", true);
  ASSERT_EQ(cues.size(), 2u);
  ASSERT_EQ(videoStreamEntry(work_ / "clip.mkv", "codec_name"), "ffv1");
  const ProcessResult result = run({"--video-codec", "avc1", "-o", "out", "clip.mkv"});
  ASSERT_TRUE(result.exitedWith(0)) << result.err;
  EXPECT_EQ(runFfprobe(work_ / "out/clip.mp4", {"-select_streams", "s", "-show_entries",
                                                "stream=codec_name", "-of", "csv=p=0"}),
            "dvd_subtitle\n");
  // Both cues are stored, and read back as from FFmpeg's own copy into MP4
  // (which reads the last cue, stored with no length, as past the track's end).
  EXPECT_EQ(runFfprobe(work_ / "out/clip.mp4", {"-select_streams", "s", "-show_entries",
                                                "stream=nb_frames", "-of", "csv=p=0"}),
            "2\n");
  runFfmpeg(work_.path(), {"-i", "clip.mkv", "-map", "0:s", "-c", "copy", "copy.mp4"});
  EXPECT_EQ(packetLines(work_ / "out/clip.mp4", "s", "pts_time,size", true),
            packetLines(work_ / "copy.mp4", "s", "pts_time,size", true));
}

// Picture subtitles a container cannot hold are an error naming the stream
// and the way out; --no-subtitles leaves every subtitle stream out, and
// nothing else.
TEST_F(SkinmarkTest, PictureSubtitlesTheOutputCannotHoldAreNamedAndCanBeLeftOut) {
  writePgsSubtitles(work_ / "subs.sup", 64, 48);
  std::ofstream(work_ / "subs.srt") << "1\n00:00:00,100 --> 00:00:00,900\nHello\n";
  std::vector<std::string> make = patternInput(64, 48, "25", "1.2");
  make.insert(make.end(), {"-f",       "lavfi",  "-i",   "sine=d=1.2", "-i",   "subs.sup", "-i",
                           "subs.srt", "-map",   "0",    "-map",       "1",    "-map",     "2",
                           "-map",     "3",      "-c:v", "ffv1",       "-c:a", "flac",     "-c:s:0",
                           "copy",     "-c:s:1", "srt",  "clip.mkv"});
  runFfmpeg(work_.path(), make);
  const auto streams = [&](const fs::path& file) {
    return runFfprobe(file, {"-show_entries", "stream=codec_type,codec_name", "-of", "csv=p=0"});
  };
  ASSERT_EQ(streams(work_ / "clip.mkv"),
            "ffv1,video\nflac,audio\nhdmv_pgs_subtitle,subtitle\nsubrip,subtitle\n");

  const ProcessResult refused = run({"--video-codec", "avc1", "-o", "out", "clip.mkv"});
  EXPECT_TRUE(refused.exitedWith(1)) << refused.err;
  EXPECT_EQ(refused.err,
            "skinmark: error: clip.mkv: subtitle stream 2 (hdmv_pgs_subtitle) cannot be stored in "
            "MP4 (use --no-subtitles to drop subtitles)\n");
  EXPECT_TRUE(filesBelow(work_ / "out").empty());

  // Matroska holds them.
  ASSERT_TRUE(run({"-o", "kept", "clip.mkv"}).exitedWith(0));
  EXPECT_EQ(streams(work_ / "kept/clip.mkv"), streams(work_ / "clip.mkv"));
  EXPECT_EQ(packetLines(work_ / "kept/clip.mkv", "s:0", "pts,size", true),
            packetLines(work_ / "clip.mkv", "s:0", "pts,size", true));

  for (const char* codec : {"avc1", "ffv1"}) {
    const ProcessResult left =
        run({"--no-subtitles", "--video-codec", codec, "-o", "out", "clip.mkv"});
    ASSERT_TRUE(left.exitedWith(0)) << codec << left.err;
    EXPECT_EQ(left.err, "");
  }
  EXPECT_EQ(streams(work_ / "out/clip.mp4"), "h264,video\nflac,audio\n");
  EXPECT_EQ(streams(work_ / "out/clip.mkv"), "ffv1,video\nflac,audio\n");
  EXPECT_EQ(packetLines(work_ / "out/clip.mkv", "a", "pts,size", true),
            packetLines(work_ / "clip.mkv", "a", "pts,size", true));
  expectMarkedExactly(decodeFrames(work_ / "clip.mkv", 64, 48),
                      decodeFrames(work_ / "out/clip.mkv", 64, 48), false);
}

// A camera's timecode track goes along as the video's timecode: a tag in
// Matroska, a timecode track again in MP4.
TEST_F(SkinmarkTest, TimecodeTrackIsKept) {
  std::vector<std::string> make = patternInput(64, 48, "25", "0.4");
  make.insert(make.end(), {"-timecode", "01:00:00:00", "-c:v", "libx264", "clip.mov"});
  runFfmpeg(work_.path(), make);
  ASSERT_TRUE(run({"-o", "out", "clip.mov"}).exitedWith(0));
  // There is one line, so there is one stream: the separate timecode track is gone and its value
  // has become a tag of the video.
  EXPECT_EQ(
      runFfprobe(work_ / "out/clip.mkv",
                 {"-show_entries", "stream=codec_type:stream_tags=timecode", "-of", "csv=p=0"}),
      "video,01:00:00:00\n");
  ASSERT_TRUE(run({"--video-codec", "avc1", "-o", "out", "clip.mov"}).exitedWith(0));
  const std::string tracks = "stream=codec_type,codec_tag_string:stream_tags=timecode";
  // In MP4 the track is present again as a data stream tagged tmcd, and the video carries the same
  // value.
  EXPECT_EQ(runFfprobe(work_ / "out/clip.mp4", {"-show_entries", tracks, "-of", "csv=p=0"}),
            "video,avc1,01:00:00:00\ndata,tmcd,01:00:00:00\n");
}

// A codec and the file name expected for a rotated clip, whose extension shows the container that
// was chosen.
struct RotationCase {
  const char* name;
  const char* codec;
  const char* output;  // the file name the rotated clip is written as
};

class RotatedClip : public SkinmarkTest, public ::testing::WithParamInterface<RotationCase> {};

// Pixels are marked as stored and the display matrix goes along; for the
// lossless codec that takes QuickTime, since Matroska drops it.
TEST_P(RotatedClip, KeepsTheRotationAndMarksThePixelsAsStored) {
  const RotationCase& c = GetParam();
  std::vector<std::string> make = patternInput(64, 48, "25", "0.4");
  make.insert(make.end(), {"-c:v", "libx264", "-pix_fmt", "yuv444p", "plain.mp4"});
  runFfmpeg(work_.path(), make);
  // The rotation is added in a second run that copies the stream. The stored pixels stay those of
  // plain.mp4, and only the display information changes.
  runFfmpeg(work_.path(),
            {"-i", "plain.mp4", "-c", "copy", "-metadata:s:v:0", "rotate=90", "clip.mp4"});
  const ProcessResult result = run({"--json", "--video-codec", c.codec, "-o", "out", "clip.mp4"});
  ASSERT_TRUE(result.exitedWith(0)) << result.err;
  EXPECT_EQ(filesBelow(work_ / "out"), (std::set<std::string>{c.output}));
  const fs::path output = work_ / "out" / c.output;
  EXPECT_EQ(nlohmann::json::parse(result.out)["output"], "out/" + std::string(c.output));
  const std::string rotation = "stream_side_data=rotation";
  EXPECT_EQ(videoStreamEntry(output, "codec_name").empty(), false);
  EXPECT_EQ(runFfprobe(output, {"-show_entries", rotation, "-of", "csv=p=0"}),
            runFfprobe(work_ / "clip.mp4", {"-show_entries", rotation, "-of", "csv=p=0"}));
  // The comparison above would also hold if neither file had a rotation, so the angle has to be
  // found as well.
  EXPECT_NE(runFfprobe(output, {"-show_entries", rotation, "-of", "csv=p=0"}).find("90"),
            std::string::npos);
  // The width is still 64. Had the picture been turned upright, width and height would have
  // changed places.
  EXPECT_EQ(videoStreamEntry(output, "width"), "64");
  // Frames can match exactly only in the lossless output; for H.264 the checks end with size and
  // rotation.
  if (std::string(c.codec) == "ffv1") {
    expectMarkedExactly(decodeFrames(work_ / "clip.mp4", 64, 48), decodeFrames(output, 64, 48),
                        false);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RotatedClip,
                         ::testing::Values(RotationCase{"Lossless", "ffv1", "clip.mov"},
                                           RotationCase{"H264", "avc1", "clip.mp4"}),
                         [](const auto& param) { return std::string(param.param.name); });

// A clip, how it is encoded and how it is then damaged. The reason is empty where the exact text
// is left open, as for overwritten bytes.
struct DamageCase {
  const char* name;
  const char* input;
  std::vector<std::string> encoding;
  bool cut;            // cut inside frame 8; otherwise bytes of frame 6 overwritten
  const char* reason;  // all that follows "the video is damaged: "; empty: any
};

class DamagedClip : public SkinmarkTest, public ::testing::WithParamInterface<DamageCase> {
 protected:
  void SetUp() override {
    const DamageCase& c = GetParam();
    // 25 frames a second for 0.48 seconds make 12 frames, enough to have whole ones on both sides
    // of the damaged one.
    std::vector<std::string> make = patternInput(160, 120, "25", "0.48");
    make.insert(make.end(), c.encoding.begin(), c.encoding.end());
    make.push_back(c.input);
    runFfmpeg(work_.path(), make);
    const fs::path clip = work_ / c.input;
    // The frames are decoded while the clip is still intact, because they serve as the reference
    // after the damage.
    whole_ = decodeFrames(clip, 160, 120);
    ASSERT_EQ(whole_.size(), 12u);
    std::string bytes;
    {
      // The reader lives in a block of its own so that it is closed before the same file is
      // rewritten below.
      std::ifstream in(clip, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (c.cut) {
      // Index 7 is the eighth frame. The file ends 64 bytes after that packet's offset, which
      // leaves exactly seven complete frames.
      bytes.resize(static_cast<std::size_t>(videoPacketOffset(clip, 7) + 64));
    } else {
      // Index 5 is the sixth frame. Starting 200 bytes in keeps the damage away from the beginning
      // of the packet.
      const auto at = static_cast<std::size_t>(videoPacketOffset(clip, 5) + 200);
      // The formula gives a fixed run of changing bytes, 11, 48, 85 and so on, so the damage is
      // the same in each run.
      for (std::size_t i = 0; i < 64; ++i) bytes[at + i] = static_cast<char>(i * 37 + 11);
    }
    std::ofstream(clip, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::vector<cv::Mat> whole_;  // the frames before the damage
};

TEST_P(DamagedClip, IsAnErrorWithNoOutput) {
  const DamageCase& c = GetParam();
  const ProcessResult result = run({"-o", "out", c.input});
  EXPECT_TRUE(result.exitedWith(1)) << result.exitCode << result.err;
  const std::string prefix =
      "skinmark: error: " + std::string(c.input) + ": the video is damaged: " + c.reason;
  // The message must begin with this text; what follows is pinned down further on, for cases with
  // a known reason.
  EXPECT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
  // One line: nothing of FFmpeg's own log.
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  if (*c.reason != '\0') {
    EXPECT_EQ(result.err, prefix + "\n");
  }
  // Frames before the damage could be decoded, yet without --accept-damaged they must not end up
  // in a file.
  EXPECT_TRUE(filesBelow(work_ / "out").empty());
}

// The regions sidecar, written frame by frame beside the output, goes with
// it when the damage is met.
TEST_P(DamagedClip, LeavesNoRegionsSidecarEither) {
  const ProcessResult result = run({"--regions", "-o", "out", GetParam().input});
  EXPECT_TRUE(result.exitedWith(1)) << result.exitCode << result.err;
  EXPECT_TRUE(filesBelow(work_ / "out").empty());
}

TEST_P(DamagedClip, WithAcceptDamagedWritesWhatDecodesWithAWarning) {
  const DamageCase& c = GetParam();
  const ProcessResult result = run({"--json", "--accept-damaged", "-o", "out", c.input});
  ASSERT_TRUE(result.exitedWith(0)) << result.exitCode << result.err;
  const std::string prefix =
      "skinmark: warning: " + std::string(c.input) + ": the video is damaged: " + c.reason;
  EXPECT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
  const nlohmann::json line = nlohmann::json::parse(result.out);
  ASSERT_EQ(line["warnings"].size(), 1u) << result.out;
  // The JSON warning begins with the reason itself, without the program and file names that stand
  // before it on standard error.
  EXPECT_EQ(line["warnings"][0].get<std::string>().rfind("the video is damaged: ", 0), 0u);
  const std::vector<cv::Mat> marked = decodeFrames(work_ / "out/clip.mkv", 160, 120);
  // The reported count is that of the frames really written, not the number the clip had before
  // the damage.
  EXPECT_EQ(line["frames"], marked.size());
  if (c.cut) {
    // Frames 0 to 6 were complete before the cut, and they must come out exactly as from an
    // undamaged clip.
    const std::vector<cv::Mat> before(whole_.begin(), whole_.begin() + 7);
    expectMarkedExactly(before, marked, false);
  } else {
    // Overwriting touches one frame of 12, so at most one may be missing. The pictures are not
    // compared, since the damaged frame may decode to something else.
    EXPECT_GE(marked.size(), 11u);
  }
}

// Version 3 of FFV1 can store a checksum for each slice. With it the decoder notices overwritten
// bytes that might otherwise decode into wrong pixels without an error.
const std::vector<std::string> kFfv1Checked = {"-c:v",      "ffv1", "-level",   "3",
                                               "-slicecrc", "1",    "-pix_fmt", "bgr0"};

// The MP4 case needs both of its options. faststart puts the index at the front, where it survives
// the cut, and without B-frames the storage order is the display order, so the first seven packets
// are the first seven frames.
INSTANTIATE_TEST_SUITE_P(
    Table, DamagedClip,
    ::testing::Values(
        DamageCase{"CutAvi", "clip.avi", kFfv1Checked, true, "it ends after 7 frames"},
        DamageCase{"CutMatroska", "clip.mkv", kFfv1Checked, true, "it ends after 7 frames"},
        DamageCase{"CutMp4",
                   "clip.mp4",
                   {"-c:v", "libx264", "-x264-params", "bframes=0", "-movflags", "+faststart"},
                   true,
                   "it ends after 7 frames"},
        DamageCase{"CorruptFfv1", "clip.mkv", kFfv1Checked, false, ""},
        DamageCase{"CorruptH264", "clip.avi", {"-c:v", "libx264"}, false, ""}),
    [](const auto& param) { return std::string(param.param.name); });

enum class Cut { None, InsideLastFrame, At97Percent, At60Percent };

struct CutCase {
  const char* name;
  const char* input;
  std::vector<std::string> encoding;
  Cut cut;
};

class MatroskaCutShort : public SkinmarkTest, public ::testing::WithParamInterface<CutCase> {};

// A Matroska or WebM clip cut short is damaged however few frames it lost,
// even the last one alone (FFmpeg's demuxer only logs that the file ended
// prematurely); the same clip uncut is whole. The frames FFmpeg's command
// decodes from the cut file are the ones that count.
TEST_P(MatroskaCutShort, IsDamagedWhenCutAndWholeWhenNot) {
  const CutCase& c = GetParam();
  std::vector<std::string> make = patternInput(160, 120, "25", "1");
  make.insert(make.end(), c.encoding.begin(), c.encoding.end());
  make.push_back(c.input);
  runFfmpeg(work_.path(), make);
  const fs::path clip = work_ / c.input;
  const auto size = static_cast<long long>(fs::file_size(clip));
  long long keep = size;
  if (c.cut == Cut::InsideLastFrame) keep = videoPacketOffset(clip, 24) + 16;
  if (c.cut == Cut::At97Percent) keep = size * 97 / 100;
  if (c.cut == Cut::At60Percent) keep = size * 60 / 100;
  fs::resize_file(clip, static_cast<std::uintmax_t>(keep));
  const std::vector<cv::Mat> frames = decodeFrames(clip, 160, 120);

  const ProcessResult result = run({"-o", "out", c.input});
  if (c.cut == Cut::None) {
    ASSERT_EQ(frames.size(), 25u);
    ASSERT_TRUE(result.exitedWith(0)) << result.err;
    EXPECT_EQ(result.err, "");
    expectMarkedExactly(frames, decodeFrames(work_ / "out/clip.mkv", 160, 120), false);
    return;
  }
  ASSERT_LT(frames.size(), 25u);
  const std::string count = std::to_string(frames.size());
  const std::string reason = ": the video is damaged: it ends after " + count + " frames";
  EXPECT_TRUE(result.exitedWith(1)) << result.exitCode << result.err;
  EXPECT_EQ(result.err, "skinmark: error: " + std::string(c.input) + reason + "\n");
  EXPECT_TRUE(filesBelow(work_ / "out").empty());

  const ProcessResult accepted = run({"--accept-damaged", "-o", "out", c.input});
  ASSERT_TRUE(accepted.exitedWith(0)) << accepted.exitCode << accepted.err;
  EXPECT_EQ(accepted.err, "skinmark: warning: " + std::string(c.input) + reason + "; the " + count +
                              " frames that decode were written\n");
  expectMarkedExactly(frames, decodeFrames(work_ / "out/clip.mkv", 160, 120), false);
}

const std::vector<std::string> kVp8 = {"-c:v", "libvpx", "-b:v", "300k"};
const std::vector<std::string> kVp9 = {"-c:v", "libvpx-vp9", "-b:v",
                                       "300k", "-deadline",  "realtime"};

INSTANTIATE_TEST_SUITE_P(
    Table, MatroskaCutShort,
    ::testing::Values(CutCase{"Ffv1Whole", "clip.mkv", kFfv1Bgr0, Cut::None},
                      CutCase{"Ffv1InsideLastFrame", "clip.mkv", kFfv1Bgr0, Cut::InsideLastFrame},
                      CutCase{"Ffv1At97Percent", "clip.mkv", kFfv1Bgr0, Cut::At97Percent},
                      CutCase{"Ffv1At60Percent", "clip.mkv", kFfv1Bgr0, Cut::At60Percent},
                      CutCase{"Vp8Whole", "clip.webm", kVp8, Cut::None},
                      CutCase{"Vp8InsideLastFrame", "clip.webm", kVp8, Cut::InsideLastFrame},
                      CutCase{"Vp8At97Percent", "clip.webm", kVp8, Cut::At97Percent},
                      CutCase{"Vp8At60Percent", "clip.webm", kVp8, Cut::At60Percent},
                      CutCase{"Vp9Whole", "clip.webm", kVp9, Cut::None},
                      CutCase{"Vp9InsideLastFrame", "clip.webm", kVp9, Cut::InsideLastFrame},
                      CutCase{"Vp9At97Percent", "clip.webm", kVp9, Cut::At97Percent},
                      CutCase{"Vp9At60Percent", "clip.webm", kVp9, Cut::At60Percent}),
    [](const auto& param) { return std::string(param.param.name); });

// Colour values a file may hold but FFmpeg has no name for (255 in each of
// Matroska's colour fields: matrix, range, transfer, primaries) are read as
// unspecified, as FFmpeg's command reads them.
TEST_F(SkinmarkTest, ColourValuesWithNoMeaningAreReadAsUnspecified) {
  std::vector<std::string> make = patternInput(64, 48, "25", "0.4");
  make.insert(make.end(),
              {"-c:v", "ffv1", "-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_primaries",
               "bt709", "-color_trc", "bt709", "-color_range", "tv", "clip.mkv"});
  runFfmpeg(work_.path(), make);
  const fs::path clip = work_ / "clip.mkv";
  std::string bytes;
  {
    std::ifstream in(clip, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Each element: its two-byte ID, a one-byte size (0x81), the value.
  for (const char* id : {"\x55\xB1\x81", "\x55\xB9\x81", "\x55\xBA\x81", "\x55\xBB\x81"}) {
    const std::size_t at = bytes.find(id, 0, 3);
    ASSERT_NE(at, std::string::npos) << std::hex << (static_cast<int>(id[1]) & 0xff);
    bytes[at + 3] = static_cast<char>(255);
  }
  std::ofstream(clip, std::ios::binary | std::ios::trunc) << bytes;
  ASSERT_EQ(videoStreamEntry(clip, "color_space"), "unknown");

  const ProcessResult result = run({"-o", "out", "clip.mkv"});
  ASSERT_TRUE(result.exitedWith(0)) << result.exitCode << result.err;
  EXPECT_EQ(result.err, "");
  expectMarkedExactly(decodeFrames(clip, 64, 48), decodeFrames(work_ / "out/clip.mkv", 64, 48),
                      false);
}

// A file name and content that pose as a video, written to disk just as they stand here.
struct HostileCase {
  const char* name;
  const char* file;
  const char* content;
};

class HostileVideo : public SkinmarkTest, public ::testing::WithParamInterface<HostileCase> {};

// Files in a video's clothing that would make FFmpeg open other files or
// URLs: refused, with nothing written.
TEST_P(HostileVideo, IsRefusedWithoutOpeningAnythingElse) {
  const HostileCase& c = GetParam();
  // A real clip lies beside the hostile file under the name that the playlists mention. Following
  // a playlist would succeed, so a refusal cannot be put down to a missing target.
  std::vector<std::string> make = patternInput(32, 24, "25", "0.2");
  make.insert(make.end(), {"-c:v", "ffv1", "real.mkv"});
  runFfmpeg(work_.path(), make);
  std::ofstream(work_ / c.file) << c.content;
  const ProcessResult result = run({"-o", "out", c.file});
  EXPECT_TRUE(result.exitedWith(1)) << result.exitCode << result.err;
  // The same message is expected for each kind of file, and nothing is said about the file that a
  // playlist names.
  EXPECT_EQ(result.err,
            "skinmark: error: " + std::string(c.file) + ": not a video this program can read\n");
  EXPECT_TRUE(filesBelow(work_ / "out").empty());
}

// The first two are playlists by content under a video's extension. The third is hostile by its
// name, which FFmpeg can read as a pattern for a numbered series of pictures.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileVideo,
    ::testing::Values(
        HostileCase{"ConcatPlaylist", "list.mkv", "ffconcat version 1.0\nfile real.mkv\n"},
        HostileCase{"HlsPlaylist", "list.mp4",
                    "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nreal.mkv\n#EXT-X-ENDLIST\n"},
        HostileCase{"ImageSequencePattern", "frame%03d.mkv", "not a clip"}),
    [](const auto& param) { return std::string(param.param.name); });

struct UnreadableCase {
  const char* name;
  const char* file;
  std::vector<std::string> make;  // ffmpeg's arguments; none: the file is `content`
  std::string content;
  int keepPercent;      // how much of the made file is kept
  const char* message;  // all that follows "FILE: "
};

class UnreadableClip : public SkinmarkTest, public ::testing::WithParamInterface<UnreadableCase> {};

// A file in a video container that cannot be marked says why: no video
// stream in it, or a clip cut before its index; a file that is no video at
// all, even one that starts as an MP4 does, says so.
TEST_P(UnreadableClip, SaysWhyWithNoOutput) {
  const UnreadableCase& c = GetParam();
  const fs::path file = work_ / c.file;
  if (c.make.empty()) {
    std::ofstream(file, std::ios::binary) << c.content;
  } else {
    std::vector<std::string> make = c.make;
    make.push_back(c.file);
    runFfmpeg(work_.path(), make);
  }
  fs::resize_file(file, fs::file_size(file) * static_cast<unsigned>(c.keepPercent) / 100);
  // Nothing decodes, so accepting damage changes nothing.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-o", "out", c.file},
        std::vector<std::string>{"--accept-damaged", "-o", "out", c.file}}) {
    const ProcessResult result = run(args);
    EXPECT_TRUE(result.exitedWith(1)) << args[0] << result.exitCode << result.err;
    EXPECT_EQ(result.err, "skinmark: error: " + std::string(c.file) + ": " + c.message + "\n")
        << args[0];
    EXPECT_TRUE(filesBelow(work_ / "out").empty());
  }
}

const std::vector<std::string> kSine = {"-f", "lavfi", "-i", "sine=d=0.5"};

std::vector<std::string> withCodec(const std::vector<std::string>& input,
                                   const std::vector<std::string>& codec) {
  std::vector<std::string> args = input;
  args.insert(args.end(), codec.begin(), codec.end());
  return args;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnreadableClip,
    ::testing::Values(
        UnreadableCase{"AacAloneInMp4", "sound.mp4", withCodec(kSine, {"-c:a", "aac"}), "", 100,
                       "the file has no video stream"},
        UnreadableCase{"FlacAloneInMatroska", "sound.mkv", withCodec(kSine, {"-c:a", "flac"}), "",
                       100, "the file has no video stream"},
        UnreadableCase{"OpusAloneInWebm", "sound.webm", withCodec(kSine, {"-c:a", "libopus"}), "",
                       100, "the file has no video stream"},
        UnreadableCase{"Mp4CutBeforeItsIndex", "clip.mp4",
                       withCodec(patternInput(160, 120, "25", "0.48"), {"-c:v", "libx264"}), "", 50,
                       "the video is damaged: it ends before its index (the MP4 moov box)"},
        UnreadableCase{"TextNamedMp4",
                       "text.mp4",
                       {},
                       "not a clip at all\n",
                       100,
                       "not a video this program can read"},
        UnreadableCase{"Mp4TypeBoxAlone",
                       "ftyp.mp4",
                       {},
                       std::string("\0\0\0\x14"
                                   "ftypisom\0\0\0\0isom",
                                   20),
                       100,
                       "not a video this program can read"}),
    [](const auto& param) { return std::string(param.param.name); });

struct ContainerCase {
  const char* name;
  const char* file;
  std::vector<std::string> make;  // ffmpeg's arguments, the file's name after them
  const char* container;          // the container named in the error; null: marked
};

class UnsupportedContainer : public SkinmarkTest,
                             public ::testing::WithParamInterface<ContainerCase> {};

// A file named as a video container that is not read is refused as such,
// and claims no output: the picture beside it whose output has the same
// name is marked. The name only counts for a file that is neither a picture
// nor a clip that is read.
TEST_P(UnsupportedContainer, IsNamedAndClaimsNoOutput) {
  const ContainerCase& c = GetParam();
  runFfmpeg(work_.path(),
            {"-f", "lavfi", "-i", "color=c=0xE0AC69:s=16x8", "-frames:v", "1", "a.png"});
  std::vector<std::string> make = c.make;
  make.push_back(c.file);
  runFfmpeg(work_.path(), make);
  const ProcessResult result = run({"-o", "out", c.file, "a.png"});
  EXPECT_TRUE(fs::exists(work_ / "out/a.png")) << result.err;
  if (c.container == nullptr) {
    EXPECT_TRUE(result.exitedWith(0)) << result.exitCode << result.err;
    EXPECT_EQ(result.err, "");
    return;
  }
  EXPECT_TRUE(result.exitedWith(1)) << result.exitCode << result.err;
  EXPECT_EQ(result.err, "skinmark: error: " + std::string(c.file) + ": " + c.container +
                            " is not a supported video container (only Matroska, WebM, AVI, MP4, "
                            "QuickTime, MPEG-TS or MPEG-PS)\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnsupportedContainer,
    ::testing::Values(
        ContainerCase{"Flv", "a.flv", withCodec(patternInput(32, 24, "25", "0.2"), {}), "FLV"},
        ContainerCase{"Wmv", "a.wmv", withCodec(patternInput(32, 24, "25", "0.2"), {}),
                      "ASF (WMV)"},
        ContainerCase{"Ogg", "a.ogv", withCodec(patternInput(32, 24, "25", "0.2"), {}), "Ogg"},
        // MPEG program streams are read.
        ContainerCase{"Mpeg", "a.mpg", withCodec(patternInput(32, 24, "25", "0.2"), {}), nullptr},
        // An MP4 by its content, whatever its name: read.
        ContainerCase{"Mp4NamedFlv", "b.flv",
                      withCodec(patternInput(32, 24, "25", "0.2"), {"-f", "mp4"}), nullptr},
        // A picture by its content: read.
        ContainerCase{
            "PngNamedFlv",
            "b.flv",
            {"-f", "lavfi", "-i", "color=s=8x8", "-frames:v", "1", "-f", "image2", "-c:v", "png"},
            nullptr}),
    [](const auto& param) { return std::string(param.param.name); });

struct MpegCase {
  const char* name;
  const char* file;
  std::vector<std::string> encoding;  // video and sound codecs
};

class MpegStream : public SkinmarkTest, public ::testing::WithParamInterface<MpegCase> {
 protected:
  void SetUp() override {
    const MpegCase& c = GetParam();
    std::vector<std::string> make = patternInput(96, 64, "25", "1");
    make.insert(make.end(), {"-f", "lavfi", "-i", "sine=f=440:d=1"});
    make.insert(make.end(), c.encoding.begin(), c.encoding.end());
    make.push_back(c.file);
    runFfmpeg(work_.path(), make);
  }
  // Frame times as FFmpeg's decoder gives them, in seconds.
  static std::vector<std::string> frameTimes(const fs::path& file) {
    std::istringstream out(
        runFfprobe(file, {"-select_streams", "v:0", "-show_entries",
                          "frame=best_effort_timestamp_time", "-of", "csv=p=0"}));
    std::vector<std::string> times;
    for (std::string line; std::getline(out, line);) {
      if (!line.empty()) times.push_back(line.substr(0, line.find(',')));
    }
    return times;
  }
  // The output has each frame at the input's time; a frame the input gives
  // none (the last of a program stream, say) takes one after the others.
  static void expectSameTimes(const fs::path& output, const std::vector<std::string>& input) {
    const std::vector<std::string> times = frameTimes(output);
    ASSERT_EQ(times.size(), input.size()) << output;
    for (std::size_t i = 0; i < input.size(); ++i) {
      ASSERT_NE(times[i], "N/A") << output << " frame " << i;
      if (input[i] != "N/A") {
        EXPECT_EQ(times[i], input[i]) << output << " frame " << i;
      }
      if (i > 0) {
        EXPECT_GT(std::stod(times[i]), std::stod(times[i - 1])) << output;
      }
    }
  }
  static std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }
  static std::string audioCodec(const fs::path& file) {
    return firstLine(runFfprobe(
        file, {"-select_streams", "a", "-show_entries", "stream=codec_name", "-of", "csv=p=0"}));
  }
};

// Transport and program streams: every frame marked exactly, at the time it
// had (their clocks start well after 0, in 90 kHz ticks), all of them as
// ffprobe counts them, B-frames included, and the sound kept packet for
// packet, in the usual output of each codec.
TEST_P(MpegStream, IsMarkedExactlyWithItsTimesAndSound) {
  const MpegCase& c = GetParam();
  const fs::path input = work_ / c.file;
  std::string frames =
      runFfprobe(input, {"-count_frames", "-select_streams", "v:0", "-show_entries",
                         "stream=nb_read_frames", "-of", "default=noprint_wrappers=1:nokey=1"});
  frames.erase(frames.find_first_of(",\n"));
  const ProcessResult result = run({"--json", "-o", "out", c.file});
  ASSERT_TRUE(result.exitedWith(0)) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(std::to_string(nlohmann::json::parse(result.out)["frames"].get<int>()), frames);
  EXPECT_EQ(filesBelow(work_ / "out"), (std::set<std::string>{"clip.mkv"}));
  const std::vector<cv::Mat> decoded = decodeFrames(input, 96, 64);
  EXPECT_EQ(std::to_string(decoded.size()), frames);
  expectMarkedExactly(decoded, decodeFrames(work_ / "out/clip.mkv", 96, 64), false);
  const std::vector<std::string> times = frameTimes(input);
  ASSERT_FALSE(times.empty());
  EXPECT_GT(std::stod(times.front()), 0.1);
  expectSameTimes(work_ / "out/clip.mkv", times);

  // The sound as FFmpeg's own stream copy into each container stores it
  // (MP4 names MPEG-1 Layer II sound as MP3).
  const std::size_t audioPackets = packetLines(input, "a", "size", false).size();
  EXPECT_GT(audioPackets, 10u);
  const auto expectSound = [&](const fs::path& output) {
    const std::string copy = "copy" + output.extension().string();
    runFfmpeg(work_.path(), {"-i", c.file, "-map", "0:a", "-c", "copy", copy});
    EXPECT_EQ(audioCodec(output), audioCodec(work_ / copy)) << output;
    EXPECT_EQ(packetLines(output, "a", "size", false).size(), audioPackets) << output;
  };
  expectSound(work_ / "out/clip.mkv");
  for (const char* codec : {"avc1", "mp4v"}) {
    const std::string folder = std::string("out-") + codec;
    ASSERT_TRUE(run({"--video-codec", codec, "-o", folder, c.file}).exitedWith(0)) << codec;
    EXPECT_EQ(filesBelow(work_ / folder), (std::set<std::string>{"clip.mp4"})) << codec;
    expectSound(work_ / folder / "clip.mp4");
    expectSameTimes(work_ / folder / "clip.mp4", times);
  }
}

// A transport or program stream cut inside one of its packets is damaged
// (FFmpeg's demuxers drop the cut part silently); the frames FFmpeg decodes
// from it are counted.
TEST_P(MpegStream, CutShortIsDamaged) {
  const MpegCase& c = GetParam();
  const fs::path input = work_ / c.file;
  const auto size = static_cast<std::uintmax_t>(fs::file_size(input));
  for (const std::uintmax_t keep :
       {size * 37 / 100 + 7, size * 77 / 100 + 7, size * 99 / 100 + 7}) {
    fs::copy_file(input, work_ / "whole", fs::copy_options::overwrite_existing);
    fs::resize_file(input, keep);
    const std::string count = std::to_string(decodeFrames(input, 96, 64).size());
    const ProcessResult result = run({"-o", "out", c.file});
    ASSERT_NE(keep % 188, 0u);
    ASSERT_NE(keep % 192, 0u);
    EXPECT_TRUE(result.exitedWith(1)) << keep << ": " << result.err;
    EXPECT_EQ(result.err, "skinmark: error: " + std::string(c.file) +
                              ": the video is damaged: it ends after " + count + " frames\n")
        << keep;
    EXPECT_TRUE(filesBelow(work_ / "out").empty());
    fs::rename(work_ / "whole", input);
  }
}

const std::vector<std::string> kMpeg2Mp2 = {"-c:v", "mpeg2video", "-c:a", "mp2"};

INSTANTIATE_TEST_SUITE_P(
    Table, MpegStream,
    ::testing::Values(MpegCase{"Mpeg2InProgramStream", "clip.mpg", kMpeg2Mp2},
                      MpegCase{"Mpeg2InTransportStream", "clip.ts", kMpeg2Mp2},
                      MpegCase{"H264AacInTransportStream",
                               "clip.ts",
                               {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
                      MpegCase{"H264Mp2InM2ts",
                               "clip.m2ts",
                               {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "mp2"}}),
    [](const auto& param) { return std::string(param.param.name); });

// Folders give up their MPEG streams by extension; DVD video, whose
// navigation packets cannot be kept, is not looked for.
TEST_F(SkinmarkTest, FoldersGiveUpMpegStreams) {
  fs::create_directory(work_ / "in");
  for (const char* name : {"a.ts", "b.m2ts", "c.mts", "d.mpg", "e.mpeg", "f.vob"}) {
    std::vector<std::string> make = patternInput(32, 24, "25", "0.2");
    make.insert(make.end(),
                {"-c:v", "mpeg2video", "-f", std::string(name).back() == 's' ? "mpegts" : "mpeg",
                 (fs::path("in") / name).string()});
    runFfmpeg(work_.path(), make);
  }
  const ProcessResult result = run({"-o", "out", "in"});
  ASSERT_TRUE(result.exitedWith(0)) << result.err;
  EXPECT_EQ(filesBelow(work_ / "out"),
            (std::set<std::string>{"a.mkv", "b.mkv", "c.mkv", "d.mkv", "e.mkv"}));
}

// A colon in the name is part of the file's name, not a protocol.
TEST_F(SkinmarkTest, ClipWithAColonInItsNameIsRead) {
  std::vector<std::string> make = patternInput(32, 24, "25", "0.2");
  // The file: prefix is for ffmpeg, which would otherwise take the "a" before the colon for a
  // protocol. The file on disk is called a:b.mkv.
  make.insert(make.end(), {"-c:v", "ffv1", "-pix_fmt", "bgr0", "file:a:b.mkv"});
  runFfmpeg(work_.path(), make);
  // The program gets the bare name without a prefix, as a user would type it.
  const ProcessResult result = run({"-o", "out", "a:b.mkv"});
  ASSERT_TRUE(result.exitedWith(0)) << result.err;
  expectMarkedExactly(decodeFrames(work_ / "a:b.mkv", 32, 24),
                      decodeFrames(work_ / "out/a:b.mkv", 32, 24), false);
}

}  // namespace
}  // namespace skinmark::test
