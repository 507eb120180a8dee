#pragma once

#include <array>
#include <cstdint>
#include <opencv2/core/mat.hpp>
#include <vector>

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

// How the boxes of the skin regions are covered.
enum class CoverMode {
  kNone,      // not covered: marked (or masked)
  kBlur,      // a box blur, three passes, from the box's own pixels
  kPixelate,  // blocks of `block` pixels, each the mean of its pixels
  kFill,      // a solid colour
};

struct CoverSettings {
  CoverMode mode = CoverMode::kNone;
  int margin = 0;  // pixels each box grows by on every side, clipped to the picture
  int block = 16;  // kPixelate: the side of a block, from the box's top-left
  std::array<std::uint8_t, 3> colourBgr = {0, 0, 0};  // kFill
};

// The radius of the blur of a box: an eighth of its longer side, at least 1.
int coverBlurRadius(int width, int height);

// Covers the box of every skin region of `image` (CV_8UC3, in place) as
// `cover` says; every pixel outside the boxes keeps its bytes. The regions
// are found on the picture's mask with regions.options' minimum area;
// every such region is covered, whatever maxRegions lists: `regions.found`
// is the list as its options cut it. `covered` becomes the boxes covered
// (grown by the margin and clipped), in the regions' order, the largest
// first; overlapping boxes are covered one after the other in that order.
//   blur:     per pass, a horizontal then a vertical mean over 2r + 1
//             pixels (r = coverBlurRadius), each rounded half up, the
//             box's edge pixels repeated beyond it; three passes.
//   pixelate: each block (those at the box's right and bottom edges may be
//             smaller) becomes, per channel, (sum + n / 2) / n of its n
//             pixels.
//   fill:     every pixel becomes colourBgr.
// Its skin pixels are added to `skin`, as with a marking; pixels are judged
// by `rule`.
Status coverRegions(cv::Mat& image, const CoverSettings& cover, int threads, std::uint64_t& skin,
                    FrameRegions& regions, std::vector<cv::Rect>& covered,
                    const Rule& rule = Rule{});

}  // namespace skinmark::io
