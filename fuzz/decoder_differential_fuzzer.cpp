// libFuzzer entry point: the same bytes through io's own decoders and
// through cv::imread (decoder_differential_check.h). A difference aborts,
// so libFuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <opencv2/core/utility.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <string>
#include <vector>

#include "decoder_differential_check.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  cv::setNumThreads(0);
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  // imread's own failure messages go to std::cerr; a stream without a
  // buffer drops them. (The libraries' messages through OpenCV's handlers
  // go to stderr, which scripts/fuzz closes for this target.)
  std::cerr.rdbuf(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> failures = skinmark::fuzz::checkDecodersAgainstImread(data, size);
  if (!failures.empty()) {
    for (const std::string& failure : failures)
      std::fprintf(stdout, "differs: %s\n", failure.c_str());
    std::fflush(stdout);
    std::abort();
  }
  return 0;
}
