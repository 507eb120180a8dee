#include <algorithm>
#include <cstring>
#include <opencv2/core.hpp>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include "ffmpeg_writer.h"

namespace skinmark::video {
namespace {

// FFV1 slice counts, largest first, with the most slices the encoder puts
// side by side or one above the other for each.
struct SliceGrid {
  int count;
  int across;
};
constexpr SliceGrid kFfv1Slices[] = {{24, 6}, {16, 4}, {12, 4}, {9, 3}, {6, 3}, {4, 2}, {1, 1}};
// FFV1 accepts more slices than a small frame has rows or columns for, and
// then stores garbage: every slice gets at least this many pixels each way.
constexpr int kMinSliceSide = 16;
// Bands of frames converted for lossy encoders at once.
constexpr int kMaxBands = 8;
constexpr int kMinBandRows = 64;

Status writeFailure(int averror) { return Status::error(errorText(averror)); }

void copySideData(const AVStream* from, AVStream* to) {
  for (int i = 0; i < from->nb_side_data; ++i) {
    const AVPacketSideData& sd = from->side_data[i];
    if (uint8_t* copy = av_stream_new_side_data(to, sd.type, sd.size)) {
      std::memcpy(copy, sd.data, sd.size);
    }
  }
}

// BGR rows to blue, green, red, unused.
void packBgr0(const cv::Mat& bgr, AVFrame* out) {
  for (int y = 0; y < bgr.rows; ++y) {
    const uint8_t* from = bgr.ptr<uint8_t>(y);
    uint8_t* to = out->data[0] + static_cast<std::ptrdiff_t>(y) * out->linesize[0];
    for (int x = 0; x < bgr.cols; ++x, from += 3, to += 4) {
      to[0] = from[0];
      to[1] = from[1];
      to[2] = from[2];
      to[3] = 255;
    }
  }
}

// A QuickTime timecode track: FFmpeg cannot copy its packets, but the
// demuxer gives its start to the video stream as a "timecode" tag, which is
// copied with the stream's tags, and the MP4 and QuickTime muxers build the
// track anew from it (Matroska keeps the tag).
bool isTimecodeTrack(const AVFormatContext* input, int videoIndex, const AVStream* stream) {
  return stream->codecpar->codec_type == AVMEDIA_TYPE_DATA &&
         stream->codecpar->codec_id == AV_CODEC_ID_NONE &&
         stream->codecpar->codec_tag == MKTAG('t', 'm', 'c', 'd') &&
         av_dict_get(input->streams[videoIndex]->metadata, "timecode", nullptr, 0) != nullptr;
}

bool isSubtitle(const AVCodecParameters* p) { return p->codec_type == AVMEDIA_TYPE_SUBTITLE; }

bool fits(const AVOutputFormat* format, AVCodecID codec) {
  return avformat_query_codec(format, codec, FF_COMPLIANCE_NORMAL) != 0;
}

// The text subtitle codecs a text subtitle stream the output container
// cannot hold is converted to, as FFmpeg converts them: the first one the
// container holds.
constexpr AVCodecID kTextSubtitleTargets[] = {AV_CODEC_ID_SUBRIP, AV_CODEC_ID_MOV_TEXT};

// The codec a subtitle stream the container cannot hold is converted to;
// NONE when it is no text subtitle this FFmpeg can convert for it.
AVCodecID conversionTarget(const AVOutputFormat* format, const AVCodecParameters* p) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(p->codec_id);
  if (!isSubtitle(p) || descriptor == nullptr ||
      (descriptor->props & AV_CODEC_PROP_TEXT_SUB) == 0 ||
      avcodec_find_decoder(p->codec_id) == nullptr) {
    return AV_CODEC_ID_NONE;
  }
  for (const AVCodecID target : kTextSubtitleTargets) {
    if (avformat_query_codec(format, target, FF_COMPLIANCE_NORMAL) == 1 &&
        avcodec_find_encoder(target) != nullptr) {
      return target;
    }
  }
  return AV_CODEC_ID_NONE;
}

// The container as users know it, for messages.
std::string containerName(const std::string& extension) {
  if (extension == "mkv") return "Matroska";
  if (extension == "mp4") return "MP4";
  if (extension == "mov") return "QuickTime";
  return "a ." + extension + " file";
}

// The largest encoded subtitle: FFmpeg's command allows as much.
constexpr std::size_t kMaxSubtitleBytes = 1 << 20;

}  // namespace

