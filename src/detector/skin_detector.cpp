#include "skin_detector.h"

#include <cstdint>
#include <new>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "debug_channel.h"
#include "display.h"
#include "input_access.h"
#include "io/picture_io.h"
#include "modules/bgr_picture.h"
#include "modules/decode_pixel_limit.h"

namespace {

const char* const kInputWindow = "input";
const char* const kMarkedWindow = "Ferovin";
const char* const kOutputPrefix = "result_";

// "ファイルがなかったよ\n" in Shift_JIS: ten double-byte characters and a
// line feed, 21 bytes. Kept as bytes so the source encoding cannot alter it.
const char kMissingInputMessage[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xAA\x82\xC8\x82\xA9\x82\xC1\x82\xBD\x82\xE6\x0A";

const char* const kErrorPrefix = "skin-detector: error: ";

// On a console the path is the end of a line; without the break the shell
// prompt would run on after it.
const char* const kLineEnd = "\n";

void reportError(const std::string& subject, const std::string& reason) {
  writeDebugOutput(kErrorPrefix + subject + ": " + reason + "\n");
}

// A file whose header was understood but whose pixels did not decode.
const char* const kUndecodable =
    "not a picture that can be decoded (damaged, cut off or of an unsupported format)";

// How long one key wait lasts before the windows are looked at again: short
// enough that closing the last window feels immediate.
constexpr int kWindowPollMs = 50;

bool windowOpen(const char* title) {
  // Qt hides a window whose close button was used; one that is gone
  // altogether reports a negative value.
  return cv::getWindowProperty(title, cv::WND_PROP_VISIBLE) > 0;
}

// Waits, without time limit, for a key in either window. Closing a window
// does not end cv::waitKey(0), so the wait is cut into short ones: once no
// window of the run is left open, the wait ends as a key press would and the
// run goes on to write the result.
void waitForKeyOrClosedWindows() {
  for (;;) {
    if (cv::waitKey(kWindowPollMs) != -1) return;
    if (!windowOpen(kInputWindow) && !windowOpen(kMarkedWindow)) return;
  }
}

}  // namespace

SkinDetector::SkinDetector() {}

SkinDetector::~SkinDetector() {}

bool SkinDetector::fileExists(std::string path) { return inputOpensForReading(path); }

SkinDetector::Outcome SkinDetector::detect(std::string path) {
  if (!fileExists(path)) {
    writeShiftJisDebugOutput(kMissingInputMessage);
    writeDebugOutput(path + kLineEnd);
    return Outcome::kInputMissing;
  }

  // Special files, empty files, unknown headers and pixel bombs are refused
  // before the decoder allocates anything.
  const skinmark::Status check =
      skinmark::io::checkPictureFile(path, skinmark::io::kDefaultMaxPixels);
  if (!check) {
    reportError(path, check.reason());
    return Outcome::kInputUndecodable;
  }

  // The program's messages are its own: OpenCV's log stays off, and so
  // does what the decoders print while the picture is read.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  // The header check reads sizes its own way; the limit holds as well on
  // the size the decoder acts on, before it allocates.
  cv::Mat srcImage;
  std::string decodeFailure;
  std::uint64_t width = 0, height = 0;
  bool overLimit = false;
  {
    const skinmark::modules::DecodePixelLimit limit(skinmark::io::kDefaultMaxPixels);
    try {
      const MutedStderr muted;
      srcImage = cv::imread(path, 1);
    } catch (const cv::Exception& e) {
      // e.err alone: e.msg adds OpenCV's source file and line.
      decodeFailure = "the decoder gave up: " + e.err;
    } catch (const std::bad_alloc&) {
      decodeFailure = "the decoder gave up: out of memory";
    }
    overLimit = limit.refused(width, height);
  }
  if (overLimit) {
    srcImage.release();
    reportError(path,
                skinmark::io::pictureOverPixelLimit(width, height, skinmark::io::kDefaultMaxPixels)
                    .reason());
    return Outcome::kInputUndecodable;
  }
  if (srcImage.empty()) {
    reportError(path, decodeFailure.empty() ? kUndecodable : decodeFailure);
    return Outcome::kInputUndecodable;
  }
  // The pass reads three bytes a pixel; a grey PFM comes back with one.
  if (!skinmark::modules::makeBgr(srcImage)) {
    reportError(path, "the decoder gave up: unsupported pixel type");
    return Outcome::kInputUndecodable;
  }

  cv::Mat outImage = srcImage.clone();
  markNonSkin(srcImage, outImage);

  std::string noDisplay;
  if (!displayAvailable(noDisplay)) {
    reportError("no window can be opened", noDisplay);
    return Outcome::kNoDisplay;
  }
  quietenToolkitLog();
  cv::imshow(kInputWindow, srcImage);
  cv::imshow(kMarkedWindow, outImage);
  waitForKeyOrClosedWindows();

  const std::string outputFilename = kOutputPrefix + path;
  // The bytes cv::imwrite would write (the encoder chosen by extension, an
  // empty parameter list), but through checked writes to a temporary file
  // that is renamed into place: cv::imwrite reports success on a full disk
  // and leaves a cut-off file. The previous result is always replaced.
  const skinmark::Status written = skinmark::io::writePictureAtomically(
      outputFilename, outImage, std::vector<int>(), /*replaceExisting=*/true);
  if (!written) {
    reportError(outputFilename, "the result could not be written (" + written.reason() + ")");
    return Outcome::kWriteFailed;
  }
  return Outcome::kMarked;
}
