#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "ffmpeg_common.h"
#include "modules/video_backend.h"

namespace skinmark::video {

// Decodes the one video stream of a clip to BGR frames and, when asked,
// keeps the other streams' packets in reading order for a writer.
class FfmpegReader : public modules::VideoReader {
 public:
  Status open(const std::string& path, const modules::VideoReadSettings& settings);

  Status read(cv::Mat& frame, bool& end) override;
  const std::string& damage() const override { return damage_; }

  AVFormatContext* input() const { return input_.get(); }
  int videoIndex() const { return videoIndex_; }
  // The timing of the frame read() returned last, in the video stream's
  // time base.
  std::int64_t lastPts() const { return lastPts_; }
  std::int64_t lastDuration() const { return lastDuration_; }
  // The other streams' packets read so far, oldest first, in their input
  // streams' time bases; the caller takes them.
  std::deque<PacketPtr>& otherPackets() { return otherPackets_; }

 private:
  // Next decoded frame into frame_; false at the end of the stream.
  bool decodeNext();
  void noteDamage(const std::string& reason);
  void checkLength();
  Status convert(cv::Mat& out);

  std::string path_;
  LogSink demuxerLog_;
  LogSink decoderLog_;
  InputPtr input_;
  CodecPtr decoder_;
  FramePtr frame_{av_frame_alloc()};
  PacketPtr packet_{av_packet_alloc()};
  ScalerPtr scaler_;
  int videoIndex_ = -1;
  bool keepOtherStreams_ = false;
  bool draining_ = false;
  bool ended_ = false;
  bool truncated_ = false;  // the file ends inside a packet
  std::uint64_t framesRead_ = 0;
  std::uint64_t packetsSent_ = 0;
  std::uint64_t emptyPackets_ = 0;  // video packets with no picture
  std::int64_t lastPts_ = AV_NOPTS_VALUE;
  std::int64_t lastDuration_ = 0;
  std::int64_t frameDuration_ = 0;  // one frame at the declared rate, in the stream's time base
  std::string damage_;
  std::deque<PacketPtr> otherPackets_;
};

}  // namespace skinmark::video
