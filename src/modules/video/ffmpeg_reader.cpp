#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <type_traits>
#include <vector>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
}

#include "ffmpeg_reader.h"

namespace skinmark::video {
namespace {

// The demuxers of the accepted containers (Matroska/WebM, AVI, MP4 and its
// QuickTime family, MPEG transport and program streams). Playlists and formats that open other
// files or URLs are not among them, and only the file protocol may open anything.
constexpr const char* kInputFormats = "matroska,webm,avi,mov,mp4,m4a,3gp,3g2,mj2,mpegts,mpeg";

double seconds(std::int64_t ticks, AVRational timeBase) {
  return static_cast<double>(ticks) * av_q2d(timeBase);
}

std::string frameName(std::uint64_t n) { return "frame " + std::to_string(n); }

bool isIdentity(const int32_t* matrix) {
  int32_t identity[9];
  av_display_rotation_set(identity, 0);
  return std::memcmp(matrix, identity, sizeof identity) == 0;
}

// Where the container says the video stream ends, in seconds; NaN when it
// does not say so for this stream.
double declaredEnd(const AVFormatContext* input, const AVStream* stream) {
  const double start =
      stream->start_time != AV_NOPTS_VALUE ? seconds(stream->start_time, stream->time_base) : 0;
  // An AVI header gives the stream's length in ticks of one frame each,
  // while the duration FFmpeg reports for a cut AVI is guessed from what is
  // left of it.
  if (std::strcmp(input->iformat->name, "avi") == 0 && stream->nb_frames > 0) {
    return start + seconds(stream->nb_frames, stream->time_base);
  }
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    return start + seconds(stream->duration, stream->time_base);
  }
  // Matroska declares track lengths as tags ("00:00:04.000000000"), from
  // the start of the file.
  if (const AVDictionaryEntry* tag = av_dict_get(stream->metadata, "DURATION", nullptr, 0)) {
    int64_t us = 0;
    if (av_parse_time(&us, tag->value, 1) == 0 && us > 0) return seconds(us, AV_TIME_BASE_Q);
  }
  // The file's length is the video's only when nothing else is in it.
  if (input->nb_streams == 1 && input->duration != AV_NOPTS_VALUE && input->duration > 0) {
    const double fileStart =
        input->start_time != AV_NOPTS_VALUE ? seconds(input->start_time, AV_TIME_BASE_Q) : 0;
    return fileStart + seconds(input->duration, AV_TIME_BASE_Q);
  }
  return NAN;
}

// An MP4 or QuickTime file whose top-level boxes begin with `ftyp` and
// hold the media data (`mdat`) but end before the index (`moov`): a clip
// cut short whose muxer writes the index last. FFmpeg only says it cannot
// open such a file.
bool endsBeforeItsIndex(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::uint64_t>(in.tellg());
  in.seekg(0);
  std::uint64_t at = 0;
  bool first = true;
  bool mediaData = false;
  while (in && at + 8 <= size) {
    unsigned char head[16];
    if (!in.read(reinterpret_cast<char*>(head), 8)) return false;
    std::uint64_t boxSize = 0;
    for (int i = 0; i < 4; ++i) boxSize = boxSize << 8 | head[i];
    const std::string type(reinterpret_cast<const char*>(head + 4), 4);
    std::uint64_t headSize = 8;
    if (boxSize == 1) {
      if (!in.read(reinterpret_cast<char*>(head + 8), 8)) return false;
      boxSize = 0;
      for (int i = 8; i < 16; ++i) boxSize = boxSize << 8 | head[i];
      headSize = 16;
    } else if (boxSize == 0) {
      boxSize = size - at;  // the box runs to the end of the file
    }
    if (boxSize < headSize) return false;
    if (first && type != "ftyp") return false;
    first = false;
    if (type == "moov") return false;
    if (type == "mdat") mediaData = true;
    if (boxSize > size - at) break;  // cut inside this box
    at += boxSize;
    in.seekg(static_cast<std::streamoff>(at));
  }
  return !first && mediaData;
}

// The size of a transport stream's packets: 188 bytes, 192 with the
// timecode Blu-ray puts before each (M2TS), 204 with a Reed-Solomon code
// after each; 0 when the file starts with none of these.
int transportPacketSize(std::ifstream& in) {
  unsigned char head[2 * 204 + 4] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  const std::streamsize got = in.gcount();
  const auto syncAt = [&](std::streamsize at) { return at < got && head[at] == 0x47; };
  for (const int size : {188, 192, 204}) {
    const int first = size == 192 ? 4 : 0;
    if (syncAt(first) && syncAt(first + size) &&
        (got < first + 2 * size + 1 || syncAt(first + 2 * size))) {
      return size;
    }
  }
  return 0;
}

// Whether an MPEG transport stream ends inside one of its fixed-size
// packets: a file cut short (FFmpeg's demuxer drops the part silently).
bool transportStreamIsCut(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const int packetSize = transportPacketSize(in);
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  return packetSize > 0 && !ec && size % static_cast<std::uintmax_t>(packetSize) != 0;
}

// Whether an MPEG program stream ends inside a pack header or a packet
// whose length it declares: a file cut short. The walk stops, finding
// nothing, at bytes that are not the start of a pack or packet.
bool programStreamIsCut(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return false;
  std::uintmax_t at = 0;
  unsigned char head[14];
  while (at < size) {
    in.seekg(static_cast<std::streamoff>(at));
    in.read(reinterpret_cast<char*>(head), sizeof head);
    const auto got = static_cast<std::uintmax_t>(in.gcount());
    in.clear();
    if (got < 4) return true;
    if (head[0] != 0 || head[1] != 0 || head[2] != 1) return false;
    const unsigned code = head[3];
    std::uintmax_t length = 0;
    if (code == 0xB9) {  // program end
      length = 4;
    } else if (code == 0xBA) {  // pack header: MPEG-2's, or MPEG-1's
      if (got < 5) return true;
      if ((head[4] & 0xC0) == 0x40) {
        if (got < 14) return true;
        length = 14 + (head[13] & 0x07);
      } else {
        length = 12;
      }
    } else if (code >= 0xBB) {  // system header or packet: a 16-bit length
      if (got < 6) return true;
      length = 6 + (static_cast<std::uintmax_t>(head[4]) << 8 | head[5]);
    } else {
      return false;
    }
    if (length > size - at) return true;
    at += length;
  }
  return false;
}

// Whether the clip, read to its end by FFmpeg, is a file cut short in a way
// its demuxer does not report.
bool mpegStreamIsCut(const AVFormatContext* input, const std::string& path) {
  if (std::strcmp(input->iformat->name, "mpegts") == 0) return transportStreamIsCut(path);
  if (std::strcmp(input->iformat->name, "mpeg") == 0) return programStreamIsCut(path);
  return false;
}

}  // namespace

