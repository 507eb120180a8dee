// Placeholder until the vector kernels land: every variant runs the reference
// pass. The interface is final.
#include "fast/skin_kernels.h"

#include <opencv2/core.hpp>

#include "core/skin_detector.h"

namespace skinmark {
namespace {

// An empty picture passes whatever its type, because a default-constructed cv::Mat reports CV_8UC1
// and would otherwise be refused.
Status checkSource(const cv::Mat& src) {
  if (src.type() != CV_8UC3 && !src.empty()) {
    return Status::error("expected an 8-bit, 3-channel picture, got type " +
                         cv::typeToString(src.type()));
  }
  return {};
}

int gThreads = 0;

}  // namespace

Status markSkin(const cv::Mat& src, cv::Mat& dst) {
  if (Status s = checkSource(src); !s) return s;
  // Equal data pointers mean marking in place, where the pixels are already in dst and a copy is
  // pointless.
  if (dst.data != src.data) src.copyTo(dst);
  SkinDetector::markNonSkin(src, dst);
  return {};
}

Status maskSkin(const cv::Mat& src, cv::Mat& mask) {
  if (Status s = checkSource(src); !s) return s;
  // create keeps the caller's buffer when size and type already match, so a mask reused across
  // pictures is not reallocated.
  mask.create(src.size(), CV_8UC1);
  for (int y = 0; y < src.rows; ++y) {
    for (int x = 0; x < src.cols; ++x) {
      const cv::Vec3b p = src.at<cv::Vec3b>(y, x);
      int h = 0;
      int s = 0;
      int v = 0;
      // The Vec3b holds blue, green, red, hence the reversed indices.
      SkinDetector::rgbToHsv(p[2], p[1], p[0], &h, &s, &v);
      mask.at<unsigned char>(y, x) = SkinDetector::isSkin(h, s, v) ? 255 : 0;
    }
  }
  return {};
}

Status countSkin(const cv::Mat& src, std::uint64_t& count) {
  cv::Mat mask;
  if (Status s = maskSkin(src, mask); !s) return s;
  // Mask bytes are 0 or 255, so the non-zero bytes are the skin pixels. On an error, count keeps
  // its old value.
  count = mask.empty() ? 0 : static_cast<std::uint64_t>(cv::countNonZero(mask));
  return {};
}

void setKernelThreads(int threads) { gThreads = threads; }
int kernelThreads() { return gThreads; }

Status selectKernel(const std::string& name) {
  if (name != "reference") return Status::error("unknown kernel \"" + name + "\"");
  return {};
}
std::string activeKernel() { return "reference"; }
std::vector<std::string> availableKernels() { return {"reference"}; }

}  // namespace skinmark
