#include "io/marking.h"

#include "skinmark/kernels.h"

namespace skinmark::io {

Status markOrMask(cv::Mat& image, bool mask, int threads, cv::Mat& out, std::uint64_t& skin,
                  const Rule& rule) {
  std::uint64_t count = 0;
  if (mask) {
    if (Status s = skinMask(image, out, threads, count, rule); !s) return s;
  } else {
    // In place: the picture as read is not needed afterwards.
    out = image;
    if (Status s = markNonSkin(image, out, threads, count, rule); !s) return s;
  }
  skin += count;
  return {};
}

}  // namespace skinmark::io