FfmpegWriter::~FfmpegWriter() {
  if (worker_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      abandoned_ = true;
      jobs_.emplace_back();
      changed_.notify_all();
    }
    stopWorker();
  }
  if (output_ != nullptr) {
    if (output_->pb != nullptr) avio_closep(&output_->pb);
    avformat_free_context(output_);
  }
}

Status FfmpegWriter::openEncoder(const modules::VideoWriteSettings& settings) {
  const AVStream* in = source_.input()->streams[source_.videoIndex()];
  const char* name = "ffv1";
  AVPixelFormat format = settings.mask ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_BGR0;
  if (settings.codec == modules::VideoCodec::kAvc1) {
    name = "libx264";
    format = AV_PIX_FMT_YUV444P;
  } else if (settings.codec == modules::VideoCodec::kMp4v) {
    name = "mpeg4";
    format = AV_PIX_FMT_YUV420P;
  }
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (codec == nullptr) return Status::error(std::string("the ") + name + " encoder is missing");

  AVRational timeBase = in->time_base;
  // MPEG-4 Visual stores times in at most 16 bits of ticks a second.
  if (settings.codec == modules::VideoCodec::kMp4v && timeBase.den > 65535) timeBase = {1, 1000};
  // One encoder per attempt: FFV1 refuses slice counts that do not suit the
  // frame size, which only opening it tells.
  const SliceGrid* slices = kFfv1Slices;
  const SliceGrid* const slicesEnd = settings.codec == modules::VideoCodec::kFfv1
                                         ? kFfv1Slices + sizeof kFfv1Slices / sizeof *kFfv1Slices
                                         : kFfv1Slices + 1;
  const int shortSide = std::min(source_.width, source_.height);
  int opened = AVERROR(EINVAL);
  for (; slices != slicesEnd; ++slices) {
    const bool ffv1 = settings.codec == modules::VideoCodec::kFfv1;
    if (ffv1 && slices->count > 1 && slices->across * kMinSliceSide > shortSide) continue;
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) return Status::error(errorText(AVERROR(ENOMEM)));
    AVCodecContext* e = encoder_.get();
    e->width = source_.width;
    e->height = source_.height;
    e->pix_fmt = format;
    e->time_base = timeBase;
    e->framerate = in->avg_frame_rate;
    e->sample_aspect_ratio = in->codecpar->sample_aspect_ratio;
    e->thread_count = settings.threads;
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    if (settings.codec == modules::VideoCodec::kFfv1) {
      // Version 3: slices, which the encoder spreads over its threads, each
      // with a checksum so damage to the output can be found. FFmpeg 5.1's
      // version 3 stores garbage for frames one pixel wide or high, so
      // frames narrower than a slice side take version 1 (one slice, no
      // checksums), which stores every size.
      e->level = shortSide >= kMinSliceSide ? 3 : 1;
      e->gop_size = 1;
      e->thread_type = FF_THREAD_SLICE;
      if (e->level == 3) {
        av_dict_set_int(&options, "slices", slices->count, 0);
        av_dict_set_int(&options, "slicecrc", 1, 0);
      }
    } else {
      // Limited-range BT.601, tagged so that players convert back alike.
      e->colorspace = AVCOL_SPC_SMPTE170M;
      e->color_range = AVCOL_RANGE_MPEG;
      if (settings.codec == modules::VideoCodec::kAvc1) {
        av_dict_set_int(&options, "crf", settings.quality, 0);
        // Speed first: CRF keeps the quality whatever the preset; slower
        // presets only make smaller files.
        av_dict_set(&options, "preset", "superfast", 0);
      } else {
        e->flags |= AV_CODEC_FLAG_QSCALE;
        e->global_quality = FF_QP2LAMBDA * 3;
      }
    }
    opened = avcodec_open2(e, codec, &options);
    av_dict_free(&options);
    if (opened >= 0) break;
  }
  if (opened < 0) {
    return Status::error("the video encoder does not open for " + std::to_string(source_.width) +
                         " x " + std::to_string(source_.height) + " frames");
  }

  video_ = avformat_new_stream(output_, nullptr);
  if (video_ == nullptr) return Status::error(errorText(AVERROR(ENOMEM)));
  if (int r = avcodec_parameters_from_context(video_->codecpar, encoder_.get()); r < 0) {
    return Status::error(errorText(r));
  }
  video_->time_base = in->time_base;
  video_->avg_frame_rate = in->avg_frame_rate;
  video_->r_frame_rate = in->r_frame_rate;
  video_->sample_aspect_ratio = in->sample_aspect_ratio;
  video_->disposition = in->disposition;
  av_dict_copy(&video_->metadata, in->metadata, 0);
  copySideData(in, video_);

  frame_->format = format;
  frame_->width = source_.width;
  frame_->height = source_.height;
  if (int r = av_frame_get_buffer(frame_.get(), 0); r < 0) return Status::error(errorText(r));
  // Lossless frames are repacked by hand, byte for byte.
  if (!settings.mask && format != AV_PIX_FMT_BGR0) {
    // Without scaling or chroma subsampling each output row depends on its
    // input row alone, so 4:4:4 frames are converted in bands at once.
    const int bands =
        format == AV_PIX_FMT_YUV444P ? std::clamp(source_.height / kMinBandRows, 1, kMaxBands) : 1;
    const int rows = (source_.height + bands - 1) / bands;
    for (int top = 0; top < source_.height; top += rows) {
      Band band;
      band.top = top;
      band.rows = std::min(rows, source_.height - top);
      band.scaler.reset(sws_getContext(source_.width, band.rows, AV_PIX_FMT_BGR24, source_.width,
                                       band.rows, format, SWS_BICUBIC, nullptr, nullptr, nullptr));
      if (!band.scaler) return Status::error("the frames cannot be converted for the encoder");
      bands_.push_back(std::move(band));
    }
  }
  return {};
}

