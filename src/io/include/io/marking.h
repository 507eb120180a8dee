#pragma once

#include <cstdint>
#include <opencv2/core/mat.hpp>

#include "skinmark/regions.h"
#include "skinmark/rule.h"
#include "skinmark/status.h"

namespace skinmark::io {

// The skin regions asked for with a marking, kept from frame to frame.
struct FrameRegions {
  RegionOptions options;
  SkinRegions found;  // the regions of the picture (frame) marked last
  cv::Mat mask;       // the mask of a marked picture, its memory reused
};

// The one step every picture and video frame goes through: `out` becomes
// the marked copy of `image` (CV_8UC3; marked in place, `out` then shares
// its pixels) or, with `mask`, its CV_8UC1 mask, and its skin pixels are
// added to `skin`, in the same pass. `threads` as the kernels take it;
// pixels are judged by `rule` (refused, with nothing written, when it fails
// Rule::validate()). With `regions`, its `found` becomes the skin regions
// of the picture's mask; the rule still runs once: a marking then computes
// the mask first and paints the marker where it is 0, which gives the same
// bytes.
Status markOrMask(cv::Mat& image, bool mask, int threads, cv::Mat& out, std::uint64_t& skin,
                  const Rule& rule = Rule{}, FrameRegions* regions = nullptr);

}  // namespace skinmark::io
