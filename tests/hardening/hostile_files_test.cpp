// Both programs on the table of hostile inputs, as real processes: no
// signal, no hang, bounded memory, nothing written but a whole result, and
// the outcome the table expects, which a suite's name says the source of:
// "Judged" for a verdict judged by hand (refused with this exact reason),
// "AsImread" for cv::imread's on the same bytes (a picture that decodes must
// come out as the reference marking of imread's pixels).
#include "hardening/hostile_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "decoder_differential_check.h"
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

cv::Mat imreadColour(const fs::path& file) {
  try {
    return cv::imread(file.string(), cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    return cv::Mat();
  }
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

// `err` is exactly `prefix` + the judged reason + a newline.
void expectJudgedMessage(const std::string& err, const std::string& prefix,
                         const skinmark::test::Expected& expected) {
  if (!expected.reasonIsPrefix) {
    EXPECT_EQ(err, prefix + expected.reason + "\n");
    return;
  }
  EXPECT_EQ(err.rfind(prefix + expected.reason, 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// skin-detector on a case under the fixed name, with no display: it must
// end cleanly, with status 1, and leave its folders as they were. Returns
// what it printed on standard error.
std::string runSkinDetector(const HostileCase& c, TempDir& work, fs::path& input) {
  fs::create_directories(work / "image");
  fs::create_directories(work / "result_image");
  input = work / "image/nyuryoku1.bmp";
  skinmark::test::createHostileFile(c, input);
  const std::vector<std::string> argv = {SKIN_DETECTOR_PATH};
  const long maxPeakKiB = c.bomb ? bombLimitKiB(argv, input, work) : kMaxPeakKiB;
  const std::set<std::string> before = listTree(work.path());

  const ProcessResult r = skinmark::test::runProcess(argv, options(work));

  expectEndedCleanly(r, maxPeakKiB);
  // Without a display even a picture that decodes ends in an error.
  EXPECT_TRUE(r.exitedWith(1)) << describe(r);
  EXPECT_EQ(listTree(work.path()), before);
  return r.err;
}

const char kDetectorPrefix[] = "skin-detector: error: image/nyuryoku1.bmp: ";

class SkinDetectorJudged : public ::testing::TestWithParam<HostileCase> {};

TEST_P(SkinDetectorJudged, RefusesWithTheJudgedReason) {
  TempDir work;
  fs::path input;
  const std::string err = runSkinDetector(GetParam(), work, input);
  expectJudgedMessage(err, kDetectorPrefix, GetParam().skinDetector);
}

class SkinDetectorAsImread : public ::testing::TestWithParam<HostileCase> {};

// Past the header check, imread decides: a picture gets as far as the
// window, nothing is refused as undecodable.
TEST_P(SkinDetectorAsImread, OpensTheWindowOnlyWhereImreadDecodes) {
  TempDir work;
  fs::path input;
  const std::string err = runSkinDetector(GetParam(), work, input);
  const bool decodes = !imreadColour(input).empty();
  EXPECT_EQ(err, decodes ? "skin-detector: error: " + std::string(kNoWindow) + "\n"
                         : kDetectorPrefix + std::string(kDetectorUndecodable) + "\n")
      << (decodes ? "imread decodes it" : "imread decodes nothing");
}

#ifdef SKINMARK_PATH
// skinmark on a case, with no display. It must end cleanly and leave the
// input folder as it was; returns what it wrote to the output folder and
// its result.
struct SkinmarkRun {
  ProcessResult result;
  std::vector<std::string> outputs;  // relative to the working folder
  std::string input;                 // as given, relative to the working folder
};

SkinmarkRun runSkinmark(const HostileCase& c, const TempDir& work) {
  SkinmarkRun run;
  fs::create_directories(work / "in");
  run.input = "in/x" + c.extension;
  skinmark::test::createHostileFile(c, work / run.input);
  const std::vector<std::string> argv = {SKINMARK_PATH, "-q", "-o", "out", run.input};
  const long maxPeakKiB = c.bomb ? bombLimitKiB(argv, work / run.input, work) : kMaxPeakKiB;
  fs::remove_all(work / "out");
  const std::set<std::string> before = listTree(work.path());

  run.result = skinmark::test::runProcess(argv, options(work));
  expectEndedCleanly(run.result, maxPeakKiB);

  // The output folder may be made; what it holds is checked by the caller.
  std::set<std::string> after = listTree(work.path());
  for (auto it = after.begin(); it != after.end();) {
    if (it->rfind("out/", 0) == 0) {
      if (*it != "out/") run.outputs.push_back(*it);
      it = after.erase(it);
    } else {
      ++it;
    }
  }
  EXPECT_EQ(after, before) << "the input folder changed";
  return run;
}

class SkinmarkJudged : public ::testing::TestWithParam<HostileCase> {};

TEST_P(SkinmarkJudged, RefusesWithTheJudgedReasonAndWritesNothing) {
  TempDir work;
  const SkinmarkRun run = runSkinmark(GetParam(), work);
  EXPECT_TRUE(run.result.exitedWith(1)) << describe(run.result);
  // The tool's one message is all there is: no decoder adds its own.
  expectJudgedMessage(run.result.err, "skinmark: error: " + run.input + ": ", GetParam().skinmark);
  EXPECT_TRUE(run.outputs.empty()) << "wrote " << (run.outputs.empty() ? "" : run.outputs[0]);
}

class SkinmarkAsImread : public ::testing::TestWithParam<HostileCase> {};

TEST_P(SkinmarkAsImread, MarksThePixelsImreadDecodes) {
  TempDir work;
  const SkinmarkRun run = runSkinmark(GetParam(), work);
  const cv::Mat decoded = imreadColour(work / run.input);
  ASSERT_FALSE(decoded.empty()) << "imread decodes nothing, so it cannot judge this case";
  EXPECT_TRUE(run.result.exitedWith(0)) << describe(run.result);
  ASSERT_EQ(run.outputs.size(), 1u) << describe(run.result);
  const cv::Mat written = cv::imread((work / run.outputs[0]).string(), cv::IMREAD_UNCHANGED);
  EXPECT_TRUE(skinmark::test::sameBytes(written, skinmark::test::referenceMarked(decoded)));
}

#endif

std::vector<HostileCase> casesJudgedBy(skinmark::test::Oracle oracle,
                                       skinmark::test::Expected HostileCase::*program) {
  std::vector<HostileCase> cases;
  for (const HostileCase& c : skinmark::test::hostileCases()) {
    if ((c.*program).oracle == oracle) cases.push_back(c);
  }
  return cases;
}

std::string caseName(const ::testing::TestParamInfo<HostileCase>& param) {
  return param.param.name;
}

using skinmark::test::Oracle;
INSTANTIATE_TEST_SUITE_P(Table, SkinDetectorJudged,
                         ::testing::ValuesIn(casesJudgedBy(Oracle::kJudged,
                                                           &HostileCase::skinDetector)),
                         caseName);
INSTANTIATE_TEST_SUITE_P(Table, SkinDetectorAsImread,
                         ::testing::ValuesIn(casesJudgedBy(Oracle::kImread,
                                                           &HostileCase::skinDetector)),
                         caseName);
#ifdef SKINMARK_PATH
INSTANTIATE_TEST_SUITE_P(Table, SkinmarkJudged,
                         ::testing::ValuesIn(casesJudgedBy(Oracle::kJudged,
                                                           &HostileCase::skinmark)),
                         caseName);
INSTANTIATE_TEST_SUITE_P(Table, SkinmarkAsImread,
                         ::testing::ValuesIn(casesJudgedBy(Oracle::kImread,
                                                           &HostileCase::skinmark)),
                         caseName);
#endif

// The fuzz targets' checks on every file of bytes in the table: the header
// reader on the exact bytes, the decoder and every kernel variant against
// the reference, and io's decoders against cv::imread. Bombs are left to the process tests, where a
// failed guard costs a child its memory rather than this process.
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

TEST_P(HostileBytes, DecodeAsImreadDoes) {
  const std::string bytes = GetParam().bytes();
  const std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
  for (const std::string& failure :
       skinmark::fuzz::checkDecodersAgainstImread(exact.data(), exact.size())) {
    ADD_FAILURE() << failure;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileBytes, ::testing::ValuesIn(decodableCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& param) {
                           return param.param.name;
                         });

}  // namespace
