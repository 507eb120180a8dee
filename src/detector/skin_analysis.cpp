/*
 * Forwards the class's colour rule and mask pass unchanged to the skinmark library, which does all
 * the work.
 */
#include "skin_detector.h"
#include "skinmark/rule.h"

void SkinDetector::rgbToHsv(int r, int g, int b, int* h, int* s, int* v) {
  skinmark::rgbToHsv(r, g, b, h, s, v);
}

bool SkinDetector::isSkin(int h, int s, int v) { return skinmark::isSkin(h, s, v); }

void SkinDetector::markNonSkin(const cv::Mat& srcImage, cv::Mat& outImage) {
  skinmark::reference::markNonSkin(srcImage, outImage);
}
