// The vector row kernels, compiled once per Highway target by
// foreach_target.h and chosen at run time. Each block of SkinLanes mirrors one
// line of fast::isSkinColour (skin_rule.h); rows end with the scalar kernels, which
// call it itself.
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
std::int64_t RowKernelsTarget() { return HWY_TARGET; }
#else
namespace hn = hwy::HWY_NAMESPACE;

using D8 = hn::ScalableTag<std::uint8_t>;
using V8 = hn::Vec<D8>;

// 60 * p < 34 * d, as 30 * p < 17 * d, on one half of the pixels. Each 16-bit
// lane holds the half's p and d (0..255) in its high byte, as 256 * p and
// 256 * d, so the high half of the product with 256 * c is exactly c * p: a
// 16-bit multiply with no widening shuffle. Both products stay below 2^15.
template <class DU16, class VU16>
HWY_INLINE VU16 HueBelow34(DU16 du16, VU16 p256, VU16 d256) {
  // Signed compare: both sides are below 2^15, and x86 has no unsigned one.
  const hn::RebindToSigned<DU16> di16;
  const auto lhs = hn::BitCast(di16, hn::MulHigh(p256, hn::Set(du16, 30 << 8)));
  const auto rhs = hn::BitCast(di16, hn::MulHigh(d256, hn::Set(du16, 17 << 8)));
  return hn::BitCast(du16, hn::VecFromMask(di16, hn::Lt(lhs, rhs)));
}

