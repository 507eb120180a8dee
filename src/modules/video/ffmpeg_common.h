#pragma once

#include <atomic>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

// What the module's parts share: owners for FFmpeg's objects, the wording of
// FFmpeg's errors, and the log that never reaches the terminal.
namespace skinmark::video {

struct FormatInputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecContextFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerFreer {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using InputPtr = std::unique_ptr<AVFormatContext, FormatInputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecContextFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFreer>;

// Errors FFmpeg's libraries log at error level while decoding one clip.
// The demuxer and decoder contexts point at it through their `opaque`
// field, which FFmpeg's frame threads copy into their own contexts, so
// messages are told apart between clips processed at the same time.
struct LogSink {
  std::atomic<int> errors{0};
};

// Routes FFmpeg's log away from stderr (once, thread-safe): errors of
// contexts with a LogSink are counted, everything else is dropped.
void installLogCallback();

// Lower-case words for an AVERROR: a system error through the wording set
// by the loader, FFmpeg's own text otherwise.
std::string errorText(int averror);
void setSystemErrorText(std::string (*wording)(int));

}  // namespace skinmark::video
