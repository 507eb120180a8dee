// The vector row kernels, compiled once per Highway target by
// foreach_target.h. Each block of SkinLanes mirrors one line of
// fast::isSkinColour (skin_rule.h) for the default rule, and RuleSkinLanes
// follows the derivation there for any rule; rows end with the scalar
// kernels, which call those functions themselves.
#ifndef SKINMARK_FAST_SKIN_ROWS_SIMD_PRELUDE
#define SKINMARK_FAST_SKIN_ROWS_SIMD_PRELUDE
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "row_kernels.h"
#include "skinmark/rule.h"

namespace skinmark::simd_targets {

// Each compiled target lists its variants here as the library loads; the
// registration stores a function pointer and runs none of the target's code,
// so a target the CPU lacks is never entered.
using TargetVariants = void (*)(std::vector<SimdRowKernels>& out);
struct CompiledTarget {
  std::int64_t target;  // Highway's target bit
  TargetVariants variants;
};
std::vector<CompiledTarget>& compiledTargets();

struct Registration {
  Registration(std::int64_t target, TargetVariants variants) {
    compiledTargets().push_back({target, variants});
  }
};

// A 48-byte group of 16 three-byte pixels painted with the marker.
template <PixelLayout L>
constexpr std::array<std::uint8_t, 48> markerGroup() {
  std::array<std::uint8_t, 48> bytes{};
  for (int k = 0; k < 48; ++k) bytes[k] = static_cast<std::uint8_t>(markerByte(L, k % 3));
  return bytes;
}

// A four-byte pixel as a little-endian 32-bit lane: the marker's colour bytes,
// and a mask of the byte the marker leaves alone.
template <PixelLayout L>
constexpr std::uint32_t markerPixel() {
  std::uint32_t pixel = 0;
  for (int k = 0; k < 4; ++k) {
    const int marker = markerByte(L, k);
    if (marker != kIgnoredByte) pixel |= static_cast<std::uint32_t>(marker) << (8 * k);
  }
  return pixel;
}

template <PixelLayout L>
constexpr std::uint32_t keptBytes() {
  std::uint32_t kept = 0;
  for (int k = 0; k < 4; ++k) {
    if (markerByte(L, k) == kIgnoredByte) kept |= 0xFFu << (8 * k);
  }
  return kept;
}

}  // namespace skinmark::simd_targets
#endif  // SKINMARK_FAST_SKIN_ROWS_SIMD_PRELUDE

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "row_kernels_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace skinmark {
namespace HWY_NAMESPACE {

// One-lane vectors gain nothing over the portable path, and cannot split a
// vector into 16-bit halves: the scalar target lists no variant.
#if HWY_TARGET != HWY_SCALAR
namespace hn = hwy::HWY_NAMESPACE;

using D8 = hn::ScalableTag<std::uint8_t>;
using V8 = hn::Vec<D8>;
using D32 = hn::Repartition<std::uint32_t, D8>;
using V32 = hn::Vec<D32>;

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

// 0xFF in the lanes of skin pixels, 0 elsewhere; each lane depends on the
// same lane of b, g and r only. Each block is one line of fast::isSkinColour.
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
  // byte (odd lanes) are taken in place, those of its low byte (even lanes)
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

// The skin lanes of any rule, step by step as skin_rule.h derives them
// (CompiledRule): the half-sector index, the hue interval of m from its
// tables, the saturation and value bounds. 0xFF for skin, 0 elsewhere.
// kHueOnly is the path for rules of CompiledRule::hueOnly: the hue's upper
// ends only, and the default saturation test in 8-bit lanes, as SkinLanes
// has it (255 * d >= 51 * max' iff 4 * d >= max' - d, with 4 * d saturating
// at 255; max' - d is min, or 1 for black).
template <bool kHueOnly>
HWY_INLINE V8 RuleSkinLanes(D8 d8, V8 b, V8 g, V8 r, const fast::CompiledRule& c) {
  const hn::Repartition<std::uint16_t, D8> du16;
  const hn::RebindToSigned<decltype(du16)> di16;
  using V16 = hn::Vec<decltype(du16)>;

  // max, mid, min; d = max - min, e = mid - min
  const V8 rgMax = hn::Max(r, g);
  const V8 rgMin = hn::Min(r, g);
  const V8 max = hn::Max(rgMax, b);
  const V8 min = hn::Min(rgMin, b);
  const V8 d = hn::Sub(max, min);
  const V8 e = hn::Sub(hn::Max(rgMin, hn::Min(rgMax, b)), min);

  // The half-sector index (bits r > g, g > b, b > r) and its table entries.
  const V8 index = hn::Or(hn::Or(hn::IfThenElseZero(hn::Lt(g, r), hn::Set(d8, 1)),
                                 hn::IfThenElseZero(hn::Lt(b, g), hn::Set(d8, 2))),
                          hn::IfThenElseZero(hn::Lt(r, b), hn::Set(d8, 4)));
  const V8 to = hn::TableLookupBytes(hn::LoadDup128(d8, c.hueTo), index);

  // The 16-bit tests run on each half of the pixels with their bytes in the
  // high byte of a 16-bit lane (256 * v), as HueBelow34 does: MulHigh of two
  // such lanes is the product of the bytes, of 256 * v and c << 8 is c * v.
  const V16 highBytes = hn::Set(du16, 0xFF00);
  const auto evenOf = [&](V8 v) { return hn::ShiftLeft<8>(hn::BitCast(du16, v)); };
  const auto oddOf = [&](V8 v) { return hn::And(hn::BitCast(du16, v), highBytes); };
  const V16 zero16 = hn::Zero(du16);

  // from * d <= 60 * e < to * d; signed compares, as every side is below 2^15.
  const auto hueBelow = [&](V16 e256, V16 d256, V16 to256) {
    const auto x = hn::BitCast(di16, hn::MulHigh(e256, hn::Set(du16, 60 << 8)));
    return hn::Lt(x, hn::BitCast(di16, hn::MulHigh(to256, d256)));
  };
  if constexpr (kHueOnly) {
    const auto below = [&](V16 e256, V16 d256, V16 to256) {
      return hn::BitCast(du16, hn::VecFromMask(di16, hueBelow(e256, d256, to256)));
    };
    const V8 inside = hn::OddEven(hn::BitCast(d8, below(oddOf(e), oddOf(d), oddOf(to))),
                                  hn::BitCast(d8, below(evenOf(e), evenOf(d), evenOf(to))));
    const V8 d2 = hn::SaturatedAdd(d, d);
    const V8 d4 = hn::SaturatedAdd(d2, d2);
    const V8 shortfall = hn::SaturatedSub(hn::Sub(hn::Max(max, hn::Set(d8, 1)), d), d4);
    return hn::IfThenElseZero(hn::Eq(shortfall, hn::Zero(d8)), inside);
  }
  const V8 from = hn::TableLookupBytes(hn::LoadDup128(d8, c.hueFrom), index);
  const V8 invert = hn::TableLookupBytes(hn::LoadDup128(d8, c.hueInvert), index);
  const auto hueInside = [&](V16 e256, V16 d256, V16 from256, V16 to256) {
    auto inside = hueBelow(e256, d256, to256);
    if (c.hueFromUsed) inside = hn::AndNot(hueBelow(e256, d256, from256), inside);
    return hn::BitCast(du16, hn::VecFromMask(di16, inside));
  };
  const V8 inside =
      hn::OddEven(hn::BitCast(d8, hueInside(oddOf(e), oddOf(d), oddOf(from), oddOf(to))),
                  hn::BitCast(d8, hueInside(evenOf(e), evenOf(d), evenOf(from), evenOf(to))));
  V8 skin = hn::Xor(inside, invert);

  const V8 max1 = hn::Max(max, hn::Set(d8, 1));
  // 255 * d >= S * max' and 255 * d < (S + 1) * max', unsigned: a saturating
  // difference is 0 exactly when its right side is at least its left.
  if (c.saturationLowUsed || c.saturationHighUsed) {
    const auto saturationHolds = [&](V16 max256, V16 d256) {
      const V16 d255 = hn::MulHigh(d256, hn::Set(du16, 255 << 8));
      V16 holds = hn::Set(du16, 0xFFFF);
      if (c.saturationLowUsed) {
        const V16 low = hn::MulHigh(max256, hn::Set(du16, c.saturationLow << 8));
        holds = hn::IfThenElseZero(hn::Eq(hn::SaturatedSub(low, d255), zero16), holds);
      }
      if (c.saturationHighUsed) {
        const V16 high = hn::MulHigh(max256, hn::Set(du16, c.saturationTo << 8));
        holds = hn::IfThenZeroElse(hn::Eq(hn::SaturatedSub(high, d255), zero16), holds);
      }
      return holds;
    };
    skin = hn::And(skin, hn::OddEven(hn::BitCast(d8, saturationHolds(oddOf(max1), oddOf(d))),
                                     hn::BitCast(d8, saturationHolds(evenOf(max1), evenOf(d)))));
  }

  // valueLow <= max <= valueHigh: both shortfalls clamp to 0
  if (c.valueLow > 0 || c.valueHigh < 255) {
    const V8 outside =
        hn::Or(hn::SaturatedSub(hn::Set(d8, static_cast<std::uint8_t>(c.valueLow)), max),
               hn::SaturatedSub(max, hn::Set(d8, static_cast<std::uint8_t>(c.valueHigh))));
    skin = hn::IfThenElseZero(hn::Eq(outside, hn::Zero(d8)), skin);
  }
  return skin;
}

// Which rule the rows judge by: the default one (SkinLanes, and the scalar
// rows of the default rule for the tails) or any rule (RuleSkinLanes on a
// copy of the compiled rule local to the row, so that the compiler may keep
// its values in registers across the stores of the row).
struct DefaultRule {
  static constexpr bool kAnyRule = false;
  explicit DefaultRule(const fast::CompiledRule& /* rule */) {}
  HWY_INLINE V8 operator()(D8 d8, V8 b, V8 g, V8 r) const { return SkinLanes(d8, b, g, r); }
};

template <bool kHueOnly>
struct AnyRuleOf {
  static constexpr bool kAnyRule = true;
  explicit AnyRuleOf(const fast::CompiledRule& compiled) : rule(compiled) {}
  HWY_INLINE V8 operator()(D8 d8, V8 b, V8 g, V8 r) const {
    return RuleSkinLanes<kHueOnly>(d8, b, g, r, rule);
  }
  const fast::CompiledRule rule;
};

// The vector of the channel at byte kAt of a pixel, out of three.
template <int kAt>
HWY_INLINE V8 Pick(V8 c0, V8 c1, V8 c2) {
  if constexpr (kAt == 0) return c0;
  if constexpr (kAt == 1) return c1;
  return c2;
}

// The skin lanes of three vectors holding bytes 0, 1 and 2 of pixels of L.
template <PixelLayout L, class Judge>
HWY_INLINE V8 SkinOfBytes(const Judge& judge, D8 d8, V8 c0, V8 c1, V8 c2) {
  constexpr ChannelOffsets at = channelOffsets(L);
  return judge(d8, Pick<at.blue>(c0, c1, c2), Pick<at.green>(c0, c1, c2), Pick<at.red>(c0, c1, c2));
}

// Three-byte pixels through Highway's public interleaved loads and stores:
// the lanes are in pixel order. The only path of targets with native
// interleaved access (NEON, SVE, EMU128); on x86, a second, selectable one.
// (No vectors in structs or arrays: SVE vectors are sizeless.)
struct Interleaved3 {
  template <PixelLayout L, class Judge>
  static HWY_INLINE V8 Load(const Judge& judge, D8 d8, const std::uint8_t* src, V8& c0, V8& c1,
                            V8& c2) {
    hn::LoadInterleaved3(d8, src, c0, c1, c2);
    return SkinOfBytes<L>(judge, d8, c0, c1, c2);
  }