Status otherStreamsFit(const FfmpegReader& source, const modules::VideoWriteSettings& settings,
                       bool* subtitleUnfit) {
  if (settings.mask) return {};
  const AVOutputFormat* format = outputFormat(settings.container);
  if (format == nullptr)
    return Status::error("no ." + settings.container + " files can be written");
  const AVFormatContext* input = source.input();
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    if (static_cast<int>(i) == source.videoIndex() ||
        isTimecodeTrack(input, source.videoIndex(), input->streams[i])) {
      continue;
    }
    const AVCodecParameters* p = input->streams[i]->codecpar;
    // Attachments are not codecs to ask about; the muxer takes or refuses
    // them when the file is started.
    if ((isSubtitle(p) && settings.noSubtitles) || p->codec_type == AVMEDIA_TYPE_ATTACHMENT ||
        fits(format, p->codec_id)) {
      continue;
    }
    if (isSubtitle(p)) {
      if (conversionTarget(format, p) != AV_CODEC_ID_NONE) continue;
      if (subtitleUnfit != nullptr) *subtitleUnfit = true;
      return Status::error("subtitle stream " + std::to_string(i) + " (" +
                           avcodec_get_name(p->codec_id) + ") cannot be stored in " +
                           containerName(settings.container));
    }
    return Status::error("its stream " + std::to_string(i) + " (" + avcodec_get_name(p->codec_id) +
                         ") cannot be kept in a ." + settings.container + " file");
  }
  return {};
}

