#pragma once

#include <cstdint>
#include <memory>
#include <opencv2/core/mat.hpp>
#include <string>

#include "modules/video_codec.h"
#include "skinmark/status.h"

// Video reading and writing on FFmpeg's libraries (libavformat, libavcodec,
// libswscale). It lives in a module of its own (skinmark/skinmark_video.so
// beside the io library) that is loaded the first time a video is met, so
// that runs on pictures alone never pay for loading FFmpeg. The module holds
// no state of the program's; frames are cv::Mat of the shared opencv_core.
//
// A reader decodes one clip's video stream; a writer made from that reader
// re-encodes the frames handed to it and copies every other stream of the
// clip (audio, subtitles, data, attachments) packet by packet, with the
// container's and the streams' metadata and side data. Frames keep the
// timestamps they were read with.
namespace skinmark::modules {

struct VideoReadSettings {
  int threads = 0;                // decoder threads; 0: FFmpeg's choice
  std::uint64_t maxPixels = 0;    // the decoder refuses larger frames; 0: no limit
  bool keepOtherStreams = false;  // queue the other streams' packets for a writer
};

class VideoReader {
 public:
  virtual ~VideoReader() = default;
  // The next frame as CV_8UC3 (blue, green, red), or `end` set at the end of
  // the clip. Damage does not fail a read: it is recorded in damage() and
  // the frames that do decode keep coming.
  virtual Status read(cv::Mat& frame, bool& end) = 0;
  // Empty while the clip looks whole; otherwise why it does not, worded to
  // follow "the video is damaged: " ("it ends after 7 frames"). Whether the
  // clip ends early is known once read() has reported the end.
  virtual const std::string& damage() const = 0;

  int width = 0;  // as the container declares them
  int height = 0;
  std::uint64_t expectedFrames = 0;  // as the container declares (or implies) it; 0: unknown
  // The timestamp of the frame read() returned last, in seconds: its best
  // effort timestamp in the stream's time base, as ffprobe reports it
  // (best_effort_timestamp_time).
  double frameTime = 0;
  // The stream carries a display matrix (rotation), which Matroska cannot
  // store in this FFmpeg: such clips are written as QuickTime (.mov).
  bool rotated = false;
};

struct VideoWriteSettings {
  VideoCodec codec = VideoCodec::kFfv1;
  std::string container;     // the output's extension: "mkv", "mov" or "mp4"
  bool mask = false;         // grey frames, and none of the other streams
  bool noSubtitles = false;  // the clip's subtitle streams are left out
  int quality = 18;          // H.264: the constant rate factor (0 lossless .. 51)
  int threads = 0;           // encoder threads; 0: FFmpeg's choice
};

class VideoWriter {
 public:
  virtual ~VideoWriter() = default;
  // Encodes `frame` (CV_8UC3, or CV_8UC1 for a mask) with the timestamp of
  // the frame the source reader returned last, after writing the other
  // streams' packets read so far. Every write is checked.
  virtual Status write(const cv::Mat& frame) = 0;
  // Writes what is left (the other streams' last packets, the encoder's
  // delayed frames), the trailer and closes the file, checking each step.
  // Nothing may be written after.
  virtual Status finish() = 0;
};

class VideoBackend {
 public:
  virtual ~VideoBackend() = default;
  // Opens a local file in one of the accepted containers (Matroska/WebM,
  // AVI, MP4/QuickTime, MPEG-TS/PS) with exactly one video stream.
  virtual Status openReader(const std::string& path, const VideoReadSettings& settings,
                            std::unique_ptr<VideoReader>& reader) = 0;
  // Whether the output the settings describe can hold the clip's other
  // streams; a failure is the clip's, reported before any output is made.
  // `subtitleUnfit` tells a failure that leaving the subtitles out
  // (VideoWriteSettings::noSubtitles) would mend.
  virtual Status checkOutput(VideoReader& source, const VideoWriteSettings& settings,
                             bool& subtitleUnfit) = 0;
  // `source` must have been opened with keepOtherStreams unless the
  // settings ask for a mask, and must outlive the writer.
  virtual Status openWriter(VideoReader& source, const std::string& path,
                            const VideoWriteSettings& settings,
                            std::unique_ptr<VideoWriter>& writer) = 0;
  // The wording of system errors (errno values), set once by the loader.
  virtual void setSystemErrorText(std::string (*wording)(int)) = 0;
};

// The name the loader looks the module's entry point up by.
inline constexpr char kVideoBackendEntry[] = "skinmarkVideoBackend";

}  // namespace skinmark::modules

// The module's one entry point.
extern "C" skinmark::modules::VideoBackend* skinmarkVideoBackend();
