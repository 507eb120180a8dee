#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ffmpeg_reader.h"
#include "modules/video_backend.h"

namespace skinmark::video {

// Encodes the frames a reader's clip gave, with their timestamps, and
// copies that clip's other streams into the same file. Encoding and writing
// run on a thread of their own, a few frames behind the caller, so that
// decoding and marking the next frames overlap them; a failure there is
// reported by the next write() or by finish().
class FfmpegWriter : public modules::VideoWriter {
 public:
  explicit FfmpegWriter(FfmpegReader& source) : source_(source) {}
  ~FfmpegWriter() override;

  Status open(const std::string& path, const modules::VideoWriteSettings& settings);
  Status write(const cv::Mat& frame) override;
  Status finish() override;

 private:
  Status openEncoder(const modules::VideoWriteSettings& settings);
  Status addOtherStreams();
  // Opens the conversion of text subtitle stream `index` of the input to
  // `target`, for a container that cannot hold the stream as it is.
  Status openConverter(unsigned index, AVCodecID target);
  // Writes the cue of `packet` (in its input stream's time base) converted.
  Status writeConverted(AVPacket* packet);
  // What the encoding thread is handed for each frame.
  struct Job {
    std::deque<PacketPtr> otherPackets;  // to write before the frame
    cv::Mat frame;                       // empty for the last job
    std::int64_t pts = 0;                // in the input stream's time base
    std::int64_t duration = 0;
  };
  Status queue(Job job);
  void encodeJobs();
  Status encode(Job& job);
  Status writeOtherPackets(std::deque<PacketPtr>& packets);
  Status writePackets();
  Status writePacket(AVPacket* packet);
  void stopWorker();

  FfmpegReader& source_;
  AVFormatContext* output_ = nullptr;
  CodecPtr encoder_;
  FramePtr frame_{av_frame_alloc()};
  PacketPtr packet_{av_packet_alloc()};
  // Converters from BGR to the encoder's format, each for a band of rows
  // (one band, the whole frame, for formats with subsampled chroma); none
  // for lossless frames.
  struct Band {
    int top = 0;
    int rows = 0;
    ScalerPtr scaler;
  };
  std::vector<Band> bands_;
  AVStream* video_ = nullptr;
  AVRational inputTimeBase_{0, 1};
  bool mask_ = false;
  bool noSubtitles_ = false;
  // Text subtitles converted for the output container, by input stream;
  // none (no encoder) for streams copied as they are.
  struct SubtitleConverter {
    CodecPtr decoder;
    CodecPtr encoder;
  };
  std::vector<SubtitleConverter> converters_;
  std::vector<uint8_t> buffer_;  // an encoded cue
  bool finished_ = false;
  // Output stream of each input stream, -1 for none.
  std::vector<int> streamMap_;
  // What to add to each input stream's timestamps before writing them.
  std::vector<std::int64_t> delayShift_;
  // Frame durations by encoder timestamp, for encoders that leave a
  // packet's duration unset.
  std::map<std::int64_t, std::int64_t> durations_;

  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;              // guarded by mutex_
  std::vector<cv::Mat> spareFrames_;  // guarded by mutex_
  Status failure_;                    // guarded by mutex_; the worker's first failure
  bool abandoned_ = false;
};

// The muxer of files with the extension `container` ("mkv", "mov", "mp4").
const AVOutputFormat* outputFormat(const std::string& container);
// Whether the output container can hold every other stream of the clip (a
// failure names the first that it cannot; `subtitleUnfit`, when given, is
// set when that is a subtitle stream).
Status otherStreamsFit(const FfmpegReader& source, const modules::VideoWriteSettings& settings,
                       bool* subtitleUnfit = nullptr);

}  // namespace skinmark::video