const AVOutputFormat* outputFormat(const std::string& container) {
  return av_guess_format(nullptr, ("x." + container).c_str(), nullptr);
}

Status FfmpegWriter::addOtherStreams() {
  AVFormatContext* input = source_.input();
  streamMap_.assign(input->nb_streams, -1);
  delayShift_.assign(input->nb_streams, 0);
  converters_.resize(input->nb_streams);
  streamMap_[source_.videoIndex()] = video_->index;
  if (mask_) return {};
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* in = input->streams[i];
    if (static_cast<int>(i) == source_.videoIndex() ||
        isTimecodeTrack(input, source_.videoIndex(), in)) {
      continue;
    }
    if (isSubtitle(in->codecpar) && noSubtitles_) continue;
    AVStream* out = avformat_new_stream(output_, nullptr);
    if (out == nullptr) return Status::error(errorText(AVERROR(ENOMEM)));
    const AVCodecID target =
        isSubtitle(in->codecpar) && !fits(output_->oformat, in->codecpar->codec_id)
            ? conversionTarget(output_->oformat, in->codecpar)
            : AV_CODEC_ID_NONE;
    if (target != AV_CODEC_ID_NONE) {
      if (Status s = openConverter(i, target); !s) return s;
      if (int r = avcodec_parameters_from_context(out->codecpar, converters_[i].encoder.get());
          r < 0) {
        return Status::error(errorText(r));
      }
    } else if (int r = avcodec_parameters_copy(out->codecpar, in->codecpar); r < 0) {
      return Status::error(errorText(r));
    }
    out->codecpar->codec_tag = 0;
    out->time_base = in->time_base;
    out->disposition = in->disposition;
    av_dict_copy(&out->metadata, in->metadata, 0);
    copySideData(in, out);
    streamMap_[i] = out->index;
    // FFmpeg's Matroska muxer stores a stream's codec delay (an Opus
    // track's pre-skip) and its demuxer takes it off every timestamp, but
    // the muxer does not add it back: it is added here, so the track does
    // not move earlier with each copy.
    const bool matroska = std::strcmp(output_->oformat->name, "matroska") == 0 ||
                          std::strcmp(output_->oformat->name, "webm") == 0;
    if (matroska && in->codecpar->initial_padding > 0 && in->codecpar->sample_rate > 0) {
      delayShift_[i] = av_rescale_q(in->codecpar->initial_padding, {1, in->codecpar->sample_rate},
                                    in->time_base);
    }
  }
  return {};
}

Status FfmpegWriter::openConverter(unsigned index, AVCodecID target) {
  const AVStream* in = source_.input()->streams[index];
  const auto failure = [&](int averror) {
    return Status::error("subtitle stream " + std::to_string(index) + " (" +
                         avcodec_get_name(in->codecpar->codec_id) + ") cannot be converted to " +
                         avcodec_get_name(target) + ": " + errorText(averror));
  };
  SubtitleConverter& c = converters_[index];
  const AVCodec* decoder = avcodec_find_decoder(in->codecpar->codec_id);
  const AVCodec* encoder = avcodec_find_encoder(target);
  c.decoder.reset(avcodec_alloc_context3(decoder));
  c.encoder.reset(avcodec_alloc_context3(encoder));
  if (!c.decoder || !c.encoder) return Status::error(errorText(AVERROR(ENOMEM)));
  if (int r = avcodec_parameters_to_context(c.decoder.get(), in->codecpar); r < 0)
    return failure(r);
  c.decoder->pkt_timebase = in->time_base;
  if (int r = avcodec_open2(c.decoder.get(), decoder, nullptr); r < 0) return failure(r);
  // The encoder takes the styles the decoder describes its cues with (an
  // ASS header), as FFmpeg's command hands them over.
  if (c.decoder->subtitle_header != nullptr && c.decoder->subtitle_header_size > 0) {
    const auto size = static_cast<std::size_t>(c.decoder->subtitle_header_size);
    c.encoder->subtitle_header = static_cast<uint8_t*>(av_mallocz(size + 1));
    if (c.encoder->subtitle_header == nullptr) return Status::error(errorText(AVERROR(ENOMEM)));
    std::memcpy(c.encoder->subtitle_header, c.decoder->subtitle_header, size);
    c.encoder->subtitle_header_size = c.decoder->subtitle_header_size;
  }
  c.encoder->time_base = in->time_base;
  c.encoder->width = in->codecpar->width;
  c.encoder->height = in->codecpar->height;
  if (output_->oformat->flags & AVFMT_GLOBALHEADER) c.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (int r = avcodec_open2(c.encoder.get(), encoder, nullptr); r < 0) return failure(r);
  return {};
}

