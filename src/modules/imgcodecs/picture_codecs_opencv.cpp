// The picture codec module: OpenCV's imgcodecs behind modules::PictureCodecs.
#include <filesystem>
#include <iostream>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "modules/bgr_picture.h"
#include "modules/decode_pixel_limit.h"
#include "modules/picture_codecs.h"

namespace skinmark::modules {
namespace {

// OpenCV logs decoder trouble and writes imread's failures to std::cerr
// itself. Both are held back while a call runs, and what was written is
// kept as the reason. The calls are serialised: the log level and cerr's
// buffer belong to the whole process.
class QuietOpenCv {
 public:
  explicit QuietOpenCv(std::mutex& lock) : hold_(lock) {
    level_ = cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    saved_ = std::cerr.rdbuf(caught_.rdbuf());
  }
  ~QuietOpenCv() {
    std::cerr.rdbuf(saved_);
    cv::utils::logging::setLogLevel(level_);
  }
  QuietOpenCv(const QuietOpenCv&) = delete;
  QuietOpenCv& operator=(const QuietOpenCv&) = delete;

  // The last line written, without OpenCV's source locations.
  std::string caught() const {
    std::string text = caught_.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    const std::size_t line = text.rfind('\n');
    if (line != std::string::npos) text.erase(0, line + 1);
    const std::size_t error = text.find("error: (");
    const std::size_t code = error == std::string::npos ? error : text.find(") ", error);
    if (code != std::string::npos) text.erase(0, code + 2);
    const std::size_t function = text.rfind(" in function '");
    if (function != std::string::npos) text.erase(function);
    return text;
  }

 private:
  std::lock_guard<std::mutex> hold_;
  cv::utils::logging::LogLevel level_;
  std::ostringstream caught_;
  std::streambuf* saved_;
};

// Empties a folder when it goes, the codec having thrown or not: imdecode
// and imencode leave their temporary file behind when a codec throws.
// Nothing OpenCV makes there is a folder.
class LeftEmpty {
 public:
  explicit LeftEmpty(const std::string& folder) : folder_(folder) {}
  ~LeftEmpty() {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> names;
    for (fs::directory_iterator it(fs::u8path(folder_), ec), end; !ec && it != end;
         it.increment(ec)) {
      names.push_back(it->path());
    }
    for (const fs::path& name : names) fs::remove(name, ec);
  }
  LeftEmpty(const LeftEmpty&) = delete;
  LeftEmpty& operator=(const LeftEmpty&) = delete;

 private:
  const std::string& folder_;
};

class OpenCvPictureCodecs : public PictureCodecs {
 public:
  bool readFile(const std::string& path, bool applyOrientation, DecodeLimit& limit, cv::Mat& image,
                std::string& why) override {
    return limited(
               limit, why, [&] { image = cv::imread(path, flags(applyOrientation)); }, image) &&
           asBgr(image, why);
  }

  bool decode(const unsigned char* data, std::size_t size, bool applyOrientation,
              const std::string& temporaryFolder, DecodeLimit& limit, cv::Mat& image,
              std::string& why) override {
    const cv::Mat bytes(1, static_cast<int>(size), CV_8UC1, const_cast<unsigned char*>(data));
    return limited(
               limit, why,
               [&] {
                 const LeftEmpty emptied(temporaryFolder);
                 image = cv::imdecode(bytes, flags(applyOrientation));
               },
               image) &&
           asBgr(image, why);
  }

  bool encode(const std::string& extension, const cv::Mat& image, const std::vector<int>& params,
              const std::string& temporaryFolder, std::vector<unsigned char>& bytes,
              std::string& why) override {
    bool encoded = false;
    cv::Mat unused(1, 1, CV_8UC1);
    run(
        why,
        [&] {
          const LeftEmpty emptied(temporaryFolder);
          encoded = cv::imencode(extension, image, bytes, params);
        },
        unused);
    if (!encoded && why.empty()) why = "the encoder failed";
    return encoded;
  }

 private:
  static int flags(bool applyOrientation) {
    return applyOrientation ? cv::IMREAD_COLOR : cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION;
  }

  // What a decoder gave as 8-bit BGR, as the callers are promised.
  static bool asBgr(cv::Mat& image, std::string& why) {
    if (makeBgr(image)) return true;
    why = "unsupported pixel type";
    image.release();
    return false;
  }

  // A decode held to the limit at the decoder's own allocations.
  template <typename Call>
  bool limited(DecodeLimit& limit, std::string& why, Call call, cv::Mat& result) {
    bool decoded = false;
    {
      const DecodePixelLimit held(limit.maxPixels);
      decoded = run(why, call, result);
      limit.refused = held.refused(limit.width, limit.height);
    }
    if (!limit.refused) return decoded;
    result.release();
    why.clear();
    return false;
  }

  template <typename Call>
  bool run(std::string& why, Call call, cv::Mat& result) {
    QuietOpenCv quiet(lock_);
    why.clear();
    try {
      call();
    } catch (const cv::Exception& e) {
      why = e.err;
      result.release();
      return false;
    } catch (const std::exception& e) {
      why = e.what();
      result.release();
      return false;
    }
    if (result.empty()) why = quiet.caught();
    return !result.empty();
  }

  std::mutex lock_;
};

}  // namespace
}  // namespace skinmark::modules

extern "C" skinmark::modules::PictureCodecs* skinmarkPictureCodecs() {
  static skinmark::modules::OpenCvPictureCodecs codecs;
  return &codecs;
}
