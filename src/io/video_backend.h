#pragma once

#include <memory>
#include <opencv2/core/mat.hpp>
#include <string>

#include "skinmark/status.h"

// Video reading and writing through OpenCV's FFmpeg backend. It lives in a
// module of its own (skinmark/skinmark_video.so beside the io library) that is loaded
// the first time a video is met: opencv_videoio pulls in the FFmpeg and
// GStreamer libraries, which would otherwise add about 80 ms to every
// start-up, pictures only or not. The module holds no state of its own;
// frames are cv::Mat of the shared opencv_core.
namespace skinmark::io {

class VideoReader {
 public:
  virtual ~VideoReader() = default;
  // The next frame as CV_8UC3 (blue, green, red); false at the end.
  virtual bool read(cv::Mat& frame) = 0;
  // Decodes the next frame without converting it; false at the end.
  virtual bool grab() = 0;
  cv::Size size;
  double fps = 0;
  long long frameCount = 0;  // as the container declares it; 0 when unknown
};

class VideoWriter {
 public:
  virtual ~VideoWriter() = default;
  // `frame` is CV_8UC3, or CV_8UC1 for a writer opened without colour.
  virtual void write(const cv::Mat& frame) = 0;
  // Finishes the file (trailer, index); nothing may be written after.
  virtual void close() = 0;
};

class VideoBackend {
 public:
  virtual ~VideoBackend() = default;
  // Null when the file does not open as a video with at least a frame size.
  virtual std::unique_ptr<VideoReader> openReader(const std::string& path) = 0;
  // Null when the encoder does not open (codec missing, size it refuses).
  virtual std::unique_ptr<VideoWriter> openWriter(const std::string& path, int fourcc, double fps,
                                                  cv::Size size, bool isColor) = 0;
};

// The module's backend, loaded once (thread-safe); fails when the module is
// missing or does not load.
Status videoBackend(VideoBackend*& backend);

}  // namespace skinmark::io

// The module's one entry point.
extern "C" skinmark::io::VideoBackend* skinmarkVideoBackend();
