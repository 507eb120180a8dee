#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "skin_rule.h"
#include "skinmark/kernels.h"
#include "skinmark/rule.h"

// Row kernels: the pixel work of one variant, for one row at a time. They see
// row pointers and a width in pixels, never threads or cv::Mat; the layer in
// kernels.cpp owns striping, strides and aliasing.
//
// `src` holds `width` pixels of one PixelLayout (pixelBytes * width bytes,
// any alignment). `dst` of mark holds as many bytes and may be exactly `src`
// (in place); otherwise the two must not overlap. Marking copies the bytes
// the rule ignores (padding, alpha) unchanged. `mask` holds `width` bytes.
// Every kernel returns the number of skin pixels in the row. Each variant has
// two sets: one for the default Rule, which ignores its `rule` argument, and
// one for any rule, which judges by `rule` (compiled from a valid Rule).
namespace skinmark {

// What markerByte gives for the byte of a pixel the rule ignores (padding or
// alpha), which marking keeps as it came.
constexpr int kIgnoredByte = -1;

// The marker's value for byte k of a pixel of `layout`, or kIgnoredByte.
constexpr int markerByte(PixelLayout layout, int k) {
  const ChannelOffsets at = channelOffsets(layout);
  if (k == at.blue) return kMarkerBlue;
  if (k == at.green) return kMarkerGreen;
  if (k == at.red) return kMarkerRed;
  return kIgnoredByte;
}

struct LayoutRowKernels {
  std::uint64_t (*mark)(const std::uint8_t* src, std::uint8_t* dst, std::size_t width,
                        const fast::CompiledRule& rule);
  std::uint64_t (*mask)(const std::uint8_t* src, std::uint8_t* mask, std::size_t width,
                        const fast::CompiledRule& rule);
  std::uint64_t (*count)(const std::uint8_t* src, std::size_t width,
                         const fast::CompiledRule& rule);
};

// One variant's kernels for every layout, indexed by PixelLayout: `layouts`
// for the default rule, `anyRule` for every rule.
struct RowKernels {
  LayoutRowKernels layouts[std::size(kPixelLayouts)];
  LayoutRowKernels anyRule[std::size(kPixelLayouts)];

  const LayoutRowKernels& operator[](PixelLayout layout) const {
    return layouts[static_cast<std::size_t>(layout)];
  }
  const LayoutRowKernels& forAnyRule(PixelLayout layout) const {
    return anyRule[static_cast<std::size_t>(layout)];
  }
};

// The literal rule, one pixel at a time through skinmark/rule.h.
RowKernels referenceRowKernels();
// The portable fast path: fast::isSkinColour (skin_rule.h) one pixel at a time.
// The vector kernels finish their rows with these same functions: the
// default rule's with AnyRule false, any rule's with AnyRule true.
RowKernels scalarRowKernels();
template <PixelLayout L, bool AnyRule>
std::uint64_t scalarMarkRow(const std::uint8_t* src, std::uint8_t* dst, std::size_t width,
                            const fast::CompiledRule& rule);
template <PixelLayout L, bool AnyRule>
std::uint64_t scalarMaskRow(const std::uint8_t* src, std::uint8_t* mask, std::size_t width,
                            const fast::CompiledRule& rule);
template <PixelLayout L, bool AnyRule>
std::uint64_t scalarCountRow(const std::uint8_t* src, std::size_t width,
                             const fast::CompiledRule& rule);

struct SimdRowKernels {
  // Lower-case Highway target name, e.g. "avx2", with "-interleaved" for a
  // target's second path built on Highway's public interleaved loads only.
  std::string name;
  RowKernels rows;
};
// Every compiled SIMD variant this CPU runs, best target first; a target's
// own name comes before its "-interleaved" path.
std::vector<SimdRowKernels> simdRowKernels();

// The row kernels selectKernel(name) makes the passes run, or null for a
// name it refuses.
const RowKernels* rowKernelsNamed(const std::string& name);

}  // namespace skinmark
