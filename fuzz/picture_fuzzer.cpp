// libFuzzer entry point: any bytes, as a picture file, through the header
// reader, the decoder and every kernel variant. A failed check aborts, so
// libFuzzer keeps the input as a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <opencv2/core/utility.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <string>
#include <vector>

#include "picture_check.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // One thread: libFuzzer measures one input at a time, and OpenCV's pool
  // would only add noise to its timing and memory figures.
  cv::setNumThreads(0);
  // Decoder warnings (cut-off JPEGs and the like) would flood the log.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> failures = skinmark::fuzz::checkPictureBytes(data, size);
  if (!failures.empty()) {
    for (const std::string& failure : failures)
      std::fprintf(stderr, "check failed: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
