#include "batch/settings.h"

#include <opencv2/imgcodecs.hpp>  // the IMWRITE_ parameter names only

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

std::string pictureExtension(const BatchSettings& settings) { return settings.format; }

std::string videoExtension(VideoCodec codec) { return io::videoCodecEntry(codec).container; }

std::vector<int> pictureWriteParams(const BatchSettings& settings) {
  if (settings.format == "webp") return {cv::IMWRITE_WEBP_QUALITY, settings.webpQuality};
  if (settings.format == "jpg") return {cv::IMWRITE_JPEG_QUALITY, settings.jpegQuality};
  return {};
}

}  // namespace skinmark::batch
