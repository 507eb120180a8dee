/*
 * Builds two tables of row functions from one set of loops: a table judging pixels with the
 * reference rule and a table judging them with the fast rule. The loops take the layout and the
 * rule as template arguments, so each table entry is a plain function pointer with both choices
 * already fixed. The fast entries are also exported as templates, which the vector kernels call
 * for the pixels left over at the end of a row. The functions keep no state between calls.
 */
#include <opencv2/core.hpp>

#include "row_kernels.h"
#include "skin_rule.h"
#include "skinmark/rule.h"

namespace skinmark {
namespace {

template <PixelLayout L>
bool referenceIsSkin(const std::uint8_t* p) {
  constexpr ChannelOffsets at = channelOffsets(L);
  return isSkinColour(p[at.red], p[at.green], p[at.blue]);
}

// Copies the pixel unless in place, then paints its colour bytes.
template <PixelLayout L>
void paintMarker(const std::uint8_t* src, std::uint8_t* dst) {
  constexpr int n = pixelBytes(L);
  for (int k = 0; k < n; ++k) {
    const int marker = markerByte(L, k);
    // Each byte is read before the same position is written, so the pixel comes out right when dst
    // equals src.
    dst[k] = marker == kIgnoredByte ? src[k] : static_cast<std::uint8_t>(marker);
  }
}

template <PixelLayout L>
void copyPixel(const std::uint8_t* src, std::uint8_t* dst) {
  for (int k = 0; k < pixelBytes(L); ++k) dst[k] = src[k];
}

template <PixelLayout L>
bool fastIsSkin(const std::uint8_t* p) {
  constexpr ChannelOffsets at = channelOffsets(L);
  return fast::isSkinColour(p[at.red], p[at.green], p[at.blue]);
}

// One row loop per operation, for any per-pixel rule: the reference rows
// judge with isSkinColour (the literal conversion), the scalar rows with
// fast::isSkinColour. Each returns the row's skin count.
using PixelRule = bool (*)(const std::uint8_t* pixel);

// A pixel is judged in full before any of its bytes are written, and writes stay within that
// pixel. Marking in place therefore never changes what a later pixel is judged on.
template <PixelLayout L, PixelRule IsSkin>
std::uint64_t markRow(const std::uint8_t* src, std::uint8_t* dst, std::size_t width) {
  constexpr std::size_t n = pixelBytes(L);
  std::uint64_t count = 0;
  // Here i counts bytes, not pixels: a three-byte layout with width 4 visits 0, 3, 6 and 9. A
  // width of 0 returns 0 without touching either pointer.
  for (std::size_t i = 0; i < n * width; i += n) {
    if (IsSkin(src + i)) {
      copyPixel<L>(src + i, dst + i);
      ++count;
    } else {
      paintMarker<L>(src + i, dst + i);
    }
  }
  return count;
}

template <PixelLayout L, PixelRule IsSkin>
std::uint64_t maskRow(const std::uint8_t* src, std::uint8_t* mask, std::size_t width) {
  constexpr std::size_t n = pixelBytes(L);
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const bool skin = IsSkin(src + n * i);
    mask[i] = skin ? 255 : 0;
    count += skin ? 1 : 0;
  }
  return count;
}

template <PixelLayout L, PixelRule IsSkin>
std::uint64_t countRow(const std::uint8_t* src, std::size_t width) {
  constexpr std::size_t n = pixelBytes(L);
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < width; ++i) count += IsSkin(src + n * i) ? 1 : 0;
  return count;
}

// BGR runs the reference pass itself, on one-row headers over the caller's
// bytes; the other layouts apply the same rule one pixel at a time.
std::uint64_t referenceMarkRowBgr(const std::uint8_t* src, std::uint8_t* dst, std::size_t width) {
  // Counted first: marking in place overwrites the source.
  const std::uint64_t count =
      countRow<PixelLayout::bgr, &referenceIsSkin<PixelLayout::bgr>>(src, width);
  // Mat sizes are int, so width must fit in one.
  const int cols = static_cast<int>(width);
  const cv::Mat srcRow(1, cols, CV_8UC3, const_cast<std::uint8_t*>(src));
  cv::Mat dstRow(1, cols, CV_8UC3, dst);
  // The destination header already has the source's size and type, so copyTo keeps it and fills
  // the caller's buffer instead of allocating another.
  if (dst != src) srcRow.copyTo(dstRow);
  reference::markNonSkin(srcRow, dstRow);
  return count;
}

