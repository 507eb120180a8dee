#pragma once

#include <opencv2/core/mat.hpp>
#include <string>

// The fixed skin-marking program's one class. It holds no state: every
// operation depends only on its arguments. The rule itself lives in the
// library (skinmark/rule.h); the class's rule operations forward to it.
//
// Pixel layout everywhere: cv::Mat of CV_8UC3, channels blue, green, red, so
// channel k of pixel column j sits at byte column 3*j + k of its row.
class SkinDetector {
 public:
  // How a run of detect() ended; the entry point maps it to an exit status.
  enum class Outcome {
    kMarked,            // result written
    kInputMissing,      // the input cannot be opened for reading
    kInputUndecodable,  // the input opens but does not decode as a picture
    kNoDisplay,         // no window can be opened
    kWriteFailed,       // windows shown, key pressed, result not written
  };

  SkinDetector();
  ~SkinDetector();

  // --- The detection run (skin_detector.cpp) ---

  // Presence check, load, copy, mark, show "input" and "Ferovin", wait for a
  // key, then write "result_" + path. Failures are reported on the debug
  // channel and returned; nothing is thrown.
  Outcome detect(std::string path);

  // True when `path` can be opened for reading. Nothing is read.
  bool fileExists(std::string path);

  // --- Skin colour analysis (skin_analysis.cpp) ---

  // skinmark::rgbToHsv: integer hue, saturation and value of one pixel.
  static void rgbToHsv(int r, int g, int b, int* h, int* s, int* v);

  // skinmark::isSkin: hue 0..33, saturation 51..255, value 0..255.
  static bool isSkin(int h, int s, int v);

  // The mask pass, skinmark::reference::markNonSkin: every pixel of
  // `srcImage` that fails the rule becomes the marker in `outImage`, a
  // CV_8UC3 copy of `srcImage`.
  static void markNonSkin(const cv::Mat& srcImage, cv::Mat& outImage);
};
