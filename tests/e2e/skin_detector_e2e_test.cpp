// The real skin-detector, run in a private working folder. Window tests use
// a private Xvfb that the fixture starts, real windows found by title, and a
// real key press from xdotool.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include <opencv2/imgcodecs.hpp>

#include "support/fixtures.h"
#include <thread>

#include "support/process.h"
#include "support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using skinmark::test::Process;
using skinmark::test::ProcessOptions;
using skinmark::test::ProcessResult;
using skinmark::test::TempDir;

// The missing-input message as a console shows it (UTF-8).
const char kMissingInputUtf8[] = "ファイルがなかったよ\n";

class SkinDetectorRun : public ::testing::Test {
 protected:
  // A working folder with image/ and, when asked, result_image/.
  void layOut(const fs::path& picture, bool withResultFolder) {
    fs::create_directories(work_ / "image");
    if (!picture.empty()) fs::copy_file(picture, work_ / "image/nyuryoku1.bmp");
    if (withResultFolder) fs::create_directories(work_ / "result_image");
  }

  ProcessOptions options(const std::string& display) const {
    ProcessOptions o;
    o.workDir = work_.path().string();
    o.env["DISPLAY"] = display.empty() ? std::nullopt : std::optional<std::string>(display);
    o.env["QT_QPA_PLATFORM"] = std::nullopt;
    o.timeoutSeconds = 60;
    return o;
  }

  // Runs the program, waits for both windows, presses a key in one of them.
  ProcessResult runWithKeyPress(const skinmark::test::Xvfb& x) {
    Process program({SKIN_DETECTOR_PATH, "ignored", "--arguments"}, options(x.display()));
    std::string inputWindow;
    std::string markedWindow;
    const bool shown = skinmark::test::waitFor(
        [&] {
          inputWindow = x.findWindow("^input$");
          markedWindow = x.findWindow("^Ferovin$");
          return !program.running() || (!inputWindow.empty() && !markedWindow.empty());
        },
        30);
    EXPECT_TRUE(shown && program.running()) << "windows did not appear: " << program.errorsSoFar();
    if (const char* shot = std::getenv("SKINMARK_SCREENSHOT"); shot != nullptr && *shot) {
      x.screenshot(shot);
    }
    // The wait lasts until the key; the program must still be running.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(program.running()) << "did not wait for a key";
    x.pressKey(markedWindow.empty() ? inputWindow : markedWindow, "space");
    return program.wait(30);
  }

  TempDir work_;
};

TEST_F(SkinDetectorRun, ShowsBothWindowsAndWritesTheMarkedCopyAfterAKey) {
  skinmark::test::Xvfb x;
  layOut(SKINMARK_SAMPLE_IMAGE, true);
  const ProcessResult result = runWithKeyPress(x);
  ASSERT_TRUE(result.exitedWith(0)) << result.exitCode << " " << result.signal << result.err;

  const cv::Mat written = cv::imread((work_ / "result_image/nyuryoku1.bmp").string(), -1);
  const cv::Mat expected = skinmark::test::referenceMarked(cv::imread(SKINMARK_SAMPLE_IMAGE, 1));
  EXPECT_TRUE(skinmark::test::sameBytes(written, expected));
}

TEST_F(SkinDetectorRun, MissingInputIsReportedWithNoWindowAndNoFile) {
  skinmark::test::Xvfb x;
  layOut({}, true);
  const ProcessResult result = skinmark::test::runProcess({SKIN_DETECTOR_PATH}, options(x.display()));
  EXPECT_TRUE(result.exitedWith(1)) << result.exitCode << " " << result.signal;
  EXPECT_EQ(result.err, std::string(kMissingInputUtf8) + "image/nyuryoku1.bmp\n");
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(fs::is_empty(work_ / "result_image"));
  EXPECT_EQ(x.findWindow("^input$"), "");
}

TEST_F(SkinDetectorRun, MissingResultFolderStillShowsAndWaitsThenFails) {
  skinmark::test::Xvfb x;
  layOut(SKINMARK_SAMPLE_IMAGE, false);
  const ProcessResult result = runWithKeyPress(x);
  EXPECT_TRUE(result.exitedWith(1)) << result.exitCode << " " << result.signal;
  EXPECT_NE(result.err.find("result_image/nyuryoku1.bmp"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("could not be written"), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(work_ / "result_image"));
}

struct FailureCase {
  const char* name;
  std::string inputBytes;  // written as image/nyuryoku1.bmp
  bool withDisplay;
  const char* expectedText;
};

class SkinDetectorFailure : public SkinDetectorRun,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SkinDetectorFailure, ReportsAndExitsOneWithoutASignalOrAFile) {
  const FailureCase& c = GetParam();
  std::unique_ptr<skinmark::test::Xvfb> x;
  if (c.withDisplay) x = std::make_unique<skinmark::test::Xvfb>();
  layOut({}, true);
  skinmark::test::writeFile(work_ / "image/nyuryoku1.bmp", c.inputBytes);

  const ProcessResult result = skinmark::test::runProcess(
      {SKIN_DETECTOR_PATH}, options(x ? x->display() : std::string()));
  EXPECT_EQ(result.signal, 0) << "killed by signal " << result.signal;
  EXPECT_TRUE(result.exitedWith(1)) << result.exitCode << "\n" << result.err;
  EXPECT_NE(result.err.find(c.expectedText), std::string::npos) << result.err;
  EXPECT_TRUE(fs::is_empty(work_ / "result_image"));
  if (x) {
    EXPECT_EQ(x->findWindow("^input$"), "");
  }
}

std::string sampleBytes() { return skinmark::test::readFile(SKINMARK_SAMPLE_IMAGE); }

INSTANTIATE_TEST_SUITE_P(
    Inputs, SkinDetectorFailure,
    ::testing::Values(
        FailureCase{"EmptyFile", "", true, "image/nyuryoku1.bmp: the file is empty"},
        FailureCase{"Text", "hello, this is not a picture\n", true, "image/nyuryoku1.bmp: not a picture"},
        FailureCase{"CutOffBmp", sampleBytes().substr(0, 40), true, "image/nyuryoku1.bmp:"},
        FailureCase{"CutOffJpeg",
                    skinmark::test::readFile(skinmark::test::testData("truncated.jpg")), true,
                    "image/nyuryoku1.bmp:"},
        FailureCase{"NoDisplay", sampleBytes(), false, "no window can be opened"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
