#pragma once

#include <cstdint>

#include "skinmark/status.h"

// The pixel limit's refusals, worded once for every reader of pictures and
// video in the layer (header checks, decoders, pipes, clips). Internal to
// src/io.
namespace skinmark::io::detail {

// True when `width` x `height` pixels are more than `maxPixels`; the product
// is never formed, so 64-bit sizes cannot wrap it.
bool overPixelLimit(std::uint64_t width, std::uint64_t height, std::uint64_t maxPixels);

// What the limit holds for: a picture, or each frame of a video.
enum class LimitedMedium { kPicture, kVideoFrame };

// "the picture declares W x H pixels, more than the limit of N"; a video's
// says "the video declares W x H pixels per frame, ...".
Status overPixelLimitError(LimitedMedium medium, std::uint64_t width, std::uint64_t height,
                           std::uint64_t maxPixels);

// A piped stream longer than `bytes`, the most a picture within the limit
// can take.
Status streamOverPixelLimitError(std::uint64_t bytes, std::uint64_t maxPixels);

}  // namespace skinmark::io::detail