  static HWY_INLINE V8 InPixelOrder(D8 /* d8 */, V8 skin) { return skin; }

  template <class Judge, PixelLayout L>
  static std::uint64_t Mark(const std::uint8_t* src, std::uint8_t* dst, std::size_t width,
                            const fast::CompiledRule& rule) {
    const Judge judge(rule);
    const D8 d8;
    const std::size_t lanes = hn::Lanes(d8);
    const V8 marker0 = hn::Set(d8, static_cast<std::uint8_t>(markerByte(L, 0)));
    const V8 marker1 = hn::Set(d8, static_cast<std::uint8_t>(markerByte(L, 1)));
    const V8 marker2 = hn::Set(d8, static_cast<std::uint8_t>(markerByte(L, 2)));
    std::uint64_t count = 0;
    std::size_t i = 0;
    for (; i + lanes <= width; i += lanes) {
      V8 c0, c1, c2;
      const V8 skin = Load<L>(judge, d8, src + 3 * i, c0, c1, c2);
      count += hn::CountTrue(d8, hn::MaskFromVec(skin));
      hn::StoreInterleaved3(hn::IfVecThenElse(skin, c0, marker0),
                            hn::IfVecThenElse(skin, c1, marker1),
                            hn::IfVecThenElse(skin, c2, marker2), d8, dst + 3 * i);
    }
    return count + scalarMarkRow<L, Judge::kAnyRule>(src + 3 * i, dst + 3 * i, width - i, rule);
  }
};

#if HWY_ARCH_X86 && HWY_TARGET != HWY_EMU128 && HWY_MAJOR == 1 && HWY_MINOR == 0
#define SKINMARK_TRANSPOSED_BLOCKS 1
// Pixel layout in vectors (x86, Highway 1.0). hn::detail::LoadTransposedBlocks3
// (the first step of Highway's own LoadInterleaved3 on x86, internal in
// Highway 1.0, hence the version guard; Interleaved3 is the public fallback)
// regroups 3 vectors of raw bytes so that 128-bit block j of A, B and C holds
// bytes 0..15, 16..31 and 32..47 of the 48-byte group of pixels 16j..16j+15.
// Within a group, byte k is byte k % 3 of pixel k / 3, and as 16 = 1 (mod 3),
// byte position t of A, B and C holds pixel byte t % 3, (t + 1) % 3 and
// (t + 2) % 3: each pixel byte sits at disjoint positions of the three, so
// two blends gather all 16 of one into one block. The block of pixel byte 0
// then holds pixel q at position 3q mod 16, and so do those of bytes 1 and 2
// once rotated by 1 and 2 bytes. The rule runs on lanes in that order
// ("group order"), which costs 6 blends and 2 rotations instead of the 9 byte
// shuffles and 6 merges that put the lanes in pixel order.
struct Transposed3 {
  // Loads the group of lanes pixels at `src` into its transposed blocks a, b,
  // c and returns its skin lanes, in group order.
  template <PixelLayout L, class Judge>
  static HWY_INLINE V8 Load(const Judge& judge, D8 d8, const std::uint8_t* src, V8& a, V8& b,
                            V8& c) {
    // Byte positions t of a block with t % 3 == 0 and t % 3 == 1.
    alignas(16) static constexpr std::uint8_t kPhase0[16] = {255, 0,   0, 255, 0,   0, 255, 0,
                                                             0,   255, 0, 0,   255, 0, 0,   255};
    alignas(16) static constexpr std::uint8_t kPhase1[16] = {0, 255, 0,   0, 255, 0,   0, 255,
                                                             0, 0,   255, 0, 0,   255, 0, 0};
    const auto phase0 = hn::MaskFromVec(hn::LoadDup128(d8, kPhase0));
    const auto phase1 = hn::MaskFromVec(hn::LoadDup128(d8, kPhase1));
    hn::detail::LoadTransposedBlocks3(d8, src, a, b, c);
    // Phase 0 of A, 2 of B and 1 of C are pixel byte 0; bytes 1 and 2 shift
    // by one.
    const V8 byte0 = hn::IfThenElse(phase0, a, hn::IfThenElse(phase1, c, b));
    const V8 byte1 = hn::IfThenElse(phase0, b, hn::IfThenElse(phase1, a, c));
    const V8 byte2 = hn::IfThenElse(phase0, c, hn::IfThenElse(phase1, b, a));
    return SkinOfBytes<L>(judge, d8, byte0, hn::CombineShiftRightBytes<1>(d8, byte1, byte1),
                          hn::CombineShiftRightBytes<2>(d8, byte2, byte2));
  }

