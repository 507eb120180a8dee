#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Row kernels: the pixel work of one variant, for one row at a time. They see
// row pointers and a width in pixels, never threads or cv::Mat; the layer in
// skin_kernels.cpp owns striping, strides and aliasing.
//
// `src` holds `width` BGR pixels (3 * width bytes, any alignment). `dst` of
// mark holds 3 * width bytes and may be exactly `src` (in place); otherwise
// the two must not overlap. `mask` holds `width` bytes.
namespace skinmark {

struct RowKernels {
  void (*mark)(const std::uint8_t* src, std::uint8_t* dst, std::size_t width);
  void (*mask)(const std::uint8_t* src, std::uint8_t* mask, std::size_t width);
  std::uint64_t (*count)(const std::uint8_t* src, std::size_t width);
};

// The literal rule, one pixel at a time through skinmark/rule.h.
RowKernels referenceRowKernels();
// The portable fast path: fast::isSkinColour (skin_rule.h) one pixel at a time.
// The vector kernels finish their rows with these same functions.
RowKernels scalarRowKernels();
void scalarMarkRow(const std::uint8_t* src, std::uint8_t* dst, std::size_t width);
void scalarMaskRow(const std::uint8_t* src, std::uint8_t* mask, std::size_t width);
std::uint64_t scalarCountRow(const std::uint8_t* src, std::size_t width);

struct SimdRowKernels {
  std::string target;  // lower-case Highway target name, e.g. "avx2"
  RowKernels rows;
};
// Every compiled SIMD target this CPU runs, best first.
std::vector<SimdRowKernels> simdRowKernels();

}  // namespace skinmark
