#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <opencv2/core/mat.hpp>
#include <vector>

#include "skinmark/status.h"

// The skin regions of a mask: its 8-connected components of skin pixels,
// each with its bounding box, area and centroid. The values are those of
// OpenCV's connectedComponentsWithStats with connectivity 8, bit for bit
// (centroids included), which the tests use as the oracle.
namespace skinmark {

// One 8-connected component of skin pixels. The box is inclusive-exclusive:
// columns x .. x + width - 1, rows y .. y + height - 1. The centroid is the
// mean of the pixel coordinates, (sum of x) / area and (sum of y) / area,
// with the sums exact integers converted to double, as OpenCV computes it.
struct SkinRegion {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::uint64_t area = 0;  // pixels
  double cx = 0;
  double cy = 0;
};

struct RegionOptions {
  // Regions of fewer pixels are neither listed nor counted (0 counts as 1).
  std::uint64_t minArea = 1;
  // At most this many regions are listed, the first in the order below.
  std::size_t maxRegions = std::numeric_limits<std::size_t>::max();
};

struct SkinRegions {
  // Largest area first; ties by the box's top (y), then its left (x), then
  // by the region's first pixel in raster order (row by row, left to right),
  // so the order is total and never depends on how the mask was scanned.
  std::vector<SkinRegion> regions;
  // The regions of at least minArea pixels, before maxRegions cut the list.
  std::uint64_t regionCount = 0;
};

// A mask in the caller's memory: `height` rows of `width` bytes, row y at
// data + y * stride (stride in bytes, at least width). Nonzero bytes are
// skin, so skinMask's 255/0 masks and any other 0/nonzero mask both work.
struct MaskRows {
  const std::uint8_t* data = nullptr;
  std::size_t stride = 0;
  int width = 0;
  int height = 0;
};

// Finds the skin regions of `mask` (CV_8UC1, nonzero = skin; any size, empty
// included, ROI views with strides) on the calling thread. Another type, or
// a bad MaskRows (negative size, null data, short stride), gives an error
// Status; `out` is written only on success.
//
// Memory: besides the list (40 bytes a listed region, in the memory `out`
// already holds where it suffices), the work takes two rows of runs (a run
// is a horizontal stretch of skin pixels; a row has at most width / 2 + 1,
// of 12 bytes each), one 48-byte record per provisional label and 4 bytes
// per region for the listing order. A run gets
// a new label only when it touches no run of the row above, so the labels
// number at most the runs and at least the regions. The records grow by
// realloc: a large table, which the allocator maps, is remapped rather than
// copied, so the work touches only the records in use; a small one may be
// copied, holding at most twice them for a moment. Running out of memory
// throws std::bad_alloc, as the standard containers do.
Status skinRegions(const cv::Mat& mask, SkinRegions& out, const RegionOptions& options = {});
Status skinRegions(const MaskRows& mask, SkinRegions& out, const RegionOptions& options = {});

}  // namespace skinmark
