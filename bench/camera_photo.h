// A camera photo for the benchmarks, made from the bundled sample.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace skinmark::bench {

// The sample photo (SKINMARK_SAMPLE_IMAGE) scaled to width x height, with a
// little noise as a camera's sensor gives, then through JPEG at quality 92
// as a camera stores it: no two rows repeat, as in a real photo (tiling
// would hand a compressor exact copies). Empty when the sample cannot be
// read.
inline cv::Mat cameraPhoto(int width, int height) {
  const cv::Mat sample = cv::imread(SKINMARK_SAMPLE_IMAGE, cv::IMREAD_COLOR);
  if (sample.empty()) return {};
  cv::Mat scaled;
  cv::resize(sample, scaled, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
  cv::Mat noise(scaled.size(), CV_16SC3);
  cv::randn(noise, 0, 1.5);
  cv::Mat noisy;
  scaled.convertTo(noisy, CV_16SC3);
  noisy += noise;
  noisy.convertTo(scaled, CV_8UC3);
  std::vector<unsigned char> jpeg;
  cv::imencode(".jpg", scaled, jpeg, {cv::IMWRITE_JPEG_QUALITY, 92});
  return cv::imdecode(jpeg, cv::IMREAD_COLOR);
}

}  // namespace skinmark::bench
