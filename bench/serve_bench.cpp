// The work of skinmark serve's marked-copy route once the picture is
// decoded (it is kept decoded between requests): the marked copy for a
// new rule, encoded as PNG, on a 2-megapixel (1600 x 1200) and a
// 12-megapixel (4000 x 3000) photo. What a move of a rule slider costs
// the server; the counter "bytes" is the size of the PNG sent.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>
#include <vector>

#include "camera_photo.h"
#include "serve/outputs.h"

namespace {

// Arguments: width, height, kind (1 marked, 2 mask). Each iteration has
// a rule of its own, as each slider move does.
void BM_RenderForNewRule(benchmark::State& state) {
  const cv::Mat picture = skinmark::bench::cameraPhoto(static_cast<int>(state.range(0)),
                                                       static_cast<int>(state.range(1)));
  if (picture.empty()) {
    state.SkipWithError("the sample picture cannot be read");
    return;
  }
  const auto kind = static_cast<skinmark::serve::OutputKind>(state.range(2));
  const int threads = static_cast<int>(std::thread::hardware_concurrency());
  int step = 0;
  std::vector<unsigned char> png;
  for (auto _ : state) {
    skinmark::Rule rule;
    rule.hue.max = 20 + step++ % 30;
    if (!skinmark::serve::renderPng(picture, kind, rule, 0, threads, png).ok()) {
      state.SkipWithError("renderPng failed");
      return;
    }
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["bytes"] = static_cast<double>(png.size());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(picture.total()));
}
BENCHMARK(BM_RenderForNewRule)
    ->ArgNames({"width", "height", "kind"})
    ->Args({1600, 1200, 1})
    ->Args({4000, 3000, 1})
    ->Args({1600, 1200, 2})
    ->Args({4000, 3000, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
