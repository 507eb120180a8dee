#pragma once

#include <opencv2/core.hpp>

namespace skinmark::modules {

// cv::imread(..., IMREAD_COLOR) promises three 8-bit channels, but OpenCV
// 4.6's PFM reader hands a grey ("Pf") file back with one. A grey or
// four-channel 8-bit picture becomes BGR here as IMREAD_COLOR makes it
// (grey copied into all three channels, alpha dropped); false, with
// `image` untouched, for any other type. Header-only: the imgcodecs module
// and skin-detector use it without linking the io library for it.
inline bool makeBgr(cv::Mat& image) {
  if (image.type() == CV_8UC3) return true;
  if (image.type() != CV_8UC1 && image.type() != CV_8UC4) return false;
  cv::Mat bgr(image.size(), CV_8UC3);
  const int grey[] = {0, 0, 0, 1, 0, 2};
  const int colour[] = {0, 0, 1, 1, 2, 2};
  cv::mixChannels(&image, 1, &bgr, 1, image.channels() == 1 ? grey : colour, 3);
  image = bgr;
  return true;
}

}  // namespace skinmark::modules
