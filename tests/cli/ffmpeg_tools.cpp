#include "cli/ffmpeg_tools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <opencv2/core.hpp>
#include <sstream>

#include "support/process.h"

namespace skinmark::test {

namespace fs = std::filesystem;

void runFfmpeg(const fs::path& folder, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.workDir = folder.string();
  const ProcessResult result = runProcess(argv, options);
  // A fatal assertion needs a function returning void, and it ends this function alone: the caller
  // carries on after a failure unless it checks for one.
  ASSERT_TRUE(result.exitedWith(0)) << "ffmpeg failed: " << result.err;
}

std::vector<std::string> unevenClipWithSoundAndSubtitles() {
  return {"-f",
          "lavfi",
          "-i",
          "testsrc2=s=96x64:r=25:d=1,format=rgb24,settb=1/1000,setpts='(40*N+3*N*N)/1000/TB'",
          "-f",
          "lavfi",
          "-i",
          "sine=f=440:d=2",
          "-i",
          "subs.srt",
          "-map",
          "0",
          "-map",
          "1",
          "-map",
          "2",
          "-fps_mode",
          "passthrough",
          "-c:v",
          "ffv1",
          "-pix_fmt",
          "bgr0",
          "-c:a",
          "flac",
          "-c:s",
          "subrip"};
}

std::string runFfprobe(const fs::path& file, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffprobe", "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(file.string());
  const ProcessResult result = runProcess(argv);
  EXPECT_TRUE(result.exitedWith(0)) << "ffprobe failed: " << result.err;
  return result.out;
}

std::string videoStreamEntry(const fs::path& file, const std::string& key) {
  std::string value = runFfprobe(file, {"-select_streams", "v:0", "-show_entries", "stream=" + key,
                                        "-of", "default=noprint_wrappers=1:nokey=1"});
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

std::vector<cv::Mat> decodeFrames(const fs::path& file, int width, int height, bool grey) {
  const fs::path raw = file.parent_path() / (file.filename().string() + ".frames.raw");
  // -noautorotate is an input option and has to stand before -i to take effect.
  runFfmpeg(file.parent_path(),
            {"-noautorotate", "-i", file.string(), "-map", "0:v:0", "-fps_mode", "passthrough",
             "-f", "rawvideo", "-pix_fmt", grey ? "gray" : "bgr24", raw.string()});
  std::ifstream in(raw, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(raw);
  const int type = grey ? CV_8UC1 : CV_8UC3;
  // A 64x48 BGR frame takes 64 * 48 * 3 = 9216 bytes, a grey one 3072.
  const std::size_t frameBytes = static_cast<std::size_t>(width) * height * (grey ? 1 : 3);
  std::vector<cv::Mat> frames;
  for (std::size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
    cv::Mat frame(height, width, type);
    // A newly allocated Mat has no gaps between its rows, so one copy fills it. It is made inside
    // the loop because copies of a Mat share their pixels.
    std::memcpy(frame.data, bytes.data() + at, frameBytes);
    frames.push_back(frame);
  }
  // The loop leaves an incomplete last frame out, so a remainder here reveals a wrong size or
  // pixel format.
  EXPECT_EQ(bytes.size() % frameBytes, 0u)
      << file << " does not hold " << width << "x" << height << " frames";
  return frames;
}

std::vector<std::string> packetLines(const fs::path& file, const std::string& selector,
                                     const std::string& entries, bool withData) {
  std::vector<std::string> args = {"-select_streams",
                                   selector,
                                   "-show_entries",
                                   "packet=" + entries + (withData ? ",data_hash" : ""),
                                   "-of",
                                   "csv=p=0"};
  if (withData) args.insert(args.begin(), {"-show_data_hash", "crc32"});
  std::istringstream out(runFfprobe(file, args));
  std::vector<std::string> lines;
  for (std::string line; std::getline(out, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

long long videoPacketOffset(const fs::path& file, int index) {
  const std::vector<std::string> lines = packetLines(file, "v:0", "pos", false);
  EXPECT_GT(lines.size(), static_cast<std::size_t>(index)) << file;
  if (lines.size() <= static_cast<std::size_t>(index)) return 0;
  return std::stoll(lines[static_cast<std::size_t>(index)]);
}

double meanDifference(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat difference;
  cv::absdiff(a, b, difference);
  const cv::Scalar mean = cv::mean(difference);
  // cv::mean leaves unused channels at 0, so summing all four works for grey and BGR alike:
  // channel means of 3, 6 and 9 give 18 / 3 = 6.
  return (mean[0] + mean[1] + mean[2] + mean[3]) / a.channels();
}

}  // namespace skinmark::test
