// The advice that goes with a failure names skinmark's own options, on
// stderr and in the JSON line alike, and the JSON line says which path an
// error is about when it is not the input.
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "cli/skinmark_test_support.h"

namespace skinmark::test {
namespace {

namespace fs = std::filesystem;

void writeVaried(const fs::path& path) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(cv::imwrite(path.string(), variedPicture(12, 10, 3)));
}

struct HintCase {
  const char* name;
  // Lays out the working folder (in/a.png is there already); returns the
  // arguments, --json among them.
  std::vector<std::string> (*layOut)(const fs::path& work);
  const char* failing;    // the input that fails
  const char* error;      // its reason, with the advice
  const char* errorPath;  // "error_path" of its line; empty when there is none
  const char* err;        // all skinmark prints on standard error
};

class SkinmarkHint : public SkinmarkTest, public ::testing::WithParamInterface<HintCase> {};

TEST_P(SkinmarkHint, NamesTheCommandLinesOptions) {
  const HintCase& c = GetParam();
  writeVaried(work_ / "in/a.png");
  const ProcessResult result = run(c.layOut(work_.path()));
  EXPECT_TRUE(result.exitedWith(1)) << result.exitCode << result.err;
  EXPECT_EQ(result.err, c.err);
  std::size_t failures = 0;
  for (const nlohmann::json& line : jsonLines(result.out)) {
    if (!line.contains("error")) continue;
    ++failures;
    EXPECT_EQ(line["input"], c.failing);
    EXPECT_EQ(line["error"], c.error);
    if (*c.errorPath == '\0') {
      EXPECT_FALSE(line.contains("error_path")) << line;
    } else {
      EXPECT_EQ(line["error_path"], c.errorPath);
    }
  }
  EXPECT_EQ(failures, 1u) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SkinmarkHint,
    ::testing::Values(
        HintCase{"ExistingOutput",
                 [](const fs::path& work) {
                   fs::create_directories(work / "out");
                   writeFile(work / "out/a.png", "kept");
                   return std::vector<std::string>{"--json", "-o", "out", "in/a.png"};
                 },
                 "in/a.png", "the output exists (use --force to replace it, or --skip-existing)",
                 "out/a.png",
                 "skinmark: error: out/a.png (output of in/a.png): the output exists (use "
                 "--force to replace it, or --skip-existing)\n"},
        HintCase{"OneOutputNameFromOneFolder",
                 [](const fs::path& work) {
                   writeVaried(work / "in/a.bmp");
                   return std::vector<std::string>{"--json", "-o", "out", "in"};
                 },
                 "in/a.png",
                 "its output out/a.png is already the output of in/a.bmp (--keep-extension "
                 "keeps the inputs' extensions in the names)",
                 "",
                 "skinmark: error: in/a.png: its output out/a.png is already the output of "
                 "in/a.bmp (--keep-extension keeps the inputs' extensions in the names)\n"},
        HintCase{"FolderNamedLikeAPicture",
                 [](const fs::path& work) {
                   fs::create_directories(work / "in/sub.png");
                   return std::vector<std::string>{"--json", "-o", "out", "in"};
                 },
                 "in/sub.png", "a folder, not a file (use -r to descend into it)", "",
                 "skinmark: error: in/sub.png: a folder, not a file (use -r to descend into "
                 "it)\n"},
        HintCase{
            "OutputFolderThatCannotBeMade",
            [](const fs::path& work) {
              fs::create_directories(work / "out");
              writeFile(work / "out/in", "a file where a folder is wanted");
              return std::vector<std::string>{"--json", "--keep-paths", "-o", "out", "in/a.png"};
            },
            "in/a.png", "a part of the path is not a folder", "out/in",
            "skinmark: error: out/in (output of in/a.png): a part of the path is not a "
            "folder\n"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace skinmark::test