Status FfmpegReader::open(const std::string& path, const modules::VideoReadSettings& settings) {
  installLogCallback();
  path_ = path;
  keepOtherStreams_ = settings.keepOtherStreams;
  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) return Status::error(errorText(AVERROR(ENOMEM)));
  raw->opaque = &demuxerLog_;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "format_whitelist", kInputFormats, 0);
  // "file:" keeps a name with a colon in it from being read as a protocol.
  const int opened = avformat_open_input(&raw, ("file:" + path).c_str(), nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) {
    if (endsBeforeItsIndex(path)) {
      return Status::error("the video is damaged: it ends before its index (the MP4 moov box)");
    }
    return Status::error("not a video this program can read");
  }
  input_.reset(raw);

  // A clip whose header declares frames over the limit is only measured,
  // never decoded: the caller refuses it by its size.
  for (unsigned i = 0; i < input_->nb_streams && settings.maxPixels > 0; ++i) {
    const AVCodecParameters* p = input_->streams[i]->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && p->width > 0 && p->height > 0 &&
        static_cast<std::uint64_t>(p->width) * static_cast<std::uint64_t>(p->height) >
            settings.maxPixels) {
      width = p->width;
      height = p->height;
      return {};
    }
  }
  // Decoding a frame to learn the stream's details must respect the pixel
  // limit too.
  std::vector<AVDictionary*> streamOptions(input_->nb_streams, nullptr);
  if (settings.maxPixels > 0) {
    for (AVDictionary*& d : streamOptions) {
      av_dict_set_int(&d, "max_pixels", static_cast<int64_t>(settings.maxPixels), 0);
    }
  }
  const int probed = avformat_find_stream_info(input_.get(), streamOptions.data());
  for (AVDictionary*& d : streamOptions) av_dict_free(&d);
  if (probed < 0) return Status::error("not a video this program can read");

  int videoStreams = 0;
  for (unsigned i = 0; i < input_->nb_streams; ++i) {
    if (input_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      ++videoStreams;
      if (videoIndex_ < 0) videoIndex_ = static_cast<int>(i);
    }
  }
  if (videoStreams == 0) return Status::error("the file has no video stream");
  if (videoStreams > 1) {
    return Status::error("the clip holds " + std::to_string(videoStreams) +
                         " video streams; only clips with one can be marked");
  }
  AVStream* stream = input_->streams[videoIndex_];
  width = stream->codecpar->width;
  height = stream->codecpar->height;
  if (width <= 0 || height <= 0) return Status::error("not a video this program can read");
  if (const auto* matrix = reinterpret_cast<const int32_t*>(
          av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr))) {
    rotated = !isIdentity(matrix);
  }

  AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
  if (rate.num > 0 && rate.den > 0) {
    frameDuration_ = av_rescale_q(1, av_inv_q(rate), stream->time_base);
  }
  if (stream->nb_frames > 0) {
    expectedFrames = static_cast<std::uint64_t>(stream->nb_frames);
  } else if (const double end = declaredEnd(input_.get(), stream);
             std::isfinite(end) && rate.num > 0 && rate.den > 0) {
    // A stream need not start at 0 (an MPEG transport stream's clock runs
    // before its first frame).
    const double start =
        stream->start_time != AV_NOPTS_VALUE ? seconds(stream->start_time, stream->time_base) : 0;
    expectedFrames =
        static_cast<std::uint64_t>(std::llround(std::max(end - start, 0.0) * av_q2d(rate)));
  }

  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) {
    return Status::error(std::string("the video's codec (") +
                         avcodec_get_name(stream->codecpar->codec_id) +
                         ") is not one this program can decode");
  }
  decoder_.reset(avcodec_alloc_context3(codec));
  if (!decoder_ || !frame_ || !packet_) return Status::error(errorText(AVERROR(ENOMEM)));
  if (int r = avcodec_parameters_to_context(decoder_.get(), stream->codecpar); r < 0) {
    return Status::error(errorText(r));
  }
  decoder_->pkt_timebase = stream->time_base;
  decoder_->thread_count = settings.threads;
  decoder_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  decoder_->err_recognition |= AV_EF_CRCCHECK;
  decoder_->opaque = &decoderLog_;
  if (settings.maxPixels > 0) decoder_->max_pixels = static_cast<int64_t>(settings.maxPixels);
  if (int r = avcodec_open2(decoder_.get(), codec, nullptr); r < 0) {
    return Status::error("the video decoder does not open: " + errorText(r));
  }
  // Complaints while probing are the container's business; from here on an
  // error in the log is damage.
  demuxerLog_.errors = 0;
  return {};
}

