#pragma once

#include <cstddef>
#include <cstdint>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "skinmark/status.h"

// Every picture format without a decoder of its own here (JPEG 2000,
// OpenEXR, Radiance HDR, PNM, PAM, PFM, Sun raster, BMPs that are not plain
// 24-bit) goes through OpenCV's imgcodecs. It lives in a module of its own
// (skinmark/skinmark_imgcodecs.so beside the io library), loaded the first
// time such a file is met: Debian's imgcodecs pulls in about 140 libraries
// (GDAL, GDCM, OpenEXR, ...) whose loading would otherwise cost every
// start-up about 120 ms. Nothing it calls prints: OpenCV's log and its
// messages on std::cerr are held back while it works, and what went wrong
// comes back as text.
namespace skinmark::modules {

// A decode's pixel limit, and what the decoder asked for when it went over.
struct DecodeLimit {
  std::uint64_t maxPixels = 0;
  bool refused = false;  // the decoder asked for more; nothing was allocated for it
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

class PictureCodecs {
 public:
  virtual ~PictureCodecs() = default;
  // cv::imread(path, IMREAD_COLOR), with IMREAD_IGNORE_ORIENTATION unless
  // `applyOrientation`, held to `limit` (see DecodePixelLimit). False, with
  // `why` set or `limit.refused`, when nothing decodes.
  virtual bool readFile(const std::string& path, bool applyOrientation, DecodeLimit& limit,
                        cv::Mat& image, std::string& why) = 0;
  // The same for bytes in memory (cv::imdecode). A format without a
  // memory reader goes through a temporary file of OpenCV's in
  // `temporaryFolder`, a private folder the caller has pointed
  // OPENCV_TEMP_PATH at; the call leaves that folder empty, whatever the
  // codec did.
  virtual bool decode(const unsigned char* data, std::size_t size, bool applyOrientation,
                      const std::string& temporaryFolder, DecodeLimit& limit, cv::Mat& image,
                      std::string& why) = 0;
  // cv::imencode(extension, image, bytes, params), with `temporaryFolder`
  // as for decode.
  virtual bool encode(const std::string& extension, const cv::Mat& image,
                      const std::vector<int>& params, const std::string& temporaryFolder,
                      std::vector<unsigned char>& bytes, std::string& why) = 0;
};

// The name the loader looks the module's entry point up by.
inline constexpr char kPictureCodecsEntry[] = "skinmarkPictureCodecs";

}  // namespace skinmark::modules

// The module's one entry point.
extern "C" skinmark::modules::PictureCodecs* skinmarkPictureCodecs();
