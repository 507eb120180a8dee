#include "batch/settings.h"

#include <opencv2/imgcodecs.hpp>  // the IMWRITE_ parameter names only
#include <utility>

#include "io/picture_io.h"

namespace skinmark::batch {

BatchSettings defaultSettings() {
  BatchSettings settings;
  settings.maxPixels = io::kDefaultMaxPixels;
  return settings;
}

RegionOptions regionOptionsOf(const BatchSettings& settings) {
  RegionOptions options;
  options.minArea = static_cast<std::uint64_t>(settings.minRegionArea);
  if (settings.maxRegions >= 0) options.maxRegions = static_cast<std::size_t>(settings.maxRegions);
  return options;
}

namespace {
const std::pair<io::CoverMode, const char*> kCoverModeNames[] = {
    {io::CoverMode::kBlur, "blur"},
    {io::CoverMode::kPixelate, "pixelate"},
    {io::CoverMode::kFill, "fill"}};
}  // namespace

const char* coverModeName(io::CoverMode mode) {
  for (const auto& [named, name] : kCoverModeNames) {
    if (named == mode) return name;
  }
  return "";
}

io::CoverMode coverModeNamed(const std::string& name) {
  for (const auto& [mode, named] : kCoverModeNames) {
    if (name == named) return mode;
  }
  return io::CoverMode::kNone;
}

std::string pictureExtension(const BatchSettings& settings) { return settings.format; }

std::string videoExtension(VideoCodec codec) { return io::videoCodecEntry(codec).container; }

std::vector<int> pictureWriteParams(const BatchSettings& settings) {
  if (settings.format == "webp") {
    return {cv::IMWRITE_WEBP_QUALITY, settings.webpQuality, io::kWriteWebpEffort,
            settings.webpEffort};
  }
  if (settings.format == "jpg") return {cv::IMWRITE_JPEG_QUALITY, settings.jpegQuality};
  return {};
}

}  // namespace skinmark::batch
