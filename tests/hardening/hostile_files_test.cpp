// Both programs on the table of hostile inputs, as real processes: no
// signal, no hang, the right exit status and exact message, nothing written,
// and bounded memory. Damaged copies of good pictures may still decode; then
// the result must be the reference marking of what OpenCV reads from them.
#include "hardening/hostile_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "io/picture_io.h"
#include "oracle/reference_oracle.h"
#include "picture_check.h"
#include "support/fixtures.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using skinmark::test::HostileCase;
using skinmark::test::HostileKind;
using skinmark::test::ProcessOptions;
using skinmark::test::ProcessResult;
using skinmark::test::TempDir;

// Peak resident memory a run may reach on any case.
constexpr long kMaxPeakKiB = 400 * 1024;
// A pixel bomb must be refused before its pixels exist: below 100 MB, or,
// where the program alone needs more than half that (AddressSanitizer's
// allocator and shadow add about 90 MB to every run), at most 50 MB above
// what the same program peaks at on an empty file. An unguarded decoder
// needs 0.8 to 1.2 GB for the bombs of the table.
constexpr long kMaxBombPeakKiB = 100 * 1024;
constexpr long kMaxBombGrowthKiB = 50 * 1024;
// A case that needs longer is hanging (a program reading a pipe or
// /dev/zero forever): the slowest, under the sanitizers, take a few seconds.
constexpr double kTimeoutSeconds = 60;

// Every entry under `root`, relative, folders marked with a trailing slash.
// Never follows links or opens files, so pipes and /dev/zero are harmless.
std::set<std::string> listTree(const fs::path& root) {
  std::set<std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const bool folder = it->is_directory() && !it->is_symlink();
    entries.insert(fs::relative(it->path(), root).string() + (folder ? "/" : ""));
  }
  return entries;
}

std::string describe(const ProcessResult& r) {
  return "exit " + std::to_string(r.exitCode) + ", signal " + std::to_string(r.signal) +
         (r.timedOut ? ", timed out" : "") + ", peak " + std::to_string(r.peakMemoryKiB) +
         " KiB, stderr:\n" + r.err;
}

ProcessOptions options(const TempDir& work) {
  ProcessOptions o;
  o.workDir = work.path().string();
  // No display: both programs must fail before any window, not abort in Qt.
  o.env["DISPLAY"] = std::nullopt;
  o.env["WAYLAND_DISPLAY"] = std::nullopt;
  o.env["QT_QPA_PLATFORM"] = std::nullopt;
  o.timeoutSeconds = kTimeoutSeconds;
  return o;
}

const char kNoWindow[] = "no window can be opened: DISPLAY is not set";
const char kDetectorUndecodable[] =
    "not a picture that can be decoded (damaged, cut off or of an unsupported format)";

// What skinmark must do with the case at `file`: std::nullopt when it must
// mark it, else the reason it gives after the input's name. A damaged copy
// gets the io layer's own verdict on the same file, read here (never a bomb,
// so a failed guard cannot cost this process its memory).
std::optional<std::string> expectedRefusal(const HostileCase& c, const fs::path& file) {
  if (c.mustRefuse) return c.skinmarkReason.value_or(c.reason);
  cv::Mat image;
  const skinmark::Status read =
      skinmark::io::readPicture(file.string(), skinmark::io::kDefaultMaxPixels, image);
  if (read) return std::nullopt;
  return read.reason();
}

// The same for skin-detector, which checks the file through the io layer
// and then decodes it with cv::imread(path, 1) itself: a damaged copy that
// passes the check is refused only when imread gives nothing.
std::optional<std::string> expectedDetectorRefusal(const HostileCase& c, const fs::path& file) {
  if (c.mustRefuse) return c.reason;
  if (skinmark::Status s =
          skinmark::io::checkPictureFile(file.string(), skinmark::io::kDefaultMaxPixels);
      !s) {
    return s.reason();
  }
  if (cv::imread(file.string(), cv::IMREAD_COLOR).empty()) return std::string(kDetectorUndecodable);
  return std::nullopt;
}

// The bound for a bomb run of `argv` whose input is the last argument.
long bombLimitKiB(std::vector<std::string> argv, const fs::path& input, const TempDir& work) {
  const fs::path saved = input.string() + ".bomb";
  fs::rename(input, saved);
  skinmark::test::writeFile(input, "");
  const ProcessResult baseline = skinmark::test::runProcess(argv, options(work));
  fs::remove(input);
  fs::rename(saved, input);
  return std::max(kMaxBombPeakKiB, baseline.peakMemoryKiB + kMaxBombGrowthKiB);
}

