// The real skin-detector, run in a private working folder. Window tests use
// a private Xvfb that the fixture starts, real windows found by title, and a
// real key press from xdotool.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <optional>

#include "e2e/window_close.h"
#include "e2e/window_watch.h"
#include "io/crafted_pictures.h"
#include "modules/bgr_picture.h"
#include "oracle/reference_oracle.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using skinmark::test::lastLine;
using skinmark::test::Process;
using skinmark::test::ProcessOptions;
using skinmark::test::ProcessResult;
using skinmark::test::TempDir;

// The missing-input message as a console shows it (UTF-8).
const char kMissingInputUtf8[] = "ファイルがなかったよ\n";

const char kUndecodable[] =
    "not a picture that can be decoded (damaged, cut off or of an unsupported format)";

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
    // As on a console with no login session (CI's, su's, a container's),
    // where Qt would warn about it; Qt's log is the user's to ask for.
    o.env["XDG_RUNTIME_DIR"] = std::nullopt;
    o.env["QT_LOGGING_RULES"] = std::nullopt;
    o.timeoutSeconds = 60;
    return o;
  }

  // The ids of the program's two windows, once it waits for a key: the
  // result is unset when the program ends first or the wait does not begin.
  //
  // A window exists as soon as its imshow makes it, but the wait begins only
  // after both. A close request handled in between is undone when the second
  // imshow shows its window again (as a user would see), and a key sent
  // before the event loop first runs can be lost. Windows are first painted
  // in the wait, so the marker's pure blue on screen says it has begun; every
  // picture these tests show has non-skin pixels.
  struct Windows {
    std::string input;
    std::string marked;
  };
  std::optional<Windows> waitForTheKeyWait(const skinmark::test::Xvfb& x, Process& program) {
    Windows windows;
    const bool waiting = skinmark::test::waitFor(
        [&] {
          if (!program.running()) return true;
          if (windows.input.empty()) windows.input = x.findWindow("^input$");
          if (windows.marked.empty()) windows.marked = x.findWindow("^Ferovin$");
          return !windows.input.empty() && !windows.marked.empty() &&
                 x.showsColour(windows.marked, 0, 0, 255);
        },
        30);
    if (!waiting || !program.running()) return std::nullopt;
    return windows;
  }

  // Whether the program, in its key wait, goes on waiting: its main thread
  // goes round the wait, asleep in it each time, many times over while it
  // runs and writes nothing. Returns as soon as that is seen, or as soon as
  // the program ends or writes its result.
  bool keepsWaiting(Process& program) const {
    // The wait is made of cv::waitKey(50) calls, in which Qt's event loop
    // sleeps about a millisecond at a time: some 800 rounds a second.
    constexpr long kRounds = 200;
    const fs::path result = work_ / "result_image/nyuryoku1.bmp";
    long first = -1;
    bool waited = false;
    skinmark::test::waitFor(
        [&] {
          if (!program.running() || fs::exists(result)) return true;
          const std::optional<skinmark::test::ThreadActivity> main =
              skinmark::test::threadActivity(program.pid(), program.pid());
          if (!main || !main->blocked) return false;
          if (first < 0) first = main->voluntarySwitches;
          waited = main->voluntarySwitches - first >= kRounds;
          return waited;
        },
        30);
    return waited && program.running() && !fs::exists(result);
  }

  // Runs the program, waits for its key wait, presses a key in the marked
  // window.
  ProcessResult runWithKeyPress(const skinmark::test::Xvfb& x) {
    Process program({SKIN_DETECTOR_PATH, "ignored", "--arguments"}, options(x.display()));
    const std::optional<Windows> windows = waitForTheKeyWait(x, program);
    EXPECT_TRUE(windows) << "the windows did not appear or were never painted: "
                         << program.errorsSoFar();
    if (const char* shot = std::getenv("SKINMARK_SCREENSHOT"); shot != nullptr && *shot) {
      x.screenshot(shot);
    }
    // The wait lasts until the key, and nothing is written before it.
    EXPECT_TRUE(keepsWaiting(program)) << "did not wait for a key";
    if (windows) x.pressKey(windows->marked, "space");
    return program.wait(30);
  }

  TempDir work_;
};

// Pictures of several formats under the fixed name; each is read as 3-channel
// colour, and the result is the reference marking of what cv::imread gives.
struct PictureCase {
  const char* name;
  std::function<void(const fs::path&)> make;  // writes the picture to the path
};

class SkinDetectorPicture : public SkinDetectorRun,
                            public ::testing::WithParamInterface<PictureCase> {};

void copyFrom(const fs::path& from, const fs::path& to) { fs::copy_file(from, to); }

