#include "io/marking.h"

#include "skinmark/kernels.h"
#include "skinmark/rule.h"

namespace skinmark::io {

Status markOrMask(cv::Mat& image, bool mask, int threads, cv::Mat& out, std::uint64_t& skin,
                  const Rule& rule, FrameRegions* regions) {
  std::uint64_t count = 0;
  if (mask) {
    if (Status s = skinMask(image, out, threads, count, rule); !s) return s;
    if (regions != nullptr) {
      if (Status s = skinRegions(out, regions->found, regions->options); !s) return s;
    }
  } else if (regions != nullptr) {
    if (Status s = skinMask(image, regions->mask, threads, count, rule); !s) return s;
    if (Status s = skinRegions(regions->mask, regions->found, regions->options); !s) return s;
    // Every pixel the rule rejects gets the marker, as markNonSkin paints it.
    image.setTo(cv::Scalar(kMarkerBlue, kMarkerGreen, kMarkerRed), regions->mask == 0);
    out = image;
  } else {
    // In place: the picture as read is not needed afterwards.
    out = image;
    if (Status s = markNonSkin(image, out, threads, count, rule); !s) return s;
  }
  skin += count;
  return {};
}

}  // namespace skinmark::io
