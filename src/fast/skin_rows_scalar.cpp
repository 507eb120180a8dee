/*
 * Marks, masks or counts skin in one row of packed 3-byte BGR pixels, in two interchangeable sets
 * of functions handed out as RowKernels tables. One set asks the reference rule, the other
 * fast::isSkinColour, so a caller can swap them or compare their results. No state is kept between
 * rows.
 */
#include <opencv2/core.hpp>

#include "fast/row_kernels.h"
#include "fast/skin_rule.h"
#include "skinmark/rule.h"

namespace skinmark {
namespace {

bool referenceIsSkin(const std::uint8_t* p) { return isSkinColour(p[2], p[1], p[0]); }

// The reference pass itself, run on one-row headers over the caller's bytes.
void referenceMarkRow(const std::uint8_t* src, std::uint8_t* dst, std::size_t width) {
  const int cols = static_cast<int>(width);
  const cv::Mat srcRow(1, cols, CV_8UC3, const_cast<std::uint8_t*>(src));
  cv::Mat dstRow(1, cols, CV_8UC3, dst);
  // dstRow already has the right size and type, so copyTo writes into the caller's bytes instead
  // of allocating new ones.
  if (dst != src) srcRow.copyTo(dstRow);
  reference::markNonSkin(srcRow, dstRow);
}

void referenceMaskRow(const std::uint8_t* src, std::uint8_t* mask, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) mask[i] = referenceIsSkin(src + 3 * i) ? 255 : 0;
}

std::uint64_t referenceCountRow(const std::uint8_t* src, std::size_t width) {
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < width; ++i) count += referenceIsSkin(src + 3 * i) ? 1 : 0;
  return count;
}

}  // namespace

void scalarMarkRow(const std::uint8_t* src, std::uint8_t* dst, std::size_t width) {
  // i counts bytes, not pixels: a width of 2 visits 0 and 3.
  for (std::size_t i = 0; i < 3 * width; i += 3) {
    // The rule reads all three channels before any is written, which lets src and dst be the same
    // row.
    if (fast::isSkinColour(src[i + 2], src[i + 1], src[i])) {
      dst[i] = src[i];
      dst[i + 1] = src[i + 1];
      dst[i + 2] = src[i + 2];
    } else {
      dst[i] = kMarkerBlue;
      dst[i + 1] = kMarkerGreen;
      dst[i + 2] = kMarkerRed;
    }
  }
}

void scalarMaskRow(const std::uint8_t* src, std::uint8_t* mask, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    mask[i] = fast::isSkinColour(src[3 * i + 2], src[3 * i + 1], src[3 * i]) ? 255 : 0;
  }
}

std::uint64_t scalarCountRow(const std::uint8_t* src, std::size_t width) {
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < width; ++i) {
    count += fast::isSkinColour(src[3 * i + 2], src[3 * i + 1], src[3 * i]) ? 1 : 0;
  }
  return count;
}

RowKernels referenceRowKernels() {
  return {&referenceMarkRow, &referenceMaskRow, &referenceCountRow};
}

RowKernels scalarRowKernels() { return {&scalarMarkRow, &scalarMaskRow, &scalarCountRow}; }

}  // namespace skinmark
