#pragma once

#include <cstdint>
#include <opencv2/core/mat.hpp>

#include "skinmark/rule.h"
#include "skinmark/status.h"

namespace skinmark::io {

// The one step every picture and video frame goes through: `out` becomes
// the marked copy of `image` (CV_8UC3; marked in place, `out` then shares
// its pixels) or, with `mask`, its CV_8UC1 mask, and its skin pixels are
// added to `skin`, in the same pass. `threads` as the kernels take it;
// pixels are judged by `rule` (refused, with nothing written, when it fails
// Rule::validate()).
Status markOrMask(cv::Mat& image, bool mask, int threads, cv::Mat& out, std::uint64_t& skin,
                  const Rule& rule = Rule{});

}  // namespace skinmark::io
