#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/marking.h"
#include "io/video_io.h"
#include "skinmark/regions.h"
#include "skinmark/rule.h"

namespace skinmark::batch {

// Lossy or lossless codec of video outputs, each with its container (io's
// table: io::videoCodecs()).
using VideoCodec = io::VideoCodec;

// What a batch run does with its inputs, whichever surface asked for it.
// Defaults here are the defaults every surface shows.
struct BatchSettings {
  std::vector<std::string> inputs;
  std::string outputDir = "skinmark-out";
  std::string format = "png";  // lower case, without the dot
  bool mask = false;
  int jobs = 1;  // files processed at once
  bool recursive = false;
  bool force = false;
  bool skipExisting = false;    // an existing output is left alone, and that is no error
  bool keepPaths = false;       // outputs keep each input's folder path under outputDir
  bool keepExtension = false;   // outputs keep the input's extension: a.bmp -> a.bmp.png
  bool toStdout = false;        // the one result goes to standard output, not to outputDir
  std::uint64_t maxPixels = 0;  // set from io::kDefaultMaxPixels by each surface
  bool acceptDamaged = false;   // write what a damaged input decodes to, with a warning
  bool noRotate = false;        // pictures as stored, EXIF orientation not applied
  bool strip = false;           // outputs without the input's ICC profile and EXIF
  int webpQuality = 101;        // above 100: lossless
  int webpEffort = 1;           // lossless WebP: cwebp's -z level, 0 fastest .. 9 smallest
  int jpegQuality = 95;
  VideoCodec videoCodec = VideoCodec::kFfv1;
  int videoQuality = 18;     // H.264's constant rate factor: 0 lossless .. 51 worst
  bool noSubtitles = false;  // videos' subtitle streams are left out
  bool regions = false;      // each result carries its skin regions (videos: a sidecar)
  int minRegionArea = 1;     // regions of fewer pixels are neither listed nor counted
  int maxRegions = -1;       // regions listed at most; negative: all
  Rule rule;                 // every picture, mask and frame is judged by it
  // Covering (mode other than kNone): the output is the input with its
  // skin regions' boxes covered, instead of the marked copy.
  io::CoverSettings cover;
};

// The name of a covering mode as options and results spell it ("blur");
// "" for kNone. coverModeNamed is its inverse (kNone for any other name).
const char* coverModeName(io::CoverMode mode);
io::CoverMode coverModeNamed(const std::string& name);

// The library's region options for `settings`.
RegionOptions regionOptionsOf(const BatchSettings& settings);

// Settings with every default, the pixel limit included.
BatchSettings defaultSettings();

// The output file extension (without a dot) for pictures and for videos.
std::string pictureExtension(const BatchSettings& settings);
std::string videoExtension(VideoCodec codec);
// cv::imwrite parameters for the chosen picture format.
std::vector<int> pictureWriteParams(const BatchSettings& settings);

// The cores this process may run on (its CPU affinity, as `taskset` or a
// container sets it), at least 1: the default job count and the batch's
// thread budget.
unsigned usableCores();

}  // namespace skinmark::batch