Status FfmpegWriter::writeConverted(AVPacket* packet) {
  const int from = packet->stream_index;
  SubtitleConverter& c = converters_[static_cast<std::size_t>(from)];
  const AVStream* in = source_.input()->streams[from];
  const auto failure = [&](const std::string& what) {
    return Status::error("subtitle stream " + std::to_string(from) + " (" +
                         avcodec_get_name(in->codecpar->codec_id) + ") " + what);
  };
  AVSubtitle subtitle{};
  int got = 0;
  if (int r = avcodec_decode_subtitle2(c.decoder.get(), &subtitle, &got, packet); r < 0) {
    return failure("does not decode: " + errorText(r));
  }
  if (got == 0) return {};
  struct Freer {
    AVSubtitle* s;
    ~Freer() { avsubtitle_free(s); }
  } freer{&subtitle};
  // An empty cue only clears the one before; the muxer of a container
  // that needs such cues writes its own.
  if (subtitle.num_rects == 0) return {};
  // The encoder wants the cue to start at its timestamp.
  std::int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  if (pts == AV_NOPTS_VALUE) return failure("has a cue with no time");
  const AVRational milliseconds{1, 1000};
  const std::int64_t shown = subtitle.end_display_time - subtitle.start_display_time;
  const bool delayed = subtitle.start_display_time != 0;
  if (delayed) pts += av_rescale_q(subtitle.start_display_time, milliseconds, in->time_base);
  subtitle.end_display_time -= subtitle.start_display_time;
  subtitle.start_display_time = 0;
  buffer_.resize(kMaxSubtitleBytes);
  const int size = avcodec_encode_subtitle(c.encoder.get(), buffer_.data(),
                                           static_cast<int>(buffer_.size()), &subtitle);
  if (size < 0) return failure("cannot be converted: " + errorText(size));
  PacketPtr out(av_packet_alloc());
  if (!out || av_new_packet(out.get(), size) < 0) return Status::error(errorText(AVERROR(ENOMEM)));
  std::memcpy(out->data, buffer_.data(), static_cast<std::size_t>(size));
  // The cue's own times, in its stream's time base, where the decoder took
  // them from the packet unchanged.
  out->pts = pts;
  out->dts = pts;
  out->duration = packet->duration > 0 && !delayed
                      ? packet->duration
                      : av_rescale_q(shown, milliseconds, in->time_base);
  out->flags = AV_PKT_FLAG_KEY;
  const int index = streamMap_[static_cast<std::size_t>(from)];
  av_packet_rescale_ts(out.get(), in->time_base, output_->streams[index]->time_base);
  out->stream_index = index;
  return writePacket(out.get());
}