template <PixelLayout L>
constexpr LayoutRowKernels referenceRows() {
  return {&markRow<L, &referenceIsSkin<L>>, &maskRow<L, &referenceIsSkin<L>>,
          &countRow<L, &referenceIsSkin<L>>};
}

template <PixelLayout L>
constexpr LayoutRowKernels scalarRows() {
  return {&scalarMarkRow<L>, &scalarMaskRow<L>, &scalarCountRow<L>};
}

}  // namespace

// As the tail of a vector kernel this gets only the remainder: with 32 lanes and width 100, the
// vector loop stops at 96 and 4 pixels arrive here. The remainder may be 0.
template <PixelLayout L>
std::uint64_t scalarMarkRow(const std::uint8_t* src, std::uint8_t* dst, std::size_t width) {
  return markRow<L, &fastIsSkin<L>>(src, dst, width);
}

template <PixelLayout L>
std::uint64_t scalarMaskRow(const std::uint8_t* src, std::uint8_t* mask, std::size_t width) {
  return maskRow<L, &fastIsSkin<L>>(src, mask, width);
}

template <PixelLayout L>
std::uint64_t scalarCountRow(const std::uint8_t* src, std::size_t width) {
  return countRow<L, &fastIsSkin<L>>(src, width);
}

// The header only declares these templates, so other source files link against the instantiations
// made here. A layout without its line below would fail to link where it is used.
#define SKINMARK_INSTANTIATE_SCALAR_ROWS(layout)                                                 \
  template std::uint64_t scalarMarkRow<layout>(const std::uint8_t*, std::uint8_t*, std::size_t); \
  template std::uint64_t scalarMaskRow<layout>(const std::uint8_t*, std::uint8_t*, std::size_t); \
  template std::uint64_t scalarCountRow<layout>(const std::uint8_t*, std::size_t);
SKINMARK_INSTANTIATE_SCALAR_ROWS(PixelLayout::bgr)
SKINMARK_INSTANTIATE_SCALAR_ROWS(PixelLayout::rgb)
SKINMARK_INSTANTIATE_SCALAR_ROWS(PixelLayout::bgrx)
SKINMARK_INSTANTIATE_SCALAR_ROWS(PixelLayout::rgbx)
SKINMARK_INSTANTIATE_SCALAR_ROWS(PixelLayout::xbgr)
SKINMARK_INSTANTIATE_SCALAR_ROWS(PixelLayout::xrgb)
#undef SKINMARK_INSTANTIATE_SCALAR_ROWS

RowKernels referenceRowKernels() {
  // Entries are filled by position but looked up by the layout's numeric value, so their order
  // must match the PixelLayout enumerators.
  RowKernels k{{referenceRows<PixelLayout::bgr>(), referenceRows<PixelLayout::rgb>(),
                referenceRows<PixelLayout::bgrx>(), referenceRows<PixelLayout::rgbx>(),
                referenceRows<PixelLayout::xbgr>(), referenceRows<PixelLayout::xrgb>()}};
  // Only the mark entry is replaced; BGR mask and count keep the per-pixel loops.
  k.layouts[static_cast<std::size_t>(PixelLayout::bgr)].mark = &referenceMarkRowBgr;
  return k;
}

RowKernels scalarRowKernels() {
  // The same positional order applies here as in the reference table.
  return {{scalarRows<PixelLayout::bgr>(), scalarRows<PixelLayout::rgb>(),
           scalarRows<PixelLayout::bgrx>(), scalarRows<PixelLayout::rgbx>(),
           scalarRows<PixelLayout::xbgr>(), scalarRows<PixelLayout::xrgb>()}};
}

}  // namespace skinmark
