#pragma once

#include <cstddef>
#include <cstdint>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "skinmark/rule.h"
#include "skinmark/status.h"

// The fast kernels: byte-identical to the reference passes of
// skinmark/rule.h (markNonSkin, skinMask, countSkin) on
// every colour, for any size (empty, 1x1, odd widths) and for ROI views with
// strides. Sources must be CV_8UC3 (blue, green, red); anything else gives an
// error Status and leaves the destination untouched.
//
// Every pass judges by the default Rule (skinmark/rule.h) or, in its forms
// with a last `rule` argument, by that rule. A rule that fails
// Rule::validate() gives its error Status, and nothing is written.
namespace skinmark {

// Writes the marked copy of `src` into `dst` in one pass: skin pixels keep
// their colour, all others become blue 255, green 0, red 0. `dst` is
// (re)allocated to src's size and type unless it already has them; it may be
// `src` itself (in place) or share its pixel memory exactly.
Status markNonSkin(const cv::Mat& src, cv::Mat& dst);

// Writes a CV_8UC1 mask of src's size: 255 for skin, 0 for not.
Status skinMask(const cv::Mat& src, cv::Mat& mask);

// Counts the skin pixels of `src` into `count`.
Status countSkin(const cv::Mat& src, std::uint64_t& count);

// The same with a thread count for this call only: 0 means OpenCV's pool
// size, n > 0 at most n threads; negative counts are an error. Pictures too
// small to gain from threads run on the calling thread.
Status markNonSkin(const cv::Mat& src, cv::Mat& dst, int threads);
Status skinMask(const cv::Mat& src, cv::Mat& mask, int threads);
Status countSkin(const cv::Mat& src, std::uint64_t& count, int threads);
// Marking or masking that also counts the skin pixels of `src`, in the same
// pass (so the count costs nothing over the marking). `skinCount` is set only
// on success.
Status markNonSkin(const cv::Mat& src, cv::Mat& dst, int threads, std::uint64_t& skinCount);
Status skinMask(const cv::Mat& src, cv::Mat& mask, int threads, std::uint64_t& skinCount);

// The passes above, judged by `rule`.
Status markNonSkin(const cv::Mat& src, cv::Mat& dst, const Rule& rule);
Status skinMask(const cv::Mat& src, cv::Mat& mask, const Rule& rule);
Status countSkin(const cv::Mat& src, std::uint64_t& count, const Rule& rule);
Status markNonSkin(const cv::Mat& src, cv::Mat& dst, int threads, const Rule& rule);
Status skinMask(const cv::Mat& src, cv::Mat& mask, int threads, const Rule& rule);
Status countSkin(const cv::Mat& src, std::uint64_t& count, int threads, const Rule& rule);
Status markNonSkin(const cv::Mat& src, cv::Mat& dst, int threads, std::uint64_t& skinCount,
                   const Rule& rule);
Status skinMask(const cv::Mat& src, cv::Mat& mask, int threads, std::uint64_t& skinCount,
                const Rule& rule);

// Packed 8-bit pixel layouts, named by their bytes in memory order: "x" is a
// byte the rule ignores (padding or alpha), which marking keeps as it came.
// BGRA, RGBA, ABGR and ARGB pictures use bgrx, rgbx, xbgr and xrgb.
enum class PixelLayout { bgr, rgb, bgrx, rgbx, xbgr, xrgb };

inline constexpr PixelLayout kPixelLayouts[] = {PixelLayout::bgr,  PixelLayout::rgb,
                                                PixelLayout::bgrx, PixelLayout::rgbx,
                                                PixelLayout::xbgr, PixelLayout::xrgb};

// Bytes per pixel: 3 or 4.
constexpr int pixelBytes(PixelLayout layout) {
  return layout == PixelLayout::bgr || layout == PixelLayout::rgb ? 3 : 4;
}

// Where red, green and blue sit within a pixel's bytes.
struct ChannelOffsets {
  int red;
  int green;
  int blue;
};

constexpr ChannelOffsets channelOffsets(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::bgr:
    case PixelLayout::bgrx:
      return {2, 1, 0};
    case PixelLayout::rgb:
    case PixelLayout::rgbx:
      return {0, 1, 2};
    case PixelLayout::xbgr:
      return {3, 2, 1};
    case PixelLayout::xrgb:
      return {1, 2, 3};
  }
  return {2, 1, 0};
}

