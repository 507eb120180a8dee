#include <opencv2/core.hpp>

#include "row_kernels.h"
#include "skin_rule.h"
#include "skinmark/rule.h"

namespace skinmark {
namespace {

// The per-pixel judges: the reference ones with the literal conversion, the
// fast ones with the division-free forms of skin_rule.h; each for the
// default rule (which ignores `rule`) or for any rule.
template <PixelLayout L, bool AnyRule>
bool referenceIsSkin(const std::uint8_t* p, const fast::CompiledRule& rule) {
  constexpr ChannelOffsets at = channelOffsets(L);
  if constexpr (AnyRule) return isSkinColour(p[at.red], p[at.green], p[at.blue], rule.rule);
  return isSkinColour(p[at.red], p[at.green], p[at.blue]);
}

template <PixelLayout L, bool AnyRule>
bool fastIsSkin(const std::uint8_t* p, const fast::CompiledRule& rule) {
  constexpr ChannelOffsets at = channelOffsets(L);
  if constexpr (AnyRule) return fast::isSkinColour(p[at.red], p[at.green], p[at.blue], rule);
  return fast::isSkinColour(p[at.red], p[at.green], p[at.blue]);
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

// One row loop per operation, for any per-pixel judge. Each returns the
// row's skin count.
using PixelRule = bool (*)(const std::uint8_t* pixel, const fast::CompiledRule& rule);

template <PixelLayout L, PixelRule IsSkin>
std::uint64_t markRow(const std::uint8_t* src, std::uint8_t* dst, std::size_t width,
                      const fast::CompiledRule& rule) {
  constexpr std::size_t n = pixelBytes(L);
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < n * width; i += n) {
    if (IsSkin(src + i, rule)) {
      copyPixel<L>(src + i, dst + i);
      ++count;
    } else {
      paintMarker<L>(src + i, dst + i);
    }
  }
  return count;
}

template <PixelLayout L, PixelRule IsSkin>
std::uint64_t maskRow(const std::uint8_t* src, std::uint8_t* mask, std::size_t width,
                      const fast::CompiledRule& rule) {
  constexpr std::size_t n = pixelBytes(L);
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const bool skin = IsSkin(src + n * i, rule);
    mask[i] = skin ? 255 : 0;
    count += skin ? 1 : 0;
  }
  return count;
}

template <PixelLayout L, PixelRule IsSkin>
std::uint64_t countRow(const std::uint8_t* src, std::size_t width, const fast::CompiledRule& rule) {
  constexpr std::size_t n = pixelBytes(L);
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < width; ++i) count += IsSkin(src + n * i, rule) ? 1 : 0;
  return count;
}

// BGR runs the reference pass itself, on one-row headers over the caller's
// bytes; the other layouts apply the same rule one pixel at a time.
template <bool AnyRule>
std::uint64_t referenceMarkRowBgr(const std::uint8_t* src, std::uint8_t* dst, std::size_t width,
                                  const fast::CompiledRule& rule) {
  // Counted first: marking in place overwrites the source.
  const std::uint64_t count =
      countRow<PixelLayout::bgr, &referenceIsSkin<PixelLayout::bgr, AnyRule>>(src, width, rule);
  const int cols = static_cast<int>(width);
  const cv::Mat srcRow(1, cols, CV_8UC3, const_cast<std::uint8_t*>(src));
  cv::Mat dstRow(1, cols, CV_8UC3, dst);
  if (dst != src) srcRow.copyTo(dstRow);
  if constexpr (AnyRule) {
    reference::markNonSkin(srcRow, dstRow, rule.rule);
  } else {
    reference::markNonSkin(srcRow, dstRow);
  }
  return count;
}

template <PixelLayout L, bool AnyRule>
constexpr LayoutRowKernels referenceRows() {
  constexpr PixelRule judge = &referenceIsSkin<L, AnyRule>;
  return {&markRow<L, judge>, &maskRow<L, judge>, &countRow<L, judge>};
}

template <PixelLayout L, bool AnyRule>
constexpr LayoutRowKernels scalarRows() {
  return {&scalarMarkRow<L, AnyRule>, &scalarMaskRow<L, AnyRule>, &scalarCountRow<L, AnyRule>};
}

