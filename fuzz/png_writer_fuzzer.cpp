// libFuzzer entry point for the PNG writer: any bytes as deflate input and
// as a small picture's rows (see checkPngWriterBytes). A failed check
// aborts, so libFuzzer keeps the input as a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "png_writer_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> failures = skinmark::fuzz::checkPngWriterBytes(data, size);
  if (!failures.empty()) {
    for (const std::string& failure : failures)
      std::fprintf(stderr, "check failed: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