// "bgr", "rgb", "bgrx", ...
const char* pixelLayoutName(PixelLayout layout);

// Pixels in the caller's memory: `height` rows of `width` pixels of
// `layout`, row y starting at data + y * stride (stride in bytes, at least
// width * pixelBytes(layout)). For bindings that hold frames, not cv::Mat.
struct PixelRows {
  const std::uint8_t* data = nullptr;
  std::size_t stride = 0;
  int width = 0;
  int height = 0;
  PixelLayout layout = PixelLayout::bgr;
};

// The same three passes on PixelRows, with the thread count of the calls
// above. Marking writes rows of the source's layout and size to `dst`, row y
// at dst + y * dstStride; `dst` may be src.data with the same stride (in
// place) but must not overlap the source otherwise. The mask gets one byte
// per pixel, row y at mask + y * maskStride, and must not overlap the source.
// A bad description (negative size, short stride, null data, overlap) gives
// an error Status and nothing is written.
Status markNonSkin(const PixelRows& src, std::uint8_t* dst, std::size_t dstStride, int threads);
Status skinMask(const PixelRows& src, std::uint8_t* mask, std::size_t maskStride, int threads);
Status countSkin(const PixelRows& src, std::uint64_t& count, int threads);
// Marking or masking that also counts the skin pixels, in the same pass.
Status markNonSkin(const PixelRows& src, std::uint8_t* dst, std::size_t dstStride, int threads,
                   std::uint64_t& skinCount);
Status skinMask(const PixelRows& src, std::uint8_t* mask, std::size_t maskStride, int threads,
                std::uint64_t& skinCount);
// The same, judged by `rule`.
Status markNonSkin(const PixelRows& src, std::uint8_t* dst, std::size_t dstStride, int threads,
                   const Rule& rule);
Status skinMask(const PixelRows& src, std::uint8_t* mask, std::size_t maskStride, int threads,
                const Rule& rule);
Status countSkin(const PixelRows& src, std::uint64_t& count, int threads, const Rule& rule);
Status markNonSkin(const PixelRows& src, std::uint8_t* dst, std::size_t dstStride, int threads,
                   std::uint64_t& skinCount, const Rule& rule);
Status skinMask(const PixelRows& src, std::uint8_t* mask, std::size_t maskStride, int threads,
                std::uint64_t& skinCount, const Rule& rule);

// Threads used by the calls without a thread count: 0 (the default) means
// OpenCV's own pool size; negative values count as 0. Results never depend on
// it.
void setKernelThreads(int threads);
int kernelThreads();

// Kernel variants: "reference" (the literal rule, one pixel at a time),
// "scalar" (the portable fast path), "simd" (the best SIMD target the CPU
// runs) or one SIMD target by name. The SKINMARK_KERNEL environment variable
// picks the variant at start-up; selectKernel changes it later.
Status selectKernel(const std::string& name);
std::string activeKernel();
// Every variant this build has that this CPU can run, best SIMD target first
// after "reference", "scalar" and "simd". Target names are Highway's, in lower
// case ("avx3" is AVX-512, then "avx2", "sse4", "ssse3"); on x86 each target
// also comes as "<target>-interleaved", the same rule on Highway's public
// interleaved loads and stores only. Names are matched without regard to case.
std::vector<std::string> availableKernels();

// The outcome of reading SKINMARK_KERNEL at start-up. A name this CPU cannot
// run leaves the reference variant active and is reported here, so a forced
// switch never silently runs the fast path.
Status kernelEnvironmentStatus();

}  // namespace skinmark
