#include "io/formats.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <utility>

namespace skinmark::io {

const std::vector<std::string>& pictureExtensions() {
  // Entries must be lower case and dotless, or the exact comparison in kindByExtension never
  // matches them.
  static const std::vector<std::string> extensions = {
      "bmp", "dib", "jpg", "jpeg", "jpe", "png", "webp", "tif", "tiff", "pbm", "pgm",
      "ppm", "pnm", "pxm", "pfm",  "sr",  "ras", "hdr",  "pic", "exr",  "jp2"};
  return extensions;
}

const std::vector<std::string>& videoExtensions() {
  static const std::vector<std::string> extensions = {"mkv", "avi",  "mp4", "mov", "webm", "m4v",
                                                      "ts",  "m2ts", "mts", "mpg", "mpeg"};
  return extensions;
}

const char* unsupportedVideoContainer(const std::string& name) {
  // DVD video is an MPEG program stream, but one whose navigation packets
  // no other container can hold: such files are not looked for in folders.
  static constexpr std::pair<const char*, const char*> kContainers[] = {
      {"flv", "FLV"}, {"wmv", "ASF (WMV)"}, {"asf", "ASF"},       {"vob", "DVD video (VOB)"},
      {"ogv", "Ogg"}, {"rm", "RealMedia"},  {"rmvb", "RealMedia"}};
  const std::string extension = lowerExtension(name);
  for (const auto& [listed, container] : kContainers) {
    if (extension == listed) return container;
  }
  return nullptr;
}

const char* supportedVideoContainersText() {
  return "Matroska, WebM, AVI, MP4, QuickTime, MPEG-TS or MPEG-PS";
}

std::string lowerExtension(const std::string& name) {
  std::string text = std::filesystem::path(name).extension().string();
  // "clip.MP4" gives ".MP4", then "MP4"; "clip." gives "." and ends up empty, hence kUnknown.
  if (!text.empty()) text.erase(0, 1);
  // The unsigned char parameter keeps bytes above 127 from reaching tolower as negative values,
  // which is undefined.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

MediaKind kindByExtension(const std::string& name) {
  const std::string extension = lowerExtension(name);
  if (extension.empty()) return MediaKind::kUnknown;
  const auto listed = [&extension](const std::vector<std::string>& extensions) {
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
  };
  if (listed(pictureExtensions())) return MediaKind::kPicture;
  if (listed(videoExtensions())) return MediaKind::kVideo;
  return MediaKind::kUnknown;
}

}  // namespace skinmark::io
