// Faults in the middle of a run: SIGINT and SIGTERM, and a full disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <sstream>

#include "cli/skinmark_test_support.h"
#include "support/isolation.h"

namespace skinmark::test {
namespace {

namespace fs = std::filesystem;

struct InterruptCase {
  const char* name;
  int signal;
  bool video;  // one long video instead of many pictures
};

class SkinmarkInterrupt : public SkinmarkTest,
                          public ::testing::WithParamInterface<InterruptCase> {};

// Signalled once the first output is finished (for a video, once its
// temporary file appears): finished outputs stay and decode, the one in progress is removed,
// and the status is 128 + the signal. The run says how far it got, and every
// input not done still gets its JSON line, with an error.
TEST_P(SkinmarkInterrupt, KeepsFinishedOutputsAndRemovesTheOneInProgress) {
  const InterruptCase& c = GetParam();
  const cv::Mat picture = variedPicture(400, 300, 1);
  std::vector<std::string> args = {SKINMARK_PATH, "--json", "-j", "1", "-o", "out"};
  if (c.video) {
    writeClip(work_ / "long.mkv", 320, 240, 600);
    args.push_back("long.mkv");
  } else {
    writePicture("batch/p000.png", picture);
    for (int i = 1; i < 400; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "batch/p%03d.png", i);
      fs::copy_file(work_ / "batch/p000.png", work_ / name);
    }
    args.push_back("batch");
  }
  Process program(args, options());
  // A finished picture's output (temporary files are hidden, with a leading
  // dot), or the video's temporary file.
  const auto begun = [&] {
    for (const std::string& name : filesBelow(work_ / "out")) {
      if (c.video || name[0] != '.') return true;
    }
    return false;
  };
  ASSERT_TRUE(waitFor([&] { return !program.running() || begun(); }, 60));
  program.sendSignal(c.signal);
  const ProcessResult result = program.wait(60);
  EXPECT_TRUE(result.exitedWith(128 + c.signal))
      << result.exitCode << " " << result.signal << result.err;

  const std::set<std::string> left = filesBelow(work_ / "out");
  const std::size_t inputs = c.video ? 1 : 400;
  // Every output left is a done input, so the summary's figures follow.
  const std::string summary = std::string("skinmark: error: interrupted by ") +
                              (c.signal == SIGINT ? "SIGINT" : "SIGTERM") + " after " +
                              std::to_string(left.size()) + " of " + std::to_string(inputs) +
                              " inputs; " + std::to_string(inputs - left.size()) + " not done\n";
  EXPECT_NE(result.err.find(summary), std::string::npos) << summary << result.err;
  std::istringstream lines(result.out);
  std::size_t jsonLines = 0;
  std::size_t notDone = 0;
  for (std::string line; std::getline(lines, line);) {
    ++jsonLines;
    if (line.find("\"error\":\"not done: the run was interrupted\"") != std::string::npos)
      ++notDone;
  }
  EXPECT_EQ(jsonLines, inputs) << result.out;
  EXPECT_EQ(notDone, inputs - left.size()) << result.out;
  if (c.video) {
    EXPECT_TRUE(left.empty()) << *left.begin();
    return;
  }
  EXPECT_LT(left.size(), 400u) << "finished before the signal";
  // The signal came after an output was finished: it must be there to check.
  ASSERT_FALSE(left.empty()) << "no finished output was kept";
  const cv::Mat expected = referenceMarked(picture);
  for (const std::string& name : left) {
    ASSERT_EQ(name[0], 'p') << "temporary file left: " << name;
    EXPECT_TRUE(sameBytes(cv::imread((work_ / "out" / name).string(), -1), expected)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, SkinmarkInterrupt,
                         ::testing::Values(InterruptCase{"SigintPictures", SIGINT, false},
                                           InterruptCase{"SigtermPictures", SIGTERM, false},
                                           InterruptCase{"SigintVideo", SIGINT, true}),
                         [](const auto& param) { return std::string(param.param.name); });

// A 2 MB tmpfs as the output folder, mounted in a mount namespace of the
// test's own (see runWithOwnMounts), where the checks run.
class SkinmarkFullDisk : public SkinmarkTest {
 protected:
  void mountSmallDisk() {
    fs::create_directories(work_ / "small");
    ASSERT_EQ(::mount("tmpfs", (work_ / "small").c_str(), "tmpfs", 0, "size=2m"), 0)
        << "tmpfs mount refused: " << std::strerror(errno);
  }
};

// Uncompressed 512 x 512 BMPs take 768 KiB each: two fit, the rest fail with
// the no-space reason and leave nothing behind.
TEST_F(SkinmarkFullDisk, ReportsNoSpaceAndLeavesNoPartialFile) {
  runWithOwnMounts([&] {
    mountSmallDisk();
    const cv::Mat picture = variedPicture(512, 512, 4);
    std::vector<std::string> args = {"--format", "bmp", "-j", "1", "-o", "small"};
    for (int i = 0; i < 5; ++i) {
      const std::string name = "p" + std::to_string(i) + ".png";
      writePicture(name, picture);
      args.push_back(name);
    }
    const ProcessResult result = run(args);
    EXPECT_TRUE(result.exitedWith(1)) << result.exitCode << result.err;
    EXPECT_EQ(
        errorLines(result.err),
        (std::set<std::string>{
            "skinmark: error: small/p2.bmp (output of p2.png): no space left on the device",
            "skinmark: error: small/p3.bmp (output of p3.png): no space left on the device",
            "skinmark: error: small/p4.bmp (output of p4.png): no space left on the device"}));
    const std::set<std::string> left = filesBelow(work_ / "small");
    EXPECT_EQ(left, (std::set<std::string>{"p0.bmp", "p1.bmp"})) << result.err;
    for (const std::string& name : left) {
      EXPECT_TRUE(
          sameBytes(cv::imread((work_ / "small" / name).string(), -1), referenceMarked(picture)))
          << name;
    }
  });
}

// A lossless video whose output cannot fit: the failing write is reported
// where it happens and the partial file is removed.
TEST_F(SkinmarkFullDisk, VideoThatDoesNotFitIsAnErrorWithNoFile) {
  runWithOwnMounts([&] {
    mountSmallDisk();
    writeClip(work_ / "noise.mkv", 320, 240, 40);  // random frames: ~9 MB losslessly
    const ProcessResult result = run({"-o", "small", "noise.mkv"});
    EXPECT_TRUE(result.exitedWith(1)) << result.exitCode << result.err;
    // The write that does not fit fails where it happens.
    EXPECT_EQ(
        result.err,
        "skinmark: error: small/noise.mkv (output of noise.mkv): no space left on the device\n");
    EXPECT_TRUE(filesBelow(work_ / "small").empty());
  });
}

}  // namespace
}  // namespace skinmark::test