void FfmpegReader::noteDamage(const std::string& reason) {
  if (damage_.empty()) damage_ = reason;
}

bool FfmpegReader::decodeNext() {
  for (int failures = 0; failures < 1000;) {
    const int received = avcodec_receive_frame(decoder_.get(), frame_.get());
    if (received == 0) return true;
    if (received == AVERROR_EOF) return false;
    if (received != AVERROR(EAGAIN)) {
      // Frame threads report a frame's decoding error here.
      noteDamage(frameName(packetsSent_) + " does not decode");
      ++failures;
      continue;
    }
    if (draining_) return false;
    const int demuxerErrors = demuxerLog_.errors.load(std::memory_order_relaxed);
    const int got = av_read_frame(input_.get(), packet_.get());
    if (got < 0) {
      if (got != AVERROR_EOF) {
        noteDamage("it cannot be read after " + frameName(framesRead_) + " (" + errorText(got) +
                   ")");
      } else if (demuxerLog_.errors.load(std::memory_order_relaxed) != demuxerErrors &&
                 avio_feof(input_->pb)) {
        // The demuxer complained on its way to the end of the file: the
        // file ends inside an element it declares (Matroska's "File ended
        // prematurely"), which it reports only as the end.
        truncated_ = true;
      } else if (got == AVERROR_EOF && mpegStreamIsCut(input_.get(), path_)) {
        truncated_ = true;
      }
      draining_ = true;
      avcodec_send_packet(decoder_.get(), nullptr);
      continue;
    }
    if ((packet_->flags & AV_PKT_FLAG_CORRUPT) != 0 && avio_feof(input_->pb)) {
      // A packet cut by the end of the file: the clip ends here, whatever
      // its container declares. Video packets may still follow one of
      // another stream's (an MPEG demuxer hands out what it holds of each
      // stream at the end).
      const bool video = packet_->stream_index == videoIndex_;
      av_packet_unref(packet_.get());
      truncated_ = true;
      if (video) {
        draining_ = true;
        avcodec_send_packet(decoder_.get(), nullptr);
      }
      continue;
    }
    if ((packet_->flags & AV_PKT_FLAG_CORRUPT) != 0 ||
        demuxerLog_.errors.load(std::memory_order_relaxed) != demuxerErrors) {
      noteDamage("its data is corrupt after " + frameName(framesRead_));
    }
    if (packet_->stream_index == videoIndex_ && packet_->size == 0) {
      // AVI's marker of a dropped frame: no picture, and an empty packet
      // would end the decoder's input.
      av_packet_unref(packet_.get());
      ++emptyPackets_;
    } else if (packet_->stream_index == videoIndex_) {
      ++packetsSent_;
      const int decoderErrors = decoderLog_.errors.load(std::memory_order_relaxed);
      const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
      av_packet_unref(packet_.get());
      if ((sent < 0 && sent != AVERROR(EAGAIN)) ||
          decoderLog_.errors.load(std::memory_order_relaxed) != decoderErrors) {
        noteDamage(frameName(packetsSent_) + " does not decode");
        ++failures;
      }
    } else if (keepOtherStreams_) {
      PacketPtr kept(av_packet_alloc());
      if (!kept) {
        av_packet_unref(packet_.get());
        return false;
      }
      av_packet_move_ref(kept.get(), packet_.get());
      otherPackets_.push_back(std::move(kept));
    } else {
      av_packet_unref(packet_.get());
    }
  }
  return false;
}

