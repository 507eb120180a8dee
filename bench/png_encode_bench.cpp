// PNG encoding of a 2-megapixel photo, as it is and marked (what a batch
// writes): the writer with each row filter, and in bands on several
// threads, against cv::imencode(".png") (libpng, zlib level 1, Z_RLE).
// The counter "bytes" is the size of the output.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <vector>

#include "camera_photo.h"
#include "picture_encoders.h"
#include "skinmark/kernels.h"

namespace {

using skinmark::io::detail::PngRowFilter;

// The 2-megapixel camera photo, made once.
const cv::Mat& photo() {
  static const cv::Mat picture = skinmark::bench::cameraPhoto(1600, 1200);
  return picture;
}

// The photo with its non-skin pixels painted.
const cv::Mat& markedPhoto() {
  static const cv::Mat picture = [] {
    cv::Mat marked;
    if (!photo().empty() && !skinmark::markNonSkin(photo(), marked).ok()) marked.release();
    return marked;
  }();
  return picture;
}

// Argument 0 of every case: 0 for the photo, 1 for the marked photo.
const cv::Mat& content(const benchmark::State& state) {
  return state.range(0) == 0 ? photo() : markedPhoto();
}

void finish(benchmark::State& state, std::size_t bytes) {
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(photo().total() * photo().elemSize()));
}

void PngImencode(benchmark::State& state) {
  if (content(state).empty()) return state.SkipWithError("the sample picture is missing");
  std::vector<unsigned char> bytes;
  for (auto _ : state) {
    cv::imencode(".png", content(state), bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
  finish(state, bytes.size());
}

void PngWriter(benchmark::State& state) {
  if (content(state).empty()) return state.SkipWithError("the sample picture is missing");
  // 5: chosen per picture, the writer's default.
  const std::optional<PngRowFilter> filter =
      state.range(1) == 5 ? std::nullopt
                          : std::optional<PngRowFilter>(static_cast<PngRowFilter>(state.range(1)));
  const int threads = static_cast<int>(state.range(2));
  std::vector<unsigned char> bytes;
  for (auto _ : state) {
    if (!skinmark::io::detail::encodePng(content(state), bytes, filter, threads).ok()) {
      return state.SkipWithError("encodePng failed");
    }
    benchmark::DoNotOptimize(bytes.data());
  }
  finish(state, bytes.size());
}

}  // namespace

BENCHMARK(PngImencode)->ArgNames({"marked"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// The writer's default (5: UP or SUB, whichever compresses the middle band
// smaller) and filters 0..4 (none, sub, up, average, Paeth) on one thread,
// then the default on 2, 4 and 8 threads (wall-clock time); each on the
// photo and the marked photo.
BENCHMARK(PngWriter)
    ->ArgNames({"marked", "filter", "threads"})
    ->ArgsProduct({{0, 1}, {5, 0, 1, 2, 3, 4}, {1}})
    ->ArgsProduct({{0, 1}, {5}, {2, 4, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
