#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace skinmark::cli {

// Lossy or lossless codec of video outputs, each with its container.
enum class VideoCodec { kFfv1, kMp4v, kAvc1 };

// Everything the command line sets. Defaults here are the defaults --help
// shows.
struct Options {
  std::vector<std::string> inputs;
  std::string outputDir = "skinmark-out";
  std::string format = "png";
  bool mask = false;
  bool json = false;
  int jobs = 0;  // 0: one per core
  bool recursive = false;
  bool force = false;
  bool skipExisting = false;   // an existing output is left alone, and that is no error
  bool keepPaths = false;      // outputs keep each input's folder path under outputDir
  bool keepExtension = false;  // outputs keep the input's extension: a.bmp -> a.bmp.png
  bool toStdout = false;       // the one result goes to standard output, not to outputDir
  bool quiet = false;
  std::uint64_t maxPixels = 0;  // set from io::kDefaultMaxPixels by parseCommandLine
  bool acceptDamaged = false;   // write what a damaged input decodes to, with a warning
  bool noRotate = false;        // pictures as stored, EXIF orientation not applied
  int webpQuality = 101;        // above 100: lossless
  int jpegQuality = 95;
  VideoCodec videoCodec = VideoCodec::kFfv1;
  int videoQuality = 18;  // H.264's constant rate factor: 0 lossless .. 51 worst
  std::string kernel;     // empty: the start-up choice (SKINMARK_KERNEL or the best)
};

// What the command line asks for. Text holds what the program prints: the
// help or version text (to stdout) or the usage error's description.
struct ParseResult {
  enum class Kind { kRun, kHelp, kVersion, kUsageError };
  Kind kind = Kind::kRun;
  std::string text;
};

ParseResult parseCommandLine(int argc, const char* const* argv, Options& options);

// The output file extension (without a dot) for pictures and for videos.
std::string pictureExtension(const Options& options);
std::string videoExtension(VideoCodec codec);
// cv::imwrite parameters for the chosen picture format.
std::vector<int> pictureWriteParams(const Options& options);

}  // namespace skinmark::cli
