// The committed fuzz inputs (the seed corpus and every input a fuzzer ever
// failed on) replayed through the fuzz targets' own checks in the normal
// suite. Each replay counts the files it read against the count the build
// took of the folders, so a folder that is missing, empty or unreadable
// fails rather than passes on nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <string>
#include <vector>

#include "decoder_differential_check.h"
#include "io/picture_io.h"
#include "picture_check.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;

// Calls `check` on each committed file of `folder` (an exact-size copy of
// its bytes, so a read one byte past the input is caught), with the file's
// name traced; fails unless it read exactly `expected` files, and at least
// one.
void replayFolder(
    const fs::path& folder, int expected,
    const std::function<void(const fs::path&, const std::vector<std::uint8_t>&)>& check) {
  ASSERT_GT(expected, 0) << folder << ": the build found no committed inputs";
  ASSERT_TRUE(fs::is_directory(folder)) << folder << " is missing";
  int replayed = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() == "README.md") continue;
    SCOPED_TRACE(entry.path().string());
    EXPECT_TRUE(entry.is_regular_file()) << "not a file";
    const std::string bytes = skinmark::test::readFile(entry.path());
    EXPECT_FALSE(bytes.empty()) << "empty or unreadable";
    check(entry.path(), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    ++replayed;
  }
  EXPECT_EQ(replayed, expected) << folder << ": the build counted " << expected << " files";
}

void passesPictureChecks(const fs::path&, const std::vector<std::uint8_t>& bytes) {
  for (const std::string& failure : skinmark::fuzz::checkPictureBytes(bytes.data(), bytes.size())) {
    ADD_FAILURE() << failure;
  }
}

TEST(FuzzInputs, SeedCorpusPassesTheChecks) {
  replayFolder(SKINMARK_FUZZ_CORPUS_DIR, SKINMARK_FUZZ_CORPUS_FILES, passesPictureChecks);
}

TEST(FuzzInputs, EveryKeptCrashPassesTheChecks) {
  replayFolder(SKINMARK_FUZZ_REGRESSIONS_DIR, SKINMARK_FUZZ_REGRESSION_FILES, passesPictureChecks);
}

// Seeds that do not decode would leave the kernel checks to chance.
TEST(FuzzInputs, EverySeedDecodes) {
  replayFolder(SKINMARK_FUZZ_CORPUS_DIR, SKINMARK_FUZZ_CORPUS_FILES,
               [](const fs::path&, const std::vector<std::uint8_t>& bytes) {
                 cv::Mat image;
                 const skinmark::Status status = skinmark::io::decodePicture(
                     std::vector<unsigned char>(bytes.begin(), bytes.end()),
                     skinmark::fuzz::kFuzzMaxPixels, image);
                 EXPECT_TRUE(status.ok()) << status.reason();
                 EXPECT_EQ(image.size(), cv::Size(7, 5));
               });
}

// The decoder differential check on every committed input: the seeds cover
// what the formats' libraries decode in ways of their own (progressive and
// arithmetic-coded JPEG, CMYK JPEG and TIFF, every EXIF orientation, 16-bit,
// grey-alpha, paletted, 1-bit and interlaced PNG, paletted, min-is-white,
// 1-bit, CMYK, JPEG-compressed, tiled, turned and separate-plane TIFF, WebP
// with alpha, top-down and V5 BMP). A seed io decodes must be compared, or
// the check proved nothing on it.
TEST(FuzzInputs, DecodersMatchImreadOnEveryCommittedInput) {
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  int compared = 0;
  const auto matchesImread = [&](const fs::path&, const std::vector<std::uint8_t>& bytes) {
    if (skinmark::fuzz::decodedByIoItself(bytes.data(), bytes.size())) ++compared;
    for (const std::string& failure :
         skinmark::fuzz::checkDecodersAgainstImread(bytes.data(), bytes.size())) {
      ADD_FAILURE() << failure;
    }
  };
  replayFolder(SKINMARK_FUZZ_CORPUS_DIR, SKINMARK_FUZZ_CORPUS_FILES, matchesImread);
  replayFolder(SKINMARK_FUZZ_REGRESSIONS_DIR, SKINMARK_FUZZ_REGRESSION_FILES, matchesImread);
  // Every seed but the PNM and PFM ones, which the imgcodecs module reads.
  EXPECT_GE(compared, SKINMARK_FUZZ_CORPUS_FILES - 2);
}

}  // namespace
