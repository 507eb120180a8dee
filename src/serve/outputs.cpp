#include "serve/outputs.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "io/picture_io.h"
#include "skinmark/kernels.h"

namespace skinmark::serve {

Status renderPng(const cv::Mat& picture, OutputKind kind, const Rule& rule, int longestSide,
                 int threads, std::vector<unsigned char>& png) {
  cv::Mat out;
  if (kind == OutputKind::kMarked) {
    if (Status s = markNonSkin(picture, out, threads, rule); !s) return s;
  } else if (kind == OutputKind::kMask) {
    if (Status s = skinMask(picture, out, threads, rule); !s) return s;
  } else {
    out = picture;
  }
  const int longer = std::max(out.cols, out.rows);
  if (longestSide > 0 && longer > longestSide) {
    const double scale = static_cast<double>(longestSide) / longer;
    const auto side = [scale](int n) {
      return std::max(1, static_cast<int>(static_cast<double>(n) * scale + 0.5));
    };
    cv::Mat smaller;
    cv::resize(out, smaller, cv::Size(side(out.cols), side(out.rows)), 0, 0, cv::INTER_AREA);
    out = smaller;
  }
  // The tool's own encoder: runs and literals, the speed of zlib's level 1
  // or better (docs/speed.md).
  return io::encodePicture(".png", out, {}, png, threads);
}

}  // namespace skinmark::serve