Status FfmpegWriter::open(const std::string& path, const modules::VideoWriteSettings& settings) {
  mask_ = settings.mask;
  noSubtitles_ = settings.noSubtitles;
  inputTimeBase_ = source_.input()->streams[source_.videoIndex()]->time_base;
  const AVOutputFormat* format = outputFormat(settings.container);
  if (format == nullptr || avformat_alloc_output_context2(&output_, format, nullptr, nullptr) < 0 ||
      !frame_ || !packet_) {
    return Status::error("no ." + settings.container + " files can be written");
  }
  // FFmpeg 5.1 still calls FLAC and Opus in MP4 experimental; copies of
  // them are better kept than refused.
  output_->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  // Timestamps are copied as they are: shifting negative ones (an Opus
  // track's pre-skip) would move every stream of each generation.
  output_->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
  if (Status s = openEncoder(settings); !s) return s;
  if (Status s = otherStreamsFit(source_, settings); !s) return s;
  if (Status s = addOtherStreams(); !s) return s;
  if (!mask_) av_dict_copy(&output_->metadata, source_.input()->metadata, 0);

  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const int opened =
      avio_open2(&output_->pb, ("file:" + path).c_str(), AVIO_FLAG_WRITE, nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) return writeFailure(opened);
  if (int r = avformat_write_header(output_, nullptr); r < 0) {
    return Status::error("the ." + settings.container + " file cannot be started: " + errorText(r));
  }
  return {};
}

Status FfmpegWriter::writePacket(AVPacket* packet) {
  const int r = av_interleaved_write_frame(output_, packet);
  if (r < 0) return writeFailure(r);
  if (output_->pb->error < 0) return writeFailure(output_->pb->error);
  return {};
}

Status FfmpegWriter::writeOtherPackets(std::deque<PacketPtr>& packets) {
  for (PacketPtr& packet : packets) {
    const int index = streamMap_[packet->stream_index];
    if (index < 0) continue;
    if (converters_[packet->stream_index].encoder) {
      if (Status s = writeConverted(packet.get()); !s) return s;
      continue;
    }
    if (const std::int64_t shift = delayShift_[packet->stream_index]; shift != 0) {
      if (packet->pts != AV_NOPTS_VALUE) packet->pts += shift;
      if (packet->dts != AV_NOPTS_VALUE) packet->dts += shift;
    }
    av_packet_rescale_ts(packet.get(), source_.input()->streams[packet->stream_index]->time_base,
                         output_->streams[index]->time_base);
    packet->stream_index = index;
    packet->pos = -1;
    if (Status s = writePacket(packet.get()); !s) return s;
  }
  packets.clear();
  return {};
}

Status FfmpegWriter::writePackets() {
  for (;;) {
    const int r = avcodec_receive_packet(encoder_.get(), packet_.get());
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
    if (r < 0) return Status::error("the video encoder failed: " + errorText(r));
    if (const auto it = durations_.find(packet_->pts); it != durations_.end()) {
      if (packet_->duration == 0) packet_->duration = it->second;
      durations_.erase(it);
    }
    av_packet_rescale_ts(packet_.get(), encoder_->time_base, video_->time_base);
    packet_->stream_index = video_->index;
    const Status written = writePacket(packet_.get());
    av_packet_unref(packet_.get());
    if (!written) return written;
  }
}

// At most this many frames wait for the encoding thread.
constexpr std::size_t kQueuedFrames = 3;

Status FfmpegWriter::queue(Job job) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return jobs_.size() < kQueuedFrames || !failure_.ok(); });
  if (!failure_.ok()) return failure_;
  jobs_.push_back(std::move(job));
  changed_.notify_all();
  if (!worker_.joinable()) worker_ = std::thread([this] { encodeJobs(); });
  return {};
}

void FfmpegWriter::encodeJobs() {
  for (;;) {
    Job job;
    bool skip = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return !jobs_.empty(); });
      job = std::move(jobs_.front());
      jobs_.pop_front();
      skip = abandoned_ || !failure_.ok();
      changed_.notify_all();
    }
    const bool last = job.frame.empty();
    const Status encoded = skip ? Status() : encode(job);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!encoded) {
        failure_ = encoded;
        changed_.notify_all();
      }
      if (!last) spareFrames_.push_back(std::move(job.frame));
    }
    if (last) return;
  }
}

