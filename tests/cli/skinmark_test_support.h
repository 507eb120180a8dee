#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <opencv2/core/mat.hpp>
#include <set>
#include <string>
#include <vector>

#include "oracle/reference_oracle.h"
#include "support/fixtures.h"
#include "support/process.h"

namespace skinmark::test {

// Runs the real skinmark in a private working folder.
class SkinmarkTest : public ::testing::Test {
 protected:
  ProcessResult run(std::vector<std::string> args, double timeoutSeconds = 120) const;
  ProcessOptions options() const;
  // Writes `image` with cv::imwrite at `name` under the working folder
  // (folders created) and returns the path.
  std::filesystem::path writePicture(const std::string& name, const cv::Mat& image) const;
  // Every file below `folder`, relative to it, links and hidden files too.
  static std::set<std::string> filesBelow(const std::filesystem::path& folder);

  TempDir work_;
};

// The lines of `err` that are skinmark's own messages: parallel jobs print
// them in any order, and decoders (libpng) print between them.
std::set<std::string> errorLines(const std::string& err);

// Each line of `out` (skinmark's --json output) parsed.
std::vector<nlohmann::json> jsonLines(const std::string& out);

// The sample, as cv::imread reads it.
cv::Mat samplePicture();
// A small picture with skin and non-skin areas and a gradient, w x h.
cv::Mat variedPicture(int width, int height, int seed);
// Writes a lossless FFV1 clip of `frames` varied frames and returns them.
std::vector<cv::Mat> writeClip(const std::filesystem::path& path, int width, int height,
                               int frames);
std::vector<cv::Mat> readClip(const std::filesystem::path& path);

}  // namespace skinmark::test