TEST_P(SkinDetectorPicture, ShowsBothWindowsAndWritesTheMarkedCopyAfterAKey) {
  skinmark::test::Xvfb x;
  layOut({}, true);
  const fs::path input = work_ / "image/nyuryoku1.bmp";
  GetParam().make(input);
  const ProcessResult result = runWithKeyPress(x);
  ASSERT_TRUE(result.exitedWith(0)) << result.exitCode << " " << result.signal << result.err;
  // Nothing but the program's own messages, and a normal run has none.
  EXPECT_EQ(result.err, "");

  const cv::Mat written = cv::imread((work_ / "result_image/nyuryoku1.bmp").string(), -1);
  // What cv::imread gives, with a grey PFM's one channel made three.
  cv::Mat decoded = cv::imread(input.string(), 1);
  ASSERT_TRUE(skinmark::modules::makeBgr(decoded));
  const cv::Mat expected = skinmark::test::referenceMarked(decoded);
  EXPECT_TRUE(skinmark::test::sameBytes(written, expected));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SkinDetectorPicture,
    ::testing::Values(
        PictureCase{"SampleBmp", [](const fs::path& p) { copyFrom(SKINMARK_SAMPLE_IMAGE, p); }},
        PictureCase{"GreyPng",
                    [](const fs::path& p) { copyFrom(skinmark::test::testData("camera.png"), p); }},
        PictureCase{"Grey16BitTiff",
                    [](const fs::path& p) {
                      copyFrom(skinmark::test::testData("chessboard_GRAY_U16.tif"), p);
                    }},
        // OpenCV's PFM reader gives a grey "Pf" file one channel even
        // when asked for colour.
        PictureCase{"GreyPfm",
                    [](const fs::path& p) {
                      cv::Mat grey;
                      cv::extractChannel(skinmark::test::allColoursImage(), grey, 1);
                      grey.convertTo(grey, CV_32F, 1.0 / 255);
                      const fs::path pfm = fs::path(p).replace_extension(".pfm");
                      ASSERT_TRUE(cv::imwrite(pfm.string(), grey));
                      fs::rename(pfm, p);
                    }},
        PictureCase{"AllColoursPng",
                    [](const fs::path& p) {
                      std::vector<unsigned char> png;
                      cv::imencode(".png", skinmark::test::allColoursImage(), png);
                      skinmark::test::writeFile(p, std::string(png.begin(), png.end()));
                    }}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(SkinDetectorRun, MissingInputIsReportedWithNoWindowAndNoFile) {
  skinmark::test::Xvfb x;
  skinmark::test::WindowWatch watch(x.display());
  layOut({}, true);
  const ProcessResult result =
      skinmark::test::runProcess({SKIN_DETECTOR_PATH}, options(x.display()));
  EXPECT_TRUE(result.exitedWith(1)) << result.exitCode << " " << result.signal;
  EXPECT_EQ(result.err, std::string(kMissingInputUtf8) + "image/nyuryoku1.bmp\n");
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(fs::is_empty(work_ / "result_image"));
  EXPECT_EQ(watch.windowsShown(), 0);
}

TEST_F(SkinDetectorRun, MissingResultFolderStillShowsAndWaitsThenFails) {
  skinmark::test::Xvfb x;
  layOut(SKINMARK_SAMPLE_IMAGE, false);
  const ProcessResult result = runWithKeyPress(x);
  EXPECT_TRUE(result.exitedWith(1)) << result.exitCode << " " << result.signal;
  EXPECT_EQ(lastLine(result.err),
            "skin-detector: error: result_image/nyuryoku1.bmp: the result could not be written "
            "(the folder result_image does not exist)")
      << result.err;
  EXPECT_FALSE(fs::exists(work_ / "result_image"));
}

// Where the program's DISPLAY points.
enum class Screen { kXvfb, kUnset, kUnreachable };

// What stands at image/nyuryoku1.bmp.
enum class Input { kFile, kFifo, kFolder };

struct FailureCase {
  const char* name;
  std::string inputBytes;  // written as image/nyuryoku1.bmp
  Screen screen;
  std::string expectedError;  // the program's message, after its prefix
  Input input = Input::kFile;
};

class SkinDetectorFailure : public SkinDetectorRun,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SkinDetectorFailure, ReportsAndExitsOneWithoutASignalOrAFile) {
  const FailureCase& c = GetParam();
  std::unique_ptr<skinmark::test::Xvfb> x;
  std::unique_ptr<skinmark::test::WindowWatch> watch;
  if (c.screen == Screen::kXvfb) {
    x = std::make_unique<skinmark::test::Xvfb>();
    watch = std::make_unique<skinmark::test::WindowWatch>(x->display());
  }
  layOut({}, true);
  const fs::path input = work_ / "image/nyuryoku1.bmp";
  if (c.input == Input::kFifo) {
    ASSERT_EQ(::mkfifo(input.c_str(), 0644), 0);
  } else if (c.input == Input::kFolder) {
    fs::create_directory(input);
  } else {
    skinmark::test::writeFile(input, c.inputBytes);
  }

  const ProcessResult result = skinmark::test::runProcess(
      {SKIN_DETECTOR_PATH}, options(x                                  ? x->display()
                                    : c.screen == Screen::kUnreachable ? ":4711"
                                                                       : ""));
  EXPECT_EQ(result.signal, 0) << "killed by signal " << result.signal;
  EXPECT_TRUE(result.exitedWith(1)) << result.exitCode << "\n" << result.err;
  // The program's one message is all there is: no decoder adds its own.
  EXPECT_EQ(result.err, "skin-detector: error: " + c.expectedError + "\n");
  EXPECT_TRUE(fs::is_empty(work_ / "result_image"));
  // The bound hostile inputs must stay under; a decoded pixel bomb is 1.2 GB.
  EXPECT_LT(result.peakMemoryKiB, 400 * 1024) << "peak memory in KiB";
  // The windows would be gone with the program: no window was ever shown.
  if (watch) {
    EXPECT_EQ(watch->windowsShown(), 0);
  }
}

std::string sampleBytes() { return skinmark::test::readFile(SKINMARK_SAMPLE_IMAGE); }

INSTANTIATE_TEST_SUITE_P(
    Inputs, SkinDetectorFailure,
    ::testing::Values(
        FailureCase{"EmptyFile", "", Screen::kXvfb, "image/nyuryoku1.bmp: the file is empty"},
        FailureCase{"Text", "hello, this is not a picture\n", Screen::kXvfb,
                    "image/nyuryoku1.bmp: not a picture of a supported format (BMP, JPEG, JPEG "
                    "2000, PNG, PNM, PAM, PFM, Radiance HDR, Sun raster, TIFF, WebP or OpenEXR)"},
        FailureCase{"CutOffBmp", sampleBytes().substr(0, 40), Screen::kXvfb,
                    std::string("image/nyuryoku1.bmp: ") + kUndecodable},
        FailureCase{"CutOffJpeg",
                    skinmark::test::readFile(skinmark::test::testData("truncated.jpg")),
                    Screen::kXvfb, std::string("image/nyuryoku1.bmp: ") + kUndecodable},
        FailureCase{"NoDisplay", sampleBytes(), Screen::kUnset,
                    "no window can be opened: DISPLAY is not set"},
        FailureCase{"UnreachableDisplay", sampleBytes(), Screen::kUnreachable,
                    "no window can be opened: the display :4711 (from DISPLAY) does not answer"},
        FailureCase{"Fifo", "", Screen::kXvfb, "image/nyuryoku1.bmp: not a regular file (a FIFO)",
                    Input::kFifo},
        FailureCase{"Folder", "", Screen::kXvfb,
                    "image/nyuryoku1.bmp: not a regular file (a folder)", Input::kFolder},
        // A complete 400 kB PNG whose 20000 x 20000 pixels decode to 1.2 GB.
        FailureCase{"PngBomb", skinmark::test::zeroPng(20000, 20000, true), Screen::kXvfb,
                    "image/nyuryoku1.bmp: the picture declares 20000 x 20000 pixels, more than "
                    "the limit of 250000000"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Which windows get a close request, and whether a key follows.
struct CloseCase {
  const char* name;
  bool closeInput;
  bool closeMarked;
  bool keyInMarked;  // after the closes, a key in "Ferovin"
};

class SkinDetectorClose : public SkinDetectorRun,
                          public ::testing::WithParamInterface<CloseCase> {};

// Closing both windows ends the wait as a key would; closing one leaves the
// other waiting for its key. Either way the result is the marked copy.
TEST_P(SkinDetectorClose, WritesTheResultOnceTheWaitEnds) {
  const CloseCase& c = GetParam();
  skinmark::test::Xvfb x;
  layOut(SKINMARK_SAMPLE_IMAGE, true);
  Process program({SKIN_DETECTOR_PATH}, options(x.display()));
  const std::optional<Windows> windows = waitForTheKeyWait(x, program);
  ASSERT_TRUE(windows) << "the windows did not appear or were never painted: "
                       << program.errorsSoFar();
  if (c.closeInput) skinmark::test::requestClose(x.display(), windows->input);
  if (c.closeMarked) skinmark::test::requestClose(x.display(), windows->marked);
  if (c.keyInMarked) {
    // The program hides the window it was asked to close, then waits on.
    EXPECT_TRUE(skinmark::test::waitFor(
        [&] { return !program.running() || !x.isViewable(windows->input); }, 20))
        << "the input window was not closed";
    EXPECT_TRUE(keepsWaiting(program)) << "one window is still open; the wait must go on";
    x.pressKey(windows->marked, "space");
  }
  const ProcessResult result = program.wait(20);
  ASSERT_TRUE(result.exitedWith(0))
      << result.exitCode << " " << result.signal << " " << result.timedOut << result.err;
  const cv::Mat written = cv::imread((work_ / "result_image/nyuryoku1.bmp").string(), -1);
  EXPECT_TRUE(skinmark::test::sameBytes(
      written, skinmark::test::referenceMarked(cv::imread(SKINMARK_SAMPLE_IMAGE, 1))));
}

INSTANTIATE_TEST_SUITE_P(Windows, SkinDetectorClose,
                         ::testing::Values(CloseCase{"BothClosed", true, true, false},
                                           CloseCase{"InputClosedThenKey", true, false, true}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
