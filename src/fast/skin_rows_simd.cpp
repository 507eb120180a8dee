// The vector row kernels, compiled once per Highway target by
// foreach_target.h and chosen at run time. Each block of SkinLanes mirrors one
// line of isSkinPixel (skin_rule.h); rows end with the scalar kernels, which
// call isSkinPixel itself.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fast/skin_rows_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "fast/row_kernels.h"

HWY_BEFORE_NAMESPACE();
namespace skinmark {
namespace HWY_NAMESPACE {

#if HWY_TARGET == HWY_SCALAR
// One-lane vectors gain nothing over the portable path, and cannot split a
// vector into 16-bit halves; this target is never listed (simdRowKernels).
RowKernels RowKernelsForTarget() { return scalarRowKernels(); }
#else
namespace hn = hwy::HWY_NAMESPACE;

using D8 = hn::ScalableTag<std::uint8_t>;
using V8 = hn::Vec<D8>;

// The hue test on one half of the pixels, widened to 16 bits: each 16-bit
// lane holds one pixel's g, b and d (0..255).
//   x = 60 * (g - b);  x > -d && x < 34 * d
template <class DI16, class VI16>
HWY_INLINE VI16 HueInRange(DI16 di16, VI16 g, VI16 b, VI16 d) {
  const VI16 x = hn::Mul(hn::Sub(g, b), hn::Set(di16, 60));
  const auto above = hn::Gt(x, hn::Neg(d));
  const auto below = hn::Lt(x, hn::Mul(d, hn::Set(di16, 34)));
  return hn::VecFromMask(di16, hn::And(above, below));
}

// 0xFF in the lanes of skin pixels, 0 elsewhere; one lane per pixel.
HWY_INLINE V8 SkinLanes(D8 d8, V8 b, V8 g, V8 r) {
  const hn::Repartition<std::uint16_t, D8> du16;
  const hn::Repartition<std::int16_t, D8> di16;

  // low = min(g, b); d = r - low, clamped at 0
  const V8 low = hn::Min(g, b);
  const V8 d = hn::SaturatedSub(r, low);

  // 4 * d >= low, with 4 * d saturating at 255
  const V8 d2 = hn::SaturatedAdd(d, d);
  const V8 d4 = hn::SaturatedAdd(d2, d2);
  const auto saturated = hn::Eq(hn::SaturatedSub(low, d4), hn::Zero(d8));

  // x = 60 * (g - b); x > -d && x < 34 * d. The products need 16 bits, so
  // even and odd pixels are widened in place (low and high byte of each
  // 16-bit lane), which needs no lane shuffles.
  const auto lowBytes = hn::Set(du16, 0x00FF);
  const auto evenOf = [&](V8 v) {
    return hn::BitCast(di16, hn::And(hn::BitCast(du16, v), lowBytes));
  };
  const auto oddOf = [&](V8 v) {
    return hn::BitCast(di16, hn::ShiftRight<8>(hn::BitCast(du16, v)));
  };
  const auto hueEven = HueInRange(di16, evenOf(g), evenOf(b), evenOf(d));
  const auto hueOdd = HueInRange(di16, oddOf(g), oddOf(b), oddOf(d));
  const V8 hue = hn::OddEven(hn::BitCast(d8, hueOdd), hn::BitCast(d8, hueEven));

  return hn::IfThenElseZero(saturated, hue);
}

// Marking blends the source bytes with the marker where the skin lanes say
// so, instead of re-interleaving three planes: LoadTransposedBlocks3 hands out
// the raw bytes regrouped so that 128-bit block j of A, B and C holds bytes
// 0..15, 16..31 and 32..47 of pixels 16j..16j+15, the block of `skin` that
// covers those pixels. Spreading each skin lane over its pixel's three bytes
// then needs one in-block byte shuffle per output vector. (Highway 1.0.3 keeps
// these block helpers, which LoadInterleaved3/StoreInterleaved3 are built on,
// in hn::detail.)
void MarkRow(const std::uint8_t* src, std::uint8_t* dst, std::size_t width) {
  const D8 d8;
  const std::size_t lanes = hn::Lanes(d8);
  // Byte k of a 48-byte group belongs to pixel k / 3; it is blue when k % 3 == 0.
  alignas(16) static constexpr std::uint8_t kSpreadA[16] = {0, 0, 0, 1, 1, 1, 2, 2,
                                                            2, 3, 3, 3, 4, 4, 4, 5};
  alignas(16) static constexpr std::uint8_t kSpreadB[16] = {5, 5, 6, 6, 6, 7, 7,  7,
                                                            8, 8, 8, 9, 9, 9, 10, 10};
  alignas(16) static constexpr std::uint8_t kSpreadC[16] = {10, 11, 11, 11, 12, 12, 12, 13,
                                                            13, 13, 14, 14, 14, 15, 15, 15};
  alignas(16) static constexpr std::uint8_t kMarkerA[16] = {255, 0,   0, 255, 0,   0, 255, 0,
                                                            0,   255, 0, 0,   255, 0, 0,   255};
  alignas(16) static constexpr std::uint8_t kMarkerB[16] = {0,   0, 255, 0,   0, 255, 0,   0,
                                                            255, 0, 0,   255, 0, 0,   255, 0};
  alignas(16) static constexpr std::uint8_t kMarkerC[16] = {0, 255, 0,   0, 255, 0,   0, 255,
                                                            0, 0,   255, 0, 0,   255, 0, 0};
  const V8 spreadA = hn::LoadDup128(d8, kSpreadA);
  const V8 spreadB = hn::LoadDup128(d8, kSpreadB);
  const V8 spreadC = hn::LoadDup128(d8, kSpreadC);
  const V8 markerA = hn::LoadDup128(d8, kMarkerA);
  const V8 markerB = hn::LoadDup128(d8, kMarkerB);
  const V8 markerC = hn::LoadDup128(d8, kMarkerC);
  std::size_t i = 0;
  for (; i + lanes <= width; i += lanes) {
    V8 b, g, r;
    hn::LoadInterleaved3(d8, src + 3 * i, b, g, r);
    V8 rawA, rawB, rawC;
    hn::detail::LoadTransposedBlocks3(d8, src + 3 * i, rawA, rawB, rawC);
    const V8 skin = SkinLanes(d8, b, g, r);
    // Non-skin pixels become the marker: blue 255, green 0, red 0.
    const V8 outA = hn::IfVecThenElse(hn::TableLookupBytes(skin, spreadA), rawA, markerA);
    const V8 outB = hn::IfVecThenElse(hn::TableLookupBytes(skin, spreadB), rawB, markerB);
    const V8 outC = hn::IfVecThenElse(hn::TableLookupBytes(skin, spreadC), rawC, markerC);
    hn::detail::StoreTransposedBlocks3(outA, outB, outC, d8, dst + 3 * i);
  }
  scalarMarkRow(src + 3 * i, dst + 3 * i, width - i);
}

void MaskRow(const std::uint8_t* src, std::uint8_t* mask, std::size_t width) {
  const D8 d8;
  const std::size_t lanes = hn::Lanes(d8);
  std::size_t i = 0;
  for (; i + lanes <= width; i += lanes) {
    V8 b, g, r;
    hn::LoadInterleaved3(d8, src + 3 * i, b, g, r);
    hn::StoreU(SkinLanes(d8, b, g, r), d8, mask + i);
  }
  scalarMaskRow(src + 3 * i, mask + i, width - i);
}

std::uint64_t CountRow(const std::uint8_t* src, std::size_t width) {
  const D8 d8;
  const std::size_t lanes = hn::Lanes(d8);
  std::uint64_t count = 0;
  std::size_t i = 0;
  for (; i + lanes <= width; i += lanes) {
    V8 b, g, r;
    hn::LoadInterleaved3(d8, src + 3 * i, b, g, r);
    count += hn::CountTrue(d8, hn::MaskFromVec(SkinLanes(d8, b, g, r)));
  }
  return count + scalarCountRow(src + 3 * i, width - i);
}

RowKernels RowKernelsForTarget() { return {&MarkRow, &MaskRow, &CountRow}; }
#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace skinmark
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <cctype>

namespace skinmark {

HWY_EXPORT(RowKernelsForTarget);

std::vector<SimdRowKernels> simdRowKernels() {
  // Highway picks the target of a dispatched call from the supported set;
  // narrowing that set to one target at a time yields each target's kernels.
  // This runs once, before any kernel call, under the caller's static guard.
  std::vector<SimdRowKernels> kernels;
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    if (target == HWY_SCALAR) continue;
    hwy::SetSupportedTargetsForTest(target);
    std::string name = hwy::TargetName(target);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    kernels.push_back({name, HWY_DYNAMIC_DISPATCH(RowKernelsForTarget)()});
  }
  hwy::SetSupportedTargetsForTest(0);
  return kernels;
}

}  // namespace skinmark
#endif  // HWY_ONCE