RowKernels referenceKernels() {
  return {{referenceRows<PixelLayout::bgr, false>(), referenceRows<PixelLayout::rgb, false>(),
           referenceRows<PixelLayout::bgrx, false>(), referenceRows<PixelLayout::rgbx, false>(),
           referenceRows<PixelLayout::xbgr, false>(), referenceRows<PixelLayout::xrgb, false>()},
          {referenceRows<PixelLayout::bgr, true>(), referenceRows<PixelLayout::rgb, true>(),
           referenceRows<PixelLayout::bgrx, true>(), referenceRows<PixelLayout::rgbx, true>(),
           referenceRows<PixelLayout::xbgr, true>(), referenceRows<PixelLayout::xrgb, true>()}};
}

}  // namespace

template <PixelLayout L, bool AnyRule>
std::uint64_t scalarMarkRow(const std::uint8_t* src, std::uint8_t* dst, std::size_t width,
                            const fast::CompiledRule& rule) {
  return markRow<L, &fastIsSkin<L, AnyRule>>(src, dst, width, rule);
}

template <PixelLayout L, bool AnyRule>
std::uint64_t scalarMaskRow(const std::uint8_t* src, std::uint8_t* mask, std::size_t width,
                            const fast::CompiledRule& rule) {
  return maskRow<L, &fastIsSkin<L, AnyRule>>(src, mask, width, rule);
}

template <PixelLayout L, bool AnyRule>
std::uint64_t scalarCountRow(const std::uint8_t* src, std::size_t width,
                             const fast::CompiledRule& rule) {
  return countRow<L, &fastIsSkin<L, AnyRule>>(src, width, rule);
}

#define SKINMARK_INSTANTIATE_SCALAR_ROWS(layout, anyRule)                                        \
  template std::uint64_t scalarMarkRow<layout, anyRule>(const std::uint8_t*, std::uint8_t*,      \
                                                        std::size_t, const fast::CompiledRule&); \
  template std::uint64_t scalarMaskRow<layout, anyRule>(const std::uint8_t*, std::uint8_t*,      \
                                                        std::size_t, const fast::CompiledRule&); \
  template std::uint64_t scalarCountRow<layout, anyRule>(const std::uint8_t*, std::size_t,       \
                                                         const fast::CompiledRule&);
#define SKINMARK_INSTANTIATE_SCALAR_LAYOUT(layout) \
  SKINMARK_INSTANTIATE_SCALAR_ROWS(layout, false)  \
  SKINMARK_INSTANTIATE_SCALAR_ROWS(layout, true)
SKINMARK_INSTANTIATE_SCALAR_LAYOUT(PixelLayout::bgr)
SKINMARK_INSTANTIATE_SCALAR_LAYOUT(PixelLayout::rgb)
SKINMARK_INSTANTIATE_SCALAR_LAYOUT(PixelLayout::bgrx)
SKINMARK_INSTANTIATE_SCALAR_LAYOUT(PixelLayout::rgbx)
SKINMARK_INSTANTIATE_SCALAR_LAYOUT(PixelLayout::xbgr)
SKINMARK_INSTANTIATE_SCALAR_LAYOUT(PixelLayout::xrgb)
#undef SKINMARK_INSTANTIATE_SCALAR_LAYOUT
#undef SKINMARK_INSTANTIATE_SCALAR_ROWS

RowKernels referenceRowKernels() {
  RowKernels k = referenceKernels();
  k.layouts[static_cast<std::size_t>(PixelLayout::bgr)].mark = &referenceMarkRowBgr<false>;
  k.anyRule[static_cast<std::size_t>(PixelLayout::bgr)].mark = &referenceMarkRowBgr<true>;
  return k;
}

RowKernels scalarRowKernels() {
  return {{scalarRows<PixelLayout::bgr, false>(), scalarRows<PixelLayout::rgb, false>(),
           scalarRows<PixelLayout::bgrx, false>(), scalarRows<PixelLayout::rgbx, false>(),
           scalarRows<PixelLayout::xbgr, false>(), scalarRows<PixelLayout::xrgb, false>()},
          {scalarRows<PixelLayout::bgr, true>(), scalarRows<PixelLayout::rgb, true>(),
           scalarRows<PixelLayout::bgrx, true>(), scalarRows<PixelLayout::rgbx, true>(),
           scalarRows<PixelLayout::xbgr, true>(), scalarRows<PixelLayout::xrgb, true>()}};
}

}  // namespace skinmark
