#include "cli/library_setup.h"

#include <cstdlib>
#include <opencv2/core/utils/logger.hpp>

namespace skinmark::cli {

void prepareLibraries() {
  // Every failure reaches the user as one "skinmark: error:" line, so the
  // libraries' own chatter is turned off: OpenCV's log, and FFmpeg's (-8 is
  // AV_LOG_QUIET).
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  ::setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
  // Videos come from strangers: a few bytes of playlist (HLS, concat) named
  // clip.avi would make FFmpeg open other local files or URLs and mark their
  // frames into the output. Only local files, only the containers skinmark
  // takes (OpenCV passes these options to avformat_open_input).
  ::setenv("OPENCV_FFMPEG_CAPTURE_OPTIONS",
           "protocol_whitelist;file|format_whitelist;matroska,webm,avi,mov,mp4", 0);
}

}  // namespace skinmark::cli