Status FfmpegWriter::encode(Job& job) {
  if (Status s = writeOtherPackets(job.otherPackets); !s) return s;
  if (job.frame.empty()) {
    if (int r = avcodec_send_frame(encoder_.get(), nullptr); r < 0 && r != AVERROR_EOF) {
      return Status::error("the video encoder failed: " + errorText(r));
    }
    return writePackets();
  }
  const cv::Mat& frame = job.frame;
  if (int r = av_frame_make_writable(frame_.get()); r < 0) return Status::error(errorText(r));
  if (mask_) {
    av_image_copy_plane(frame_->data[0], frame_->linesize[0], frame.data,
                        static_cast<int>(frame.step), source_.width, source_.height);
  } else if (bands_.empty()) {
    packBgr0(frame, frame_.get());
  } else {
    const auto convertBand = [&](const Band& band) {
      const uint8_t* planes[4] = {frame.ptr<uint8_t>(band.top), nullptr, nullptr, nullptr};
      const int strides[4] = {static_cast<int>(frame.step), 0, 0, 0};
      uint8_t* out[4] = {};
      for (int p = 0; p < 4 && frame_->data[p] != nullptr; ++p) {
        out[p] = frame_->data[p] + static_cast<std::ptrdiff_t>(band.top) * frame_->linesize[p];
      }
      sws_scale(band.scaler.get(), planes, strides, 0, band.rows, out, frame_->linesize);
    };
    if (bands_.size() == 1) {
      convertBand(bands_[0]);
    } else {
      cv::parallel_for_(cv::Range(0, static_cast<int>(bands_.size())), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) convertBand(bands_[static_cast<std::size_t>(i)]);
      });
    }
  }
  frame_->pts = av_rescale_q(job.pts, inputTimeBase_, encoder_->time_base);
  frame_->pkt_duration = av_rescale_q(job.duration, inputTimeBase_, encoder_->time_base);
  durations_[frame_->pts] = frame_->pkt_duration;
  if (int r = avcodec_send_frame(encoder_.get(), frame_.get()); r < 0) {
    return Status::error("the video encoder failed: " + errorText(r));
  }
  return writePackets();
}

Status FfmpegWriter::write(const cv::Mat& frame) {
  Job job;
  job.otherPackets = std::move(source_.otherPackets());
  source_.otherPackets().clear();
  // The caller reuses its frame for the next one. Buffers come back from
  // the encoding thread, so the pages are not allocated again every frame.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!spareFrames_.empty()) {
      job.frame = std::move(spareFrames_.back());
      spareFrames_.pop_back();
    }
  }
  frame.copyTo(job.frame);
  job.pts = source_.lastPts();
  job.duration = source_.lastDuration();
  return queue(std::move(job));
}

void FfmpegWriter::stopWorker() {
  if (worker_.joinable()) worker_.join();
}

Status FfmpegWriter::finish() {
  if (finished_) return {};
  finished_ = true;
  Job last;
  last.otherPackets = std::move(source_.otherPackets());
  source_.otherPackets().clear();
  if (worker_.joinable()) {
    if (Status s = queue(std::move(last)); !s) {
      std::lock_guard<std::mutex> lock(mutex_);
      abandoned_ = true;
      jobs_.emplace_back();
      changed_.notify_all();
    }
    stopWorker();
  } else if (Status s = encode(last); !s) {
    return s;
  }
  if (!failure_.ok()) return failure_;
  if (int r = av_write_trailer(output_); r < 0) return writeFailure(r);
  if (output_->pb->error < 0) return writeFailure(output_->pb->error);
  if (int r = avio_closep(&output_->pb); r < 0) return writeFailure(r);
  return {};
}

}  // namespace skinmark::video