  // The skin lanes in pixel order: pixel q's lane sits at position 3q mod 16.
  static HWY_INLINE V8 InPixelOrder(D8 d8, V8 skin) {
    alignas(16) static constexpr std::uint8_t kPixelOrder[16] = {0, 3,  6,  9, 12, 15, 2,  5,
                                                                 8, 11, 14, 1, 4,  7,  10, 13};
    return hn::TableLookupBytes(skin, hn::LoadDup128(d8, kPixelOrder));
  }

  // Marking blends the source bytes with the marker where the skin lanes say
  // so, instead of re-interleaving three planes: byte k of a group takes the
  // lane of pixel k / 3, at position 3 * (k / 3) mod 16 of the skin block; one
  // in-block byte shuffle per output vector spreads them.
  template <class Judge, PixelLayout L>
  static std::uint64_t Mark(const std::uint8_t* src, std::uint8_t* dst, std::size_t width,
                            const fast::CompiledRule& rule) {
    const Judge judge(rule);
    const D8 d8;
    const std::size_t lanes = hn::Lanes(d8);
    alignas(16) static constexpr std::uint8_t kSpreadA[16] = {0, 0, 0, 3, 3,  3,  6,  6,
                                                              6, 9, 9, 9, 12, 12, 12, 15};
    alignas(16) static constexpr std::uint8_t kSpreadB[16] = {15, 15, 2, 2,  2,  5,  5,  5,
                                                              8,  8,  8, 11, 11, 11, 14, 14};
    alignas(16) static constexpr std::uint8_t kSpreadC[16] = {14, 1, 1,  1,  4,  4,  4,  7,
                                                              7,  7, 10, 10, 10, 13, 13, 13};
    // The marker as bytes 0..15, 16..31 and 32..47 of a group.
    alignas(16) static constexpr std::array<std::uint8_t, 48> kMarker =
        simd_targets::markerGroup<L>();
    const V8 spreadA = hn::LoadDup128(d8, kSpreadA);
    const V8 spreadB = hn::LoadDup128(d8, kSpreadB);
    const V8 spreadC = hn::LoadDup128(d8, kSpreadC);
    const V8 markerA = hn::LoadDup128(d8, kMarker.data());
    const V8 markerB = hn::LoadDup128(d8, kMarker.data() + 16);
    const V8 markerC = hn::LoadDup128(d8, kMarker.data() + 32);
    std::uint64_t count = 0;
    std::size_t i = 0;
    for (; i + lanes <= width; i += lanes) {
      V8 a, b, c;
      const V8 skin = Load<L>(judge, d8, src + 3 * i, a, b, c);
      count += hn::CountTrue(d8, hn::MaskFromVec(skin));
      hn::detail::StoreTransposedBlocks3(
          hn::IfVecThenElse(hn::TableLookupBytes(skin, spreadA), a, markerA),
          hn::IfVecThenElse(hn::TableLookupBytes(skin, spreadB), b, markerB),
          hn::IfVecThenElse(hn::TableLookupBytes(skin, spreadC), c, markerC), d8, dst + 3 * i);
    }
    return count + scalarMarkRow<L, Judge::kAnyRule>(src + 3 * i, dst + 3 * i, width - i, rule);
  }
};
#endif

// Mask and count of three-byte pixels, on either path.
template <class Path, class Judge, PixelLayout L>
std::uint64_t MaskRow3(const std::uint8_t* src, std::uint8_t* mask, std::size_t width,
                       const fast::CompiledRule& rule) {
  const Judge judge(rule);
  const D8 d8;
  const std::size_t lanes = hn::Lanes(d8);
  std::uint64_t count = 0;
  std::size_t i = 0;
  for (; i + lanes <= width; i += lanes) {
    V8 x, y, z;
    const V8 skin = Path::template Load<L>(judge, d8, src + 3 * i, x, y, z);
    count += hn::CountTrue(d8, hn::MaskFromVec(skin));
    hn::StoreU(Path::InPixelOrder(d8, skin), d8, mask + i);
  }
  return count + scalarMaskRow<L, Judge::kAnyRule>(src + 3 * i, mask + i, width - i, rule);
}

// Counting needs no pixel order.
template <class Path, class Judge, PixelLayout L>
std::uint64_t CountRow3(const std::uint8_t* src, std::size_t width,
                        const fast::CompiledRule& rule) {
  const Judge judge(rule);
  const D8 d8;
  const std::size_t lanes = hn::Lanes(d8);
  std::uint64_t count = 0;
  std::size_t i = 0;
  for (; i + lanes <= width; i += lanes) {
    V8 x, y, z;
    count +=
        hn::CountTrue(d8, hn::MaskFromVec(Path::template Load<L>(judge, d8, src + 3 * i, x, y, z)));
  }
  return count + scalarCountRow<L, Judge::kAnyRule>(src + 3 * i, width - i, rule);
}

// Four-byte pixels (little-endian 32-bit lanes, one pixel each) are
// regrouped by shifts within lanes only: byte k of lane i of a gathered vector
// holds one byte of pixel i of the k-th of four loaded vectors ("quad order").
// The rule then runs on full vectors of one channel each.
template <int kFrom, int kTo>
HWY_INLINE V32 MoveByte(V32 v) {
  const V32 keep = hn::Set(D32(), 0xFFu << (8 * kTo));
  if constexpr (kFrom > kTo) return hn::And(hn::ShiftRight<8 * (kFrom - kTo)>(v), keep);
  if constexpr (kFrom < kTo) return hn::And(hn::ShiftLeft<8 * (kTo - kFrom)>(v), keep);
  return hn::And(v, keep);
}

// Byte kAt of every pixel of v0..v3, in quad order.
template <int kAt>
HWY_INLINE V8 GatherByte(D8 d8, V32 v0, V32 v1, V32 v2, V32 v3) {
  return hn::BitCast(d8, hn::Or(hn::Or(MoveByte<kAt, 0>(v0), MoveByte<kAt, 1>(v1)),
                                hn::Or(MoveByte<kAt, 2>(v2), MoveByte<kAt, 3>(v3))));
}

template <PixelLayout L, class Judge>
HWY_INLINE V8 SkinOfQuad(const Judge& judge, D8 d8, V32 v0, V32 v1, V32 v2, V32 v3) {
  constexpr ChannelOffsets at = channelOffsets(L);
  return judge(d8, GatherByte<at.blue>(d8, v0, v1, v2, v3),
               GatherByte<at.green>(d8, v0, v1, v2, v3), GatherByte<at.red>(d8, v0, v1, v2, v3));
}

// All ones in the lanes of the skin pixels of the k-th vector of a quad:
// byte k of each lane, spread by sign extension.
template <int k>
HWY_INLINE V32 SkinPixelsOf(V8 skin) {
  const hn::Repartition<std::int32_t, D8> di32;
  const auto lanes = hn::BitCast(di32, skin);
  if constexpr (k == 3) return hn::BitCast(D32(), hn::ShiftRight<24>(lanes));
  return hn::BitCast(D32(), hn::ShiftRight<24>(hn::ShiftLeft<24 - 8 * k>(lanes)));
}

HWY_INLINE void StoreMarked(V32 pixels, V32 skin, V32 marked, std::uint8_t* dst) {
  const D8 d8;
  hn::StoreU(hn::BitCast(d8, hn::IfVecThenElse(skin, pixels, marked)), d8, dst);
}

template <class Judge, PixelLayout L>
std::uint64_t MarkRow4(const std::uint8_t* src, std::uint8_t* dst, std::size_t width,
                       const fast::CompiledRule& rule) {
  const Judge judge(rule);
  const D8 d8;
  const D32 d32;
  const std::size_t lanes = hn::Lanes(d32);
  // Non-skin pixels keep their ignored byte and take the marker's others.
  const V32 marker = hn::Set(d32, simd_targets::markerPixel<L>());
  const V32 kept = hn::Set(d32, simd_targets::keptBytes<L>());
  const auto markedOf = [&](V32 v) { return hn::Or(hn::And(v, kept), marker); };
  std::uint64_t count = 0;
  std::size_t i = 0;
  for (; i + 4 * lanes <= width; i += 4 * lanes) {
    const std::uint8_t* in = src + 4 * i;
    const V32 v0 = hn::BitCast(d32, hn::LoadU(d8, in));
    const V32 v1 = hn::BitCast(d32, hn::LoadU(d8, in + 4 * lanes));
    const V32 v2 = hn::BitCast(d32, hn::LoadU(d8, in + 8 * lanes));
    const V32 v3 = hn::BitCast(d32, hn::LoadU(d8, in + 12 * lanes));
    const V8 skin = SkinOfQuad<L>(judge, d8, v0, v1, v2, v3);
    count += hn::CountTrue(d8, hn::MaskFromVec(skin));
    std::uint8_t* out = dst + 4 * i;
    StoreMarked(v0, SkinPixelsOf<0>(skin), markedOf(v0), out);
    StoreMarked(v1, SkinPixelsOf<1>(skin), markedOf(v1), out + 4 * lanes);
    StoreMarked(v2, SkinPixelsOf<2>(skin), markedOf(v2), out + 8 * lanes);
    StoreMarked(v3, SkinPixelsOf<3>(skin), markedOf(v3), out + 12 * lanes);
  }
  return count + scalarMarkRow<L, Judge::kAnyRule>(src + 4 * i, dst + 4 * i, width - i, rule);
}

// The mask bytes of the k-th vector of a quad, in pixel order.
template <int k>
HWY_INLINE void StoreMaskOf(V8 skin, std::uint8_t* mask) {
  const hn::Repartition<std::int32_t, D8> di32;
  const hn::Rebind<std::uint8_t, decltype(di32)> dq8;  // one byte per pixel
  const auto lanes = hn::BitCast(di32, skin);
  const auto low = hn::Set(di32, 0xFF);
  if constexpr (k == 0) {
    hn::StoreU(hn::DemoteTo(dq8, hn::And(lanes, low)), dq8, mask);
  } else {
    hn::StoreU(hn::DemoteTo(dq8, hn::And(hn::ShiftRight<8 * k>(lanes), low)), dq8, mask);
  }
}

// SkinOfQuad of the 4 * Lanes(D32) pixels that start at `in`.
template <PixelLayout L, class Judge>
HWY_INLINE V8 SkinOfQuadAt(const Judge& judge, D8 d8, const std::uint8_t* in) {
  const D32 d32;
  const std::size_t lanes = hn::Lanes(d32);
  return SkinOfQuad<L>(judge, d8, hn::BitCast(d32, hn::LoadU(d8, in)),
                       hn::BitCast(d32, hn::LoadU(d8, in + 4 * lanes)),
                       hn::BitCast(d32, hn::LoadU(d8, in + 8 * lanes)),
                       hn::BitCast(d32, hn::LoadU(d8, in + 12 * lanes)));
}

template <class Judge, PixelLayout L>
std::uint64_t MaskRow4(const std::uint8_t* src, std::uint8_t* mask, std::size_t width,
                       const fast::CompiledRule& rule) {
  const Judge judge(rule);
  const D8 d8;
  const D32 d32;
  const std::size_t lanes = hn::Lanes(d32);
  std::uint64_t count = 0;
  std::size_t i = 0;
  for (; i + 4 * lanes <= width; i += 4 * lanes) {
    const V8 skin = SkinOfQuadAt<L>(judge, d8, src + 4 * i);
    count += hn::CountTrue(d8, hn::MaskFromVec(skin));
    StoreMaskOf<0>(skin, mask + i);
    StoreMaskOf<1>(skin, mask + i + lanes);
    StoreMaskOf<2>(skin, mask + i + 2 * lanes);
    StoreMaskOf<3>(skin, mask + i + 3 * lanes);
  }
  return count + scalarMaskRow<L, Judge::kAnyRule>(src + 4 * i, mask + i, width - i, rule);
}

// Counting needs no pixel order.
template <class Judge, PixelLayout L>
std::uint64_t CountRow4(const std::uint8_t* src, std::size_t width,
                        const fast::CompiledRule& rule) {
  const Judge judge(rule);
  const D8 d8;
  const D32 d32;
  const std::size_t lanes = hn::Lanes(d32);
  std::uint64_t count = 0;
  std::size_t i = 0;
  for (; i + 4 * lanes <= width; i += 4 * lanes) {
    const V8 skin = SkinOfQuadAt<L>(judge, d8, src + 4 * i);
    count += hn::CountTrue(d8, hn::MaskFromVec(skin));
  }
  return count + scalarCountRow<L, Judge::kAnyRule>(src + 4 * i, width - i, rule);
}

// The kernels for any rule: each row runs the path of its rule's shape.
template <auto kGeneral, auto kHueOnly>
std::uint64_t MarkByShape(const std::uint8_t* src, std::uint8_t* dst, std::size_t width,
                          const fast::CompiledRule& rule) {
  return (rule.hueOnly ? kHueOnly : kGeneral)(src, dst, width, rule);
}

template <auto kGeneral, auto kHueOnly>
std::uint64_t CountByShape(const std::uint8_t* src, std::size_t width,
                           const fast::CompiledRule& rule) {
  return (rule.hueOnly ? kHueOnly : kGeneral)(src, width, rule);
}

using AnyRule = AnyRuleOf<false>;
using HueOnlyRule = AnyRuleOf<true>;

template <class Path>
struct AnyRuleRows3 {
  template <PixelLayout L>
  static LayoutRowKernels Rows() {
    return {&MarkByShape<&Path::template Mark<AnyRule, L>, &Path::template Mark<HueOnlyRule, L>>,
            &MarkByShape<&MaskRow3<Path, AnyRule, L>, &MaskRow3<Path, HueOnlyRule, L>>,
            &CountByShape<&CountRow3<Path, AnyRule, L>, &CountRow3<Path, HueOnlyRule, L>>};
  }
};

template <PixelLayout L>
LayoutRowKernels AnyRuleRows4() {
  return {&MarkByShape<&MarkRow4<AnyRule, L>, &MarkRow4<HueOnlyRule, L>>,
          &MarkByShape<&MaskRow4<AnyRule, L>, &MaskRow4<HueOnlyRule, L>>,
          &CountByShape<&CountRow4<AnyRule, L>, &CountRow4<HueOnlyRule, L>>};
}

template <class Path, class Judge, PixelLayout L>
LayoutRowKernels Rows3() {
  return {&Path::template Mark<Judge, L>, &MaskRow3<Path, Judge, L>, &CountRow3<Path, Judge, L>};
}

template <class Judge, PixelLayout L>
LayoutRowKernels Rows4() {
  return {&MarkRow4<Judge, L>, &MaskRow4<Judge, L>, &CountRow4<Judge, L>};
}

template <class Path3>
RowKernels KernelsWith() {
  return {
      {Rows3<Path3, DefaultRule, PixelLayout::bgr>(), Rows3<Path3, DefaultRule, PixelLayout::rgb>(),
       Rows4<DefaultRule, PixelLayout::bgrx>(), Rows4<DefaultRule, PixelLayout::rgbx>(),
       Rows4<DefaultRule, PixelLayout::xbgr>(), Rows4<DefaultRule, PixelLayout::xrgb>()},
      {AnyRuleRows3<Path3>::template Rows<PixelLayout::bgr>(),
       AnyRuleRows3<Path3>::template Rows<PixelLayout::rgb>(), AnyRuleRows4<PixelLayout::bgrx>(),
       AnyRuleRows4<PixelLayout::rgbx>(), AnyRuleRows4<PixelLayout::xbgr>(),
       AnyRuleRows4<PixelLayout::xrgb>()}};
}

void TargetVariants(std::vector<SimdRowKernels>& out) {
#ifdef SKINMARK_TRANSPOSED_BLOCKS
  out.push_back({"", KernelsWith<Transposed3>()});
  out.push_back({"-interleaved", KernelsWith<Interleaved3>()});
#undef SKINMARK_TRANSPOSED_BLOCKS
#else
  out.push_back({"", KernelsWith<Interleaved3>()});
#endif
}

const simd_targets::Registration kRegistration(HWY_TARGET, &TargetVariants);
#endif  // HWY_TARGET != HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace skinmark
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <cctype>

namespace skinmark {

std::vector<simd_targets::CompiledTarget>& simd_targets::compiledTargets() {
  static std::vector<CompiledTarget> targets;
  return targets;
}

std::vector<SimdRowKernels> simdRowKernels() {
  std::vector<simd_targets::CompiledTarget> targets = simd_targets::compiledTargets();
  // Highway orders targets by preference: a smaller bit is a better target.
  std::sort(targets.begin(), targets.end(),
            [](const auto& a, const auto& b) { return a.target < b.target; });
  const std::int64_t supported = hwy::SupportedTargets();
  std::vector<SimdRowKernels> kernels;
  std::int64_t listed = 0;
  for (const simd_targets::CompiledTarget& t : targets) {
    if ((supported & t.target) == 0 || (listed & t.target) != 0) continue;
    listed |= t.target;
    std::string name = hwy::TargetName(t.target);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<SimdRowKernels> variants;
    t.variants(variants);
    for (SimdRowKernels& v : variants) kernels.push_back({name + v.name, v.rows});
  }
  return kernels;
}

}  // namespace skinmark
#endif  // HWY_ONCE
