#pragma once

#include <filesystem>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

// Clips made and taken apart with Debian's ffmpeg and ffprobe commands, so
// that the program's video path is checked against FFmpeg's own tools.
namespace skinmark::test {

// Runs `ffmpeg -v error -y ARGS...` in `folder`; a failure fails the test.
void runFfmpeg(const std::filesystem::path& folder, const std::vector<std::string>& args);
// ffmpeg arguments for a one-second 96x64 clip of 25 frames at uneven times
// (frame n at 40 n + 3 n^2 ms, in FFV1 as bgr0) with two seconds of FLAC
// sound and the subtitles of subs.srt in the working folder; the caller adds
// any more options and the output's name.
std::vector<std::string> unevenClipWithSoundAndSubtitles();
// ffprobe's standard output for `ARGS... FILE` (with -v error).
std::string runFfprobe(const std::filesystem::path& file, const std::vector<std::string>& args);
// One value of the first video stream, as `-show_entries stream=KEY` gives it.
std::string videoStreamEntry(const std::filesystem::path& file, const std::string& key);

// Every frame of the first video stream as stored (no rotation applied), in
// decoding order with no frame dropped or repeated, as BGR (or grey).
std::vector<cv::Mat> decodeFrames(const std::filesystem::path& file, int width, int height,
                                  bool grey = false);

// One CSV line per packet of the streams `selector` picks ("a", "s", "v"):
// the given packet entries, and a CRC of the payload when `withData`.
std::vector<std::string> packetLines(const std::filesystem::path& file, const std::string& selector,
                                     const std::string& entries, bool withData);

// The byte offset of the video packet numbered `index` (from 0) in the file.
long long videoPacketOffset(const std::filesystem::path& file, int index);

// The mean absolute difference of two same-sized pictures, per channel value.
double meanDifference(const cv::Mat& a, const cv::Mat& b);

}  // namespace skinmark::test
