// The usual OpenCV way to do what `skinmark --format bmp` does, as the
// yardstick of bench/batch_speed.sh: read, convert to HSV, test the range,
// paint the rest blue, write.
//
// OpenCV's 8-bit hue is degrees / 2, so the rule's hue 0..33 and saturation
// 51..255 become (0, 51, 0)..(16, 255, 255). Its rounding differs from the
// rule's truncation on a few colours; only the time is compared.
#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: skinmark_idiom_run INPUT OUTPUT\n");
    return 2;
  }
  cv::Mat image = cv::imread(argv[1], cv::IMREAD_COLOR);
  if (image.empty()) {
    std::fprintf(stderr, "skinmark_idiom_run: error: %s: cannot be read\n", argv[1]);
    return 1;
  }
  cv::Mat hsv;
  cv::cvtColor(image, hsv, cv::COLOR_BGR2HSV);
  cv::Mat skin;
  cv::inRange(hsv, cv::Scalar(0, 51, 0), cv::Scalar(16, 255, 255), skin);
  image.setTo(cv::Scalar(255, 0, 0), ~skin);
  if (!cv::imwrite(argv[2], image)) {
    std::fprintf(stderr, "skinmark_idiom_run: error: %s: cannot be written\n", argv[2]);
    return 1;
  }
  return 0;
}