// 0xFF in the lanes of skin pixels, 0 elsewhere; one lane per pixel. Each
// block is one line of fast::isSkinColour.
HWY_INLINE V8 SkinLanes(D8 d8, V8 b, V8 g, V8 r) {
  const hn::Repartition<std::uint16_t, D8> du16;

  // low = min(g, b); d = r - low, clamped at 0
  const V8 low = hn::Min(g, b);
  const V8 d = hn::SaturatedSub(r, low);

  // p = g - b and n = b - g, each clamped at 0
  const V8 p = hn::SaturatedSub(g, b);
  const V8 n = hn::SaturatedSub(b, g);

  // 60 * n < d: 60 * n comes from a table, since n >= 5 never passes
  // (300 > 255 >= d) and stands as 255; then d - 60 * n, clamped at 0, is
  // non-zero exactly when the test passes.
  alignas(16) static constexpr std::uint8_t kSixtyTimes[16] = {
      0, 60, 120, 180, 240, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
  const V8 sixtyN =
      hn::TableLookupBytes(hn::LoadDup128(d8, kSixtyTimes), hn::Min(n, hn::Set(d8, 15)));
  const V8 aboveMargin = hn::SaturatedSub(d, sixtyN);

  // 60 * p < 34 * d needs 16 bits: the pixels of each 16-bit lane's high
  // byte (odd pixels) are taken in place, those of its low byte (even pixels)
  // are shifted up first.
  const auto highBytes = hn::Set(du16, 0xFF00);
  const auto evenOf = [&](V8 v) { return hn::ShiftLeft<8>(hn::BitCast(du16, v)); };
  const auto oddOf = [&](V8 v) { return hn::And(hn::BitCast(du16, v), highBytes); };
  const V8 below34 = hn::OddEven(hn::BitCast(d8, HueBelow34(du16, oddOf(p), oddOf(d))),
                                 hn::BitCast(d8, HueBelow34(du16, evenOf(p), evenOf(d))));

  // 4 * d >= low, with 4 * d saturating at 255: low - 4 * d clamps to 0
  const V8 d2 = hn::SaturatedAdd(d, d);
  const V8 d4 = hn::SaturatedAdd(d2, d2);
  const V8 shortfall = hn::SaturatedSub(low, d4);

  const auto zero = hn::Zero(d8);
  return hn::AndNot(hn::VecFromMask(d8, hn::Eq(aboveMargin, zero)),
                    hn::IfThenElseZero(hn::Eq(shortfall, zero), below34));
}

#if HWY_ARCH_X86 && HWY_TARGET != HWY_EMU128
// Pixel layout in vectors (x86). hn::detail::LoadTransposedBlocks3 (the first
// step of Highway's own LoadInterleaved3 on x86, kept in hn::detail by
// Highway 1.0.3) regroups 3 vectors of raw BGR bytes so that 128-bit block j
// of A, B and C holds bytes 0..15, 16..31 and 32..47 of the 48-byte group of
// pixels 16j..16j+15. Within a group, byte k is channel k % 3 of pixel k / 3,
// and as 16 = 1 (mod 3), byte position t of A, B and C holds channel t % 3,
// (t + 1) % 3 and (t + 2) % 3: each channel sits at disjoint positions of the
// three, so two blends gather all 16 bytes of one channel into one block.
// The blue block then holds pixel q at position 3q mod 16, and so do the green
// and red blocks once rotated by 1 and 2 bytes. The rule runs on lanes in that
// order ("blue order"), which costs 6 blends and 2 rotations instead of the
// 9 byte shuffles and 6 merges that put the lanes in pixel order.

// Loads the group of lanes pixels at `src` into its transposed blocks a, b, c
// and returns its skin lanes, in blue order.
HWY_INLINE V8 LoadGroup(D8 d8, const std::uint8_t* src, V8& a, V8& b, V8& c) {
  // Byte positions t of a block with t % 3 == 0 and t % 3 == 1.
  alignas(16) static constexpr std::uint8_t kPhase0[16] = {255, 0,   0, 255, 0,   0, 255, 0,
                                                           0,   255, 0, 0,   255, 0, 0,   255};
  alignas(16) static constexpr std::uint8_t kPhase1[16] = {0, 255, 0,   0, 255, 0,   0, 255,
                                                           0, 0,   255, 0, 0,   255, 0, 0};
  const auto phase0 = hn::MaskFromVec(hn::LoadDup128(d8, kPhase0));
  const auto phase1 = hn::MaskFromVec(hn::LoadDup128(d8, kPhase1));
  hn::detail::LoadTransposedBlocks3(d8, src, a, b, c);
  // Phase 0 of A, 2 of B and 1 of C are blue; green and red shift by one.
  const V8 blue = hn::IfThenElse(phase0, a, hn::IfThenElse(phase1, c, b));
  const V8 green = hn::IfThenElse(phase0, b, hn::IfThenElse(phase1, a, c));
  const V8 red = hn::IfThenElse(phase0, c, hn::IfThenElse(phase1, b, a));
  return SkinLanes(d8, blue, hn::CombineShiftRightBytes<1>(d8, green, green),
                   hn::CombineShiftRightBytes<2>(d8, red, red));
}

// The skin lanes in pixel order: pixel q's lane sits at position 3q mod 16.
HWY_INLINE V8 SkinInPixelOrder(D8 d8, V8 skin) {
  alignas(16) static constexpr std::uint8_t kPixelOrder[16] = {0, 3,  6,  9, 12, 15, 2,  5,
                                                               8, 11, 14, 1, 4,  7,  10, 13};
  return hn::TableLookupBytes(skin, hn::LoadDup128(d8, kPixelOrder));
}

// Marking blends the source bytes with the marker where the skin lanes say
// so, instead of re-interleaving three planes: byte k of a group takes the
// lane of pixel k / 3, at position 3 * (k / 3) mod 16 of the skin block; one
// in-block byte shuffle per output vector spreads them.
void MarkRow(const std::uint8_t* src, std::uint8_t* dst, std::size_t width) {
  const D8 d8;
  const std::size_t lanes = hn::Lanes(d8);
  alignas(16) static constexpr std::uint8_t kSpreadA[16] = {0, 0, 0, 3, 3,  3,  6,  6,
                                                            6, 9, 9, 9, 12, 12, 12, 15};
  alignas(16) static constexpr std::uint8_t kSpreadB[16] = {15, 15, 2, 2,  2,  5,  5,  5,
                                                            8,  8,  8, 11, 11, 11, 14, 14};
  alignas(16) static constexpr std::uint8_t kSpreadC[16] = {14, 1, 1,  1,  4,  4,  4,  7,
                                                            7,  7, 10, 10, 10, 13, 13, 13};
  // The marker, blue 255, green 0, red 0, as bytes 0..15, 16..31, 32..47.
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
    V8 a, b, c;
    const V8 skin = LoadGroup(d8, src + 3 * i, a, b, c);
    hn::detail::StoreTransposedBlocks3(
        hn::IfVecThenElse(hn::TableLookupBytes(skin, spreadA), a, markerA),
        hn::IfVecThenElse(hn::TableLookupBytes(skin, spreadB), b, markerB),
        hn::IfVecThenElse(hn::TableLookupBytes(skin, spreadC), c, markerC), d8, dst + 3 * i);
  }
  scalarMarkRow(src + 3 * i, dst + 3 * i, width - i);
}

