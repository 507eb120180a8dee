#pragma once

#include <opencv2/core/mat.hpp>
#include <string>

// The fixed skin-marking program's one class. It holds no state: every
// operation depends only on its arguments.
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

  // Integer hue (degrees 0..359), saturation (0..255) and value (0..255) of
  // one pixel with r, g, b in 0..255. Every division truncates toward zero;
  // when two channels share the maximum, the later sector formula (green,
  // then blue) stands. Any destination may be null and is then not written.
  static void rgbToHsv(int r, int g, int b, int* h, int* s, int* v);

  // The skin rule: hue 0..33, saturation 51..255, value 0..255, inclusive.
  static bool isSkin(int h, int s, int v);

  // rgbToHsv followed by isSkin, for one pixel.
  static bool isSkinColour(int r, int g, int b);

  // The mask pass: for every pixel of `srcImage` that fails the rule, writes
  // the marker (blue 255, green 0, red 0) into `outImage` at the same place;
  // skin pixels of `outImage` are left untouched. `outImage` must already be
  // a CV_8UC3 copy of `srcImage` (same size); `srcImage` is only read. This is
  // the reference: every pixel goes through rgbToHsv and the range-checked
  // accessor, one at a time.
  static void markNonSkin(const cv::Mat& srcImage, cv::Mat& outImage);

  // The reference mask: `mask` becomes CV_8UC1 of srcImage's size, 255 where
  // isSkinColour holds and 0 elsewhere. `srcImage` must be CV_8UC3.
  static void skinMask(const cv::Mat& srcImage, cv::Mat& mask);

  // Marker colour, blue, green, red.
  static constexpr unsigned char kMarkerBlue = 255;
  static constexpr unsigned char kMarkerGreen = 0;
  static constexpr unsigned char kMarkerRed = 0;
};
