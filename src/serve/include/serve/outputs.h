#pragma once

#include <opencv2/core/mat.hpp>
#include <vector>

#include "skinmark/rule.h"
#include "skinmark/status.h"

// The pictures the server sends, made from a decoded picture (or frame):
// the work of its picture routes, apart from HTTP.
namespace skinmark::serve {

enum class OutputKind {
  kPicture,  // the picture as decoded
  kMarked,   // its marked copy: non-skin pixels pure blue
  kMask,     // its mask: 255 skin, 0 not (grey)
};

// `png` becomes the PNG of `kind` of `picture` (CV_8UC3) under `rule`, by
// the fast kernels and the tool's own PNG encoder on up to `threads`
// threads. With `longestSide` above 0, an output whose longer side is
// longer is shrunk (area averaging) to fit it, keeping its shape; at full
// size its pixels are those the CLI writes for the same rule.
Status renderPng(const cv::Mat& picture, OutputKind kind, const Rule& rule, int longestSide,
                 int threads, std::vector<unsigned char>& png);

}  // namespace skinmark::serve