void FfmpegReader::checkLength() {
  if (!damage_.empty() || framesRead_ == 0) return;
  const std::string endsEarly = "it ends after " + std::to_string(framesRead_) + " frames";
  if (truncated_) return noteDamage(endsEarly);
  const AVStream* stream = input_->streams[videoIndex_];
  const double end = declaredEnd(input_.get(), stream);
  if (!std::isfinite(end)) return;
  const double lastEnd =
      seconds(lastPts_ + std::max<std::int64_t>(lastDuration_, 0), stream->time_base);
  // One frame's worth of slack (and a millisecond for containers that
  // round times to it) so that rounding in the declared length is no
  // damage; a clip missing two or more frames is.
  const double slack = seconds(frameDuration_, stream->time_base) + 0.001;
  if (lastEnd + slack < end) noteDamage(endsEarly);
}

namespace {

// Frames of 8-bit RGB formats (packed or planar) are copied to BGR by hand,
// byte for byte: swscale's RGB converters mishandle frames a pixel or so
// wide.
bool isPlainRgb(const AVPixFmtDescriptor* desc) {
  if (desc == nullptr || (desc->flags & AV_PIX_FMT_FLAG_RGB) == 0 ||
      (desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_BE)) != 0 ||
      desc->nb_components < 3 || desc->log2_chroma_w != 0 || desc->log2_chroma_h != 0) {
    return false;
  }
  for (int c = 0; c < 3; ++c) {
    if (desc->comp[c].depth != 8 || desc->comp[c].shift != 0) return false;
  }
  return true;
}

// The value C stored in one of FFmpeg's enum fields. A file may put any
// number in those FFmpeg copies from it (Matroska's MatrixCoefficients of
// 255, say), and C++ must not load an enum holding a value none of its
// enumerators covers, so the field is read as the int C made it.
template <typename Enum>
int storedValue(const Enum& field) {
  static_assert(std::is_enum_v<Enum> && sizeof(Enum) == sizeof(int), "an enum C stores as int");
  int value = 0;
  std::memcpy(&value, &field, sizeof value);
  return value;
}

// The frame's colour matrix; one FFmpeg has no name for is unspecified, as
// the ffmpeg command's scaler takes it.
int colourMatrix(const AVFrame* frame) {
  const int value = storedValue(frame->colorspace);
  return value >= 0 && value < AVCOL_SPC_NB ? value : AVCOL_SPC_UNSPECIFIED;
}