void expectEndedCleanly(const ProcessResult& r, long maxPeakKiB) {
  EXPECT_FALSE(r.timedOut) << describe(r);
  EXPECT_EQ(r.signal, 0) << describe(r);
  EXPECT_LT(r.peakMemoryKiB, maxPeakKiB) << describe(r);
}

class HostileFile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileFile, SkinDetectorFailsCleanlyAndWritesNothing) {
  const HostileCase& c = GetParam();
  TempDir work;
  fs::create_directories(work / "image");
  fs::create_directories(work / "result_image");
  skinmark::test::createHostileFile(c, work / "image/nyuryoku1.bmp");
  const std::vector<std::string> argv = {SKIN_DETECTOR_PATH};
  const long maxPeakKiB =
      c.bomb ? bombLimitKiB(argv, work / "image/nyuryoku1.bmp", work) : kMaxPeakKiB;
  const std::optional<std::string> refusal =
      expectedDetectorRefusal(c, work / "image/nyuryoku1.bmp");
  const std::set<std::string> before = listTree(work.path());

  const ProcessResult r = skinmark::test::runProcess(argv, options(work));

  expectEndedCleanly(r, maxPeakKiB);
  // Without a display even a picture that decodes ends in an error.
  EXPECT_TRUE(r.exitedWith(1)) << describe(r);
  EXPECT_EQ(r.err, "skin-detector: error: " +
                       (refusal ? "image/nyuryoku1.bmp: " + *refusal : kNoWindow) + "\n")
      << describe(r);
  EXPECT_EQ(listTree(work.path()), before);
}

#ifdef SKINMARK_PATH
TEST_P(HostileFile, SkinmarkRefusesOrMarksAndLeavesNothingHalfWritten) {
  const HostileCase& c = GetParam();
  TempDir work;
  fs::create_directories(work / "in");
  const std::string input = "in/x" + c.extension;
  skinmark::test::createHostileFile(c, work / input);
  const std::vector<std::string> argv = {SKINMARK_PATH, "-q", "-o", "out", input};
  const long maxPeakKiB = c.bomb ? bombLimitKiB(argv, work / input, work) : kMaxPeakKiB;
  const std::optional<std::string> refusal = expectedRefusal(c, work / input);
  fs::remove_all(work / "out");
  const std::set<std::string> before = listTree(work.path());

  const ProcessResult r = skinmark::test::runProcess(argv, options(work));
  expectEndedCleanly(r, maxPeakKiB);

  // The output folder may be made; what it holds is checked below.
  std::set<std::string> after = listTree(work.path());
  std::vector<std::string> outputs;
  for (auto it = after.begin(); it != after.end();) {
    if (it->rfind("out/", 0) == 0) {
      if (*it != "out/") outputs.push_back(*it);
      it = after.erase(it);
    } else {
      ++it;
    }
  }
  EXPECT_EQ(after, before) << "the input folder changed";

  if (!refusal) {
    EXPECT_TRUE(r.exitedWith(0)) << describe(r);
    ASSERT_EQ(outputs.size(), 1u) << describe(r);
    const cv::Mat written = cv::imread((work / outputs[0]).string(), cv::IMREAD_UNCHANGED);
    const cv::Mat decoded = cv::imread((work / input).string(), cv::IMREAD_COLOR);
    EXPECT_TRUE(skinmark::test::sameBytes(written, skinmark::test::referenceMarked(decoded)));
    return;
  }
  EXPECT_TRUE(r.exitedWith(1)) << describe(r);
  // The tool's one message is all there is: no decoder adds its own.
  EXPECT_EQ(r.err, "skinmark: error: " + input + ": " + *refusal + "\n") << describe(r);
  EXPECT_TRUE(outputs.empty()) << "wrote " << (outputs.empty() ? "" : outputs[0]);
}
#endif

INSTANTIATE_TEST_SUITE_P(Table, HostileFile, ::testing::ValuesIn(skinmark::test::hostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& param) {
                           return param.param.name;
                         });

// The fuzz target's checks on every file of bytes in the table: the header
// reader on the exact bytes, the decoder and every kernel variant against
// the reference. Bombs are left to the process tests, where a failed guard
// costs a child its memory rather than this process.
std::vector<HostileCase> decodableCases() {
  std::vector<HostileCase> cases;
  for (const HostileCase& c : skinmark::test::hostileCases()) {
    if (c.kind == HostileKind::kBytes && !c.bomb) cases.push_back(c);
  }
  return cases;
}

class HostileBytes : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileBytes, PassFuzzChecks) {
  const std::string bytes = GetParam().bytes();
  const std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
  for (const std::string& failure : skinmark::fuzz::checkPictureBytes(exact.data(), exact.size())) {
    ADD_FAILURE() << failure;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileBytes, ::testing::ValuesIn(decodableCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& param) {
                           return param.param.name;
                         });

}  // namespace