#else
// Targets with native interleaved loads and stores (NEON, SVE, EMU128): the
// lanes are in pixel order. (No vectors in structs: SVE vectors are sizeless.)
HWY_INLINE V8 LoadGroup(D8 d8, const std::uint8_t* src, V8& b, V8& g, V8& r) {
  hn::LoadInterleaved3(d8, src, b, g, r);
  return SkinLanes(d8, b, g, r);
}

HWY_INLINE V8 SkinInPixelOrder(D8 /* d8 */, V8 skin) { return skin; }

void MarkRow(const std::uint8_t* src, std::uint8_t* dst, std::size_t width) {
  const D8 d8;
  const std::size_t lanes = hn::Lanes(d8);
  std::size_t i = 0;
  for (; i + lanes <= width; i += lanes) {
    V8 b, g, r;
    const V8 skin = LoadGroup(d8, src + 3 * i, b, g, r);
    // Non-skin pixels become the marker: blue 255, green 0, red 0.
    hn::StoreInterleaved3(hn::Or(b, hn::Not(skin)), hn::And(g, skin), hn::And(r, skin), d8,
                          dst + 3 * i);
  }
  scalarMarkRow(src + 3 * i, dst + 3 * i, width - i);
}
#endif  // HWY_ARCH_X86 && HWY_TARGET != HWY_EMU128

void MaskRow(const std::uint8_t* src, std::uint8_t* mask, std::size_t width) {
  const D8 d8;
  const std::size_t lanes = hn::Lanes(d8);
  std::size_t i = 0;
  for (; i + lanes <= width; i += lanes) {
    V8 x, y, z;
    hn::StoreU(SkinInPixelOrder(d8, LoadGroup(d8, src + 3 * i, x, y, z)), d8, mask + i);
  }
  scalarMaskRow(src + 3 * i, mask + i, width - i);
}

// Counting needs no pixel order.
std::uint64_t CountRow(const std::uint8_t* src, std::size_t width) {
  const D8 d8;
  const std::size_t lanes = hn::Lanes(d8);
  std::uint64_t count = 0;
  std::size_t i = 0;
  for (; i + lanes <= width; i += lanes) {
    V8 x, y, z;
    count += hn::CountTrue(d8, hn::MaskFromVec(LoadGroup(d8, src + 3 * i, x, y, z)));
  }
  return count + scalarCountRow(src + 3 * i, width - i);
}

RowKernels RowKernelsForTarget() { return {&MarkRow, &MaskRow, &CountRow}; }
std::int64_t RowKernelsTarget() { return HWY_TARGET; }
#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace skinmark
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <cctype>

namespace skinmark {

HWY_EXPORT(RowKernelsForTarget);
HWY_EXPORT(RowKernelsTarget);

std::vector<SimdRowKernels> simdRowKernels() {
  // Highway picks the target of a dispatched call from the supported set;
  // narrowing that set to one target at a time yields each target's kernels.
  // This runs once, before any kernel call, under the caller's static guard.
  std::vector<SimdRowKernels> kernels;
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    if (target == HWY_SCALAR) continue;
    hwy::SetSupportedTargetsForTest(target);
    // A variant is listed under a target's name only if that target's code
    // is what the dispatch reaches.
    if (HWY_DYNAMIC_DISPATCH(RowKernelsTarget)() != target) continue;
    std::string name = hwy::TargetName(target);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    kernels.push_back({name, HWY_DYNAMIC_DISPATCH(RowKernelsForTarget)()});
  }
  hwy::SetSupportedTargetsForTest(0);
  return kernels;
}

}  // namespace skinmark
#endif  // HWY_ONCE
