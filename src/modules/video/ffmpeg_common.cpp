/*
 * Shares FFmpeg's log handling and error wording across the video module. Logged errors are
 * counted in the LogSink that a context's `opaque` points to, and nothing is printed.
 */
#include "ffmpeg_common.h"

#include <cctype>
#include <mutex>

namespace skinmark::video {
namespace {

std::string (*systemWording)(int) = nullptr;

void logCallback(void* avcl, int level, const char*, va_list) {
  if (level > AV_LOG_ERROR || avcl == nullptr) return;
  // A logging context starts with a pointer to its AVClass, which shows whether the cast to a
  // codec or format context is valid.
  const AVClass* cls = *static_cast<const AVClass**>(avcl);
  LogSink* sink = nullptr;
  if (cls == avcodec_get_class()) {
    sink = static_cast<LogSink*>(static_cast<AVCodecContext*>(avcl)->opaque);
  } else if (cls == avformat_get_class()) {
    sink = static_cast<LogSink*>(static_cast<AVFormatContext*>(avcl)->opaque);
  }
  if (sink != nullptr) sink->errors.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void installLogCallback() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(&logCallback); });
}

void setSystemErrorText(std::string (*wording)(int)) { systemWording = wording; }

// AVERROR(ENOSPC) is -28 on Linux, so the loader's wording gets 28; without a wording, av_strerror
// supplies the text.
std::string errorText(int averror) {
  // FFmpeg's AVERROR(e) is -e for system errors; its own codes are tags far
  // below any errno value.
  if (averror < 0 && averror > -4096 && systemWording != nullptr) return systemWording(-averror);
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(averror, text, sizeof text);
  std::string words = text;
  if (!words.empty())
    words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
  return words;
}

}  // namespace skinmark::video