bool isFullRange(const AVFrame* frame) {
  return storedValue(frame->color_range) == AVCOL_RANGE_JPEG;
}

// The frame's pixel format, NONE for a number that names none.
AVPixelFormat pixelFormat(const AVFrame* frame) {
  return frame->format >= 0 && frame->format < AV_PIX_FMT_NB
             ? static_cast<AVPixelFormat>(frame->format)
             : AV_PIX_FMT_NONE;
}

void copyRgb(const AVFrame* frame, const AVPixFmtDescriptor* desc, cv::Mat& out) {
  // comp[0..2] are red, green, blue.
  const AVComponentDescriptor* red = &desc->comp[0];
  const AVComponentDescriptor* green = &desc->comp[1];
  const AVComponentDescriptor* blue = &desc->comp[2];
  for (int y = 0; y < out.rows; ++y) {
    const auto row = [&](const AVComponentDescriptor* c) {
      return frame->data[c->plane] + static_cast<std::ptrdiff_t>(y) * frame->linesize[c->plane] +
             c->offset;
    };
    const uint8_t* r = row(red);
    const uint8_t* g = row(green);
    const uint8_t* b = row(blue);
    uint8_t* to = out.ptr<uint8_t>(y);
    for (int x = 0; x < out.cols; ++x, to += 3) {
      to[0] = b[x * blue->step];
      to[1] = g[x * green->step];
      to[2] = r[x * red->step];
    }
  }
}

}  // namespace

Status FfmpegReader::convert(cv::Mat& out) {
  out.create(height, width, CV_8UC3);
  const AVPixelFormat format = pixelFormat(frame_.get());
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  if (isPlainRgb(desc)) {
    copyRgb(frame_.get(), desc, out);
    return {};
  }
  // Bicubic like the ffmpeg command's own conversion, with the frame's own
  // colour matrix and range; between RGB formats the conversion is exact.
  scaler_.reset(sws_getCachedContext(scaler_.release(), width, height, format, width, height,
                                     AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!scaler_) {
    return Status::error("frames of pixel format " +
                         (desc != nullptr ? std::string(desc->name) : "none") +
                         " cannot be converted");
  }
  int* inverse = nullptr;
  int* table = nullptr;
  int srcRange = 0;
  int dstRange = 0;
  int brightness = 0;
  int contrast = 0;
  int saturation = 0;
  if (sws_getColorspaceDetails(scaler_.get(), &inverse, &srcRange, &table, &dstRange, &brightness,
                               &contrast, &saturation) >= 0) {
    sws_setColorspaceDetails(scaler_.get(), sws_getCoefficients(colourMatrix(frame_.get())),
                             isFullRange(frame_.get()), table, dstRange, brightness, contrast,
                             saturation);
  }
  uint8_t* planes[4] = {out.data, nullptr, nullptr, nullptr};
  int strides[4] = {static_cast<int>(out.step), 0, 0, 0};
  sws_scale(scaler_.get(), frame_->data, frame_->linesize, 0, height, planes, strides);
  return {};
}

Status FfmpegReader::read(cv::Mat& frame, bool& end) {
  end = false;
  if (!decoder_) return Status::error("the frames are over the pixel limit");
  if (ended_ || !decodeNext()) {
    if (!ended_) checkLength();
    ended_ = true;
    end = true;
    return {};
  }
  if (frame_->width != width || frame_->height != height) {
    return Status::error(frameName(framesRead_ + 1) + " is " + std::to_string(frame_->width) +
                         " x " + std::to_string(frame_->height) + ", unlike the clip's " +
                         std::to_string(width) + " x " + std::to_string(height));
  }
  std::int64_t pts = frame_->best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE) pts = lastPts_ == AV_NOPTS_VALUE ? 0 : lastPts_ + lastDuration_;
  lastPts_ = pts;
  frameTime = seconds(pts, input_->streams[videoIndex_]->time_base);
  lastDuration_ = frame_->pkt_duration > 0 ? frame_->pkt_duration : frameDuration_;
  ++framesRead_;
  // Errors logged by the decoder's frame threads surface with the frames.
  if (frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0 ||
      decoderLog_.errors.load(std::memory_order_relaxed) > 0) {
    noteDamage(frameName(framesRead_) + " is corrupt");
  }
  const Status converted = convert(frame);
  av_frame_unref(frame_.get());
  return converted;
}

}  // namespace skinmark::video
