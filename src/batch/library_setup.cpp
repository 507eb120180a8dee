#include "batch/library_setup.h"

#include <mutex>
#include <opencv2/core/utils/logger.hpp>

namespace skinmark::batch {

void prepareLibraries() {
  // Every failure reaches the user as one line of the surface's own, so
  // OpenCV's log is turned off. FFmpeg's log is the video module's own and
  // never reaches the terminal.
  static std::once_flag once;
  std::call_once(once,
                 [] { cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT); });
}

}  // namespace skinmark::batch
