// The body of the skinmark_video module: thin wrappers over cv::VideoCapture
// and cv::VideoWriter with the FFmpeg backend.
#include <opencv2/videoio.hpp>

#include "io/video_backend.h"

namespace skinmark::io {
namespace {

// Turns OpenCV's exceptions into a false return, so callers see a broken file, a failed grab and
// the end of the clip alike.
class FfmpegReader : public VideoReader {
 public:
  // False when the file does not open as a video with a frame size.
  bool open(const std::string& path) {
    try {
      if (!capture_.open(path, cv::CAP_FFMPEG)) return false;
    } catch (const cv::Exception&) {
      return false;
    }
    // OpenCV gives properties as doubles, hence the casts. A missing size comes out as zero and
    // fails the check at the end of open.
    size = cv::Size(static_cast<int>(capture_.get(cv::CAP_PROP_FRAME_WIDTH)),
                    static_cast<int>(capture_.get(cv::CAP_PROP_FRAME_HEIGHT)));
    fps = capture_.get(cv::CAP_PROP_FPS);
    const double count = capture_.get(cv::CAP_PROP_FRAME_COUNT);
    // The range test comes before the cast because converting a NaN or a huge double to an integer
    // is undefined. A count of 250.0 becomes 250; -1, NaN or 1e12 becomes 0.
    frameCount = count > 0 && count < 1e12 ? static_cast<long long>(count) : 0;
    return size.width > 0 && size.height > 0;
  }

  bool grab() override {
    try {
      return capture_.grab();
    } catch (const cv::Exception&) {
      return false;
    }
  }

  bool read(cv::Mat& frame) override {
    try {
      // A read that reports success but leaves the matrix empty counts as no frame.
      return capture_.read(frame) && !frame.empty();
    } catch (const cv::Exception&) {
      return false;
    }
  }

 private:
  cv::VideoCapture capture_;
};

class FfmpegWriter : public VideoWriter {
 public:
  bool open(const std::string& path, int fourcc, double fps, cv::Size size, bool isColor) {
    try {
      return writer_.open(path, cv::CAP_FFMPEG, fourcc, fps, size, isColor);
    } catch (const cv::Exception&) {
      return false;
    }
  }
  void write(const cv::Mat& frame) override { writer_.write(frame); }
  // Releasing ends the file; frames must be written before this.
  void close() override { writer_.release(); }

 private:
  cv::VideoWriter writer_;
};

class FfmpegBackend : public VideoBackend {
 public:
  std::unique_ptr<VideoReader> openReader(const std::string& path) override {
    auto reader = std::make_unique<FfmpegReader>();
    // A reader that fails to open is dropped here, so a non-null result is open and has a positive
    // size.
    if (!reader->open(path)) return nullptr;
    return reader;
  }

  std::unique_ptr<VideoWriter> openWriter(const std::string& path, int fourcc, double fps,
                                          cv::Size size, bool isColor) override {
    auto writer = std::make_unique<FfmpegWriter>();
    // Null stands for any failure to open, whether OpenCV returned false or threw.
    if (!writer->open(path, fourcc, fps, size, isColor)) return nullptr;
    return writer;
  }
};

}  // namespace
}  // namespace skinmark::io

extern "C" skinmark::io::VideoBackend* skinmarkVideoBackend() {
  // One instance for the whole process, made on the first call; the pointer stays valid until the
  // statics are destroyed and is not the caller's to free.
  static skinmark::io::FfmpegBackend backend;
  return &backend;
}
