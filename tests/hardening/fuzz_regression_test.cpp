// Every input the fuzzer ever failed on, and the seed corpus, replayed
// through the fuzz target's own checks in the normal suite.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "io/picture_io.h"
#include "picture_check.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;

// Returns how many files were replayed.
int replayFolder(const fs::path& folder) {
  int replayed = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().filename() == "README.md") continue;
    SCOPED_TRACE(entry.path().string());
    const std::string bytes = skinmark::test::readFile(entry.path());
    // An exact-size copy, so a read one byte past the input is caught.
    const std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
    for (const std::string& failure :
         skinmark::fuzz::checkPictureBytes(exact.data(), exact.size())) {
      ADD_FAILURE() << failure;
    }
    ++replayed;
  }
  return replayed;
}

TEST(FuzzInputs, SeedCorpusPassesTheChecks) {
  EXPECT_GT(replayFolder(SKINMARK_FUZZ_CORPUS_DIR), 0) << "the seed corpus is missing";
}

// Seeds that do not decode would leave the kernel checks to chance.
TEST(FuzzInputs, EverySeedDecodes) {
  for (const fs::directory_entry& entry : fs::directory_iterator(SKINMARK_FUZZ_CORPUS_DIR)) {
    const std::string bytes = skinmark::test::readFile(entry.path());
    cv::Mat image;
    const skinmark::Status status =
        skinmark::io::decodePicture(std::vector<unsigned char>(bytes.begin(), bytes.end()),
                                    skinmark::fuzz::kFuzzMaxPixels, image);
    EXPECT_TRUE(status.ok()) << entry.path() << ": " << status.reason();
    EXPECT_EQ(image.size(), cv::Size(7, 5)) << entry.path();
  }
}

TEST(FuzzInputs, EveryKeptCrashPassesTheChecks) { replayFolder(SKINMARK_FUZZ_REGRESSIONS_DIR); }

}  // namespace
