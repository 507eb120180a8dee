#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "io/video_backend.h"
#include "video/ffmpeg_reader.h"

namespace skinmark::video {

// Encodes the frames a reader's clip gave, with their timestamps, and
// copies that clip's other streams into the same file.
class FfmpegWriter : public io::VideoWriter {
 public:
  explicit FfmpegWriter(FfmpegReader& source) : source_(source) {}
  ~FfmpegWriter() override;

  Status open(const std::string& path, const io::VideoWriteSettings& settings);
  Status write(const cv::Mat& frame) override;
  Status finish() override;

 private:
  Status openEncoder(const io::VideoWriteSettings& settings);
  Status addOtherStreams(const std::string& container);
  Status writeOtherPackets();
  Status writePackets();
  Status writePacket(AVPacket* packet, const char* what);

  FfmpegReader& source_;
  AVFormatContext* output_ = nullptr;
  CodecPtr encoder_;
  FramePtr frame_{av_frame_alloc()};
  PacketPtr packet_{av_packet_alloc()};
  ScalerPtr scaler_;
  AVStream* video_ = nullptr;
  AVRational inputTimeBase_{0, 1};
  bool mask_ = false;
  bool finished_ = false;
  // Output stream of each input stream, -1 for none.
  std::vector<int> streamMap_;
  // Frame durations by encoder timestamp, for encoders that leave a
  // packet's duration unset.
  std::map<std::int64_t, std::int64_t> durations_;
};

}  // namespace skinmark::video
