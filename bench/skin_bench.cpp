// Marking speed against a plain copy (the memory limit), the reference pass
// and the usual cvtColor + inRange idiom, on photo-like content: the bundled
// sample tiled to the picture size. Every buffer is allocated and touched
// before the timing loop, so page faults never enter a measurement.
//
// The figures in docs/speed.md come from
//   skin_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
//              --benchmark_min_time=0.2 --benchmark_report_aggregates_only=true
// (one command line).
// Interleaving the repetitions spreads any drift of the machine over all
// cases alike, which keeps the ratios printed at the end steady.
#include <benchmark/benchmark.h>
#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "skinmark/kernels.h"
#include "skinmark/regions.h"
#include "skinmark/rule.h"

namespace {

// OpenCV's pool size as the program started, before any case narrows it.
const int kDefaultThreads = cv::getNumThreads();

// Keeps the calling thread on the core it runs on while the object lives, and
// then gives it back its former cores. Single-thread cases run under one, so
// a migration in mid-run cannot add to a timing (it halved the spread of
// repeated runs here). OpenCV's pool threads keep their own cores.
class PinnedToThisCore {
 public:
  PinnedToThisCore() {
#ifdef __linux__
    pinned_ = sched_getaffinity(0, sizeof saved_, &saved_) == 0;
    const int cpu = sched_getcpu();
    if (pinned_ && cpu >= 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
    }
#endif
  }
  ~PinnedToThisCore() {
#ifdef __linux__
    if (pinned_) sched_setaffinity(0, sizeof saved_, &saved_);
#endif
  }
  PinnedToThisCore(const PinnedToThisCore&) = delete;
  PinnedToThisCore& operator=(const PinnedToThisCore&) = delete;

 private:
#ifdef __linux__
  cpu_set_t saved_;
  bool pinned_ = false;
#endif
};

// The sample tiled to width x height, or empty when it cannot be read.
cv::Mat photoLike(int width, int height) {
  const cv::Mat sample = cv::imread(SKINMARK_SAMPLE_IMAGE, cv::IMREAD_COLOR);
  if (sample.empty()) return {};
  cv::Mat tiled;
  cv::repeat(sample, height / sample.rows + 1, width / sample.cols + 1, tiled);
  return tiled(cv::Rect(0, 0, width, height)).clone();
}

// Runs the timing loop over `body` and reports pixels per second and
// nanoseconds per pixel from wall-clock time, like the "Time" column: the
// parallel cases spend most of their CPU time on other threads, so the
// library's CPU-time rates would mislead. Wall time is taken here rather than
// with UseRealTime so the cases keep their plain Case/width/height names.
template <class Body>
void timeLoop(benchmark::State& state, const cv::Mat& src, Body&& body) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    body();
    benchmark::ClobberMemory();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double pixels = static_cast<double>(state.iterations()) * static_cast<double>(src.total());
  if (pixels > 0) {
    state.counters["ns_per_px"] = seconds * 1e9 / pixels;
    state.counters["Mpx_per_s"] = pixels / seconds * 1e-6;
  }
}

// The source for state.range(0) x state.range(1), or empty after marking the
// case as failed.
cv::Mat source(benchmark::State& state) {
  cv::Mat src = photoLike(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (src.empty()) state.SkipWithError("cannot read " SKINMARK_SAMPLE_IMAGE);
  return src;
}

void Copy(benchmark::State& state) {
  cv::setNumThreads(1);
  const PinnedToThisCore pinned;
  const cv::Mat src = source(state);
  if (src.empty()) return;
  cv::Mat dst = src.clone();
  timeLoop(state, src, [&] { src.copyTo(dst); });
}

void MarkReference(benchmark::State& state) {
  cv::setNumThreads(1);
  const PinnedToThisCore pinned;
  const cv::Mat src = source(state);
  if (src.empty()) return;
  cv::Mat dst = src.clone();
  timeLoop(state, src, [&] {
    src.copyTo(dst);
    skinmark::reference::markNonSkin(src, dst);
  });
}

// The default rule, or `rule` through the kernels for any rule.
void markFast(benchmark::State& state, int threads, const skinmark::Rule* rule = nullptr) {
  const cv::Mat src = source(state);
  if (src.empty()) return;
  cv::Mat dst = src.clone();
  const auto mark = [&] {
    return rule == nullptr ? skinmark::markNonSkin(src, dst, threads)
                           : skinmark::markNonSkin(src, dst, threads, *rule);
  };
  if (const skinmark::Status marked = mark(); !marked.ok()) {
    state.SkipWithError(marked.reason().c_str());
    return;
  }
  timeLoop(state, src, mark);
  state.SetLabel(skinmark::activeKernel());
}

// A rule other than the default, with a hue range that wraps through 0.
const skinmark::Rule kWrappedRule{{340, 20}, {51, 255}, {0, 255}};

void MarkFast(benchmark::State& state) {
  cv::setNumThreads(kDefaultThreads);
  const PinnedToThisCore pinned;
  markFast(state, 1);
}

void MarkFastParallel(benchmark::State& state) {
  cv::setNumThreads(kDefaultThreads);
  markFast(state, 0);
}

void MarkFastWrapped(benchmark::State& state) {
  cv::setNumThreads(kDefaultThreads);
  const PinnedToThisCore pinned;
  markFast(state, 1, &kWrappedRule);
}

void MarkFastWrappedParallel(benchmark::State& state) {
  cv::setNumThreads(kDefaultThreads);
  markFast(state, 0, &kWrappedRule);
}

// Four-byte pixels (BGRx, as video frames come) through the row entry point,
// one thread, marking and counting in one pass.
void MarkFastBgrx(benchmark::State& state) {
  cv::setNumThreads(kDefaultThreads);
  const PinnedToThisCore pinned;
  const cv::Mat bgr = source(state);
  if (bgr.empty()) return;
  cv::Mat src;
  cv::cvtColor(bgr, src, cv::COLOR_BGR2BGRA);
  cv::Mat dst = src.clone();
  const skinmark::PixelRows rows{src.data, src.step, src.cols, src.rows,
                                 skinmark::PixelLayout::bgrx};
  std::uint64_t skin = 0;
  if (const skinmark::Status marked = skinmark::markNonSkin(rows, dst.data, dst.step, 1, skin);
      !marked.ok()) {
    state.SkipWithError(marked.reason().c_str());
    return;
  }
  timeLoop(state, src, [&] { skinmark::markNonSkin(rows, dst.data, dst.step, 1, skin); });
  state.SetLabel(skinmark::activeKernel());
}

// What most code for this job looks like. The inverted mask goes into a
// buffer kept across iterations, like every other output here.
void idiom(benchmark::State& state) {
  const cv::Mat src = source(state);
  if (src.empty()) return;
  cv::Mat out = src.clone();
  cv::Mat hsv = src.clone();
  cv::Mat mask(src.size(), CV_8UC1, cv::Scalar(0));
  cv::Mat notMask = mask.clone();
  timeLoop(state, src, [&] {
    src.copyTo(out);
    cv::cvtColor(src, hsv, cv::COLOR_BGR2HSV);
    cv::inRange(hsv, cv::Scalar(0, 51, 0), cv::Scalar(16, 255, 255), mask);
    cv::bitwise_not(mask, notMask);
    out.setTo(cv::Scalar(255, 0, 0), notMask);
  });
}

void Idiom(benchmark::State& state) {
  cv::setNumThreads(1);
  const PinnedToThisCore pinned;
  idiom(state);
}

void IdiomParallel(benchmark::State& state) {
  cv::setNumThreads(kDefaultThreads);
  idiom(state);
}

// The skin mask of the sample scaled (not tiled) to the size, as a camera
// photo of the scene would be, or empty after marking the case as failed.
cv::Mat photoMask(benchmark::State& state) {
  const cv::Mat sample = cv::imread(SKINMARK_SAMPLE_IMAGE, cv::IMREAD_COLOR);
  if (sample.empty()) {
    state.SkipWithError("cannot read " SKINMARK_SAMPLE_IMAGE);
    return {};
  }
  cv::Mat scaled, mask;
  cv::resize(sample, scaled,
             cv::Size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))), 0, 0,
             cv::INTER_LINEAR);
  if (const skinmark::Status s = skinmark::skinMask(scaled, mask, 0); !s.ok()) {
    state.SkipWithError(s.reason().c_str());
    return {};
  }
  return mask;
}

// The masks that cost region finding most, at 4000x3000: isolated pixels on
// a 2-pixel grid (3 million regions), a checkerboard (one region of 6
// million runs), stripes one pixel wide across and down.
cv::Mat worstMask(benchmark::State& state) {
  const int width = 4000;
  const int height = 3000;
  cv::Mat mask(height, width, CV_8UC1, cv::Scalar(0));
  const auto kind = state.range(0);
  for (int y = 0; y < height; ++y) {
    uchar* row = mask.ptr<uchar>(y);
    for (int x = 0; x < width; ++x) {
      const bool skin = kind == 0   ? x % 2 == 0 && y % 2 == 0
                        : kind == 1 ? (x + y) % 2 == 0
                        : kind == 2 ? x % 2 == 0
                                    : y % 2 == 0;
      row[x] = skin ? 255 : 0;
    }
  }
  static const char* const names[] = {"grid", "checkerboard", "vertical", "horizontal"};
  state.SetLabel(names[kind]);
  return mask;
}

void regions(benchmark::State& state, const cv::Mat& mask) {
  if (mask.empty()) return;
  skinmark::SkinRegions found;
  if (const skinmark::Status s = skinmark::skinRegions(mask, found); !s.ok()) {
    state.SkipWithError(s.reason().c_str());
    return;
  }
  timeLoop(state, mask, [&] { skinmark::skinRegions(mask, found); });
  state.counters["regions"] = static_cast<double>(found.regionCount);
}

// connectedComponentsWithStats as usually called (its default algorithm),
// on one thread, its outputs kept across iterations.
void connectedComponents(benchmark::State& state, const cv::Mat& mask) {
  if (mask.empty()) return;
  cv::Mat labels, stats, centroids;
  int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
  timeLoop(state, mask, [&] {
    n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
  });
  state.counters["regions"] = n - 1;
}

void Regions(benchmark::State& state) {
  cv::setNumThreads(1);
  const PinnedToThisCore pinned;
  regions(state, photoMask(state));
}

void ConnectedComponents(benchmark::State& state) {
  cv::setNumThreads(1);
  const PinnedToThisCore pinned;
  connectedComponents(state, photoMask(state));
}

void RegionsWorst(benchmark::State& state) {
  cv::setNumThreads(1);
  const PinnedToThisCore pinned;
  regions(state, worstMask(state));
}

void ConnectedComponentsWorst(benchmark::State& state) {
  cv::setNumThreads(1);
  const PinnedToThisCore pinned;
  connectedComponents(state, worstMask(state));
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080})->Args({4000, 3000})->Unit(benchmark::kMillisecond);
}

BENCHMARK(Copy)->Apply(sizes);
BENCHMARK(MarkReference)->Apply(sizes);
BENCHMARK(MarkFast)->Apply(sizes);
BENCHMARK(MarkFastParallel)->Apply(sizes);
BENCHMARK(MarkFastWrapped)->Apply(sizes);
BENCHMARK(MarkFastWrappedParallel)->Apply(sizes);
BENCHMARK(MarkFastBgrx)->Apply(sizes);
BENCHMARK(Idiom)->Apply(sizes);
BENCHMARK(IdiomParallel)->Apply(sizes);
BENCHMARK(Regions)->Apply(sizes);
BENCHMARK(ConnectedComponents)->Apply(sizes);
BENCHMARK(RegionsWorst)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(ConnectedComponentsWorst)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The ratios the fast kernel is held to, from the median real time of each
// case (the repetitions' median when there are repetitions, else the one
// run), printed after the console table. Every call goes on to the display
// reporter that Google Benchmark's own flags chose, so JSON and CSV output
// stay exactly what the library writes; only the console format gets the
// summary.
class RatioSummary : public benchmark::BenchmarkReporter {
 public:
  explicit RatioSummary(benchmark::BenchmarkReporter& display)
      : display_(display),
        console_(dynamic_cast<benchmark::ConsoleReporter*>(&display) != nullptr) {}

  bool ReportContext(const Context& context) override { return display_.ReportContext(context); }

  void ReportRuns(const std::vector<Run>& runs) override {
    display_.ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.function_name + "/" + run.run_name.args;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") medians_[name] = run.GetAdjustedRealTime();
      } else {
        times_[name].push_back(run.GetAdjustedRealTime());
      }
    }
  }

  void Finalize() override {
    if (console_) printRatios(display_.GetOutputStream());
    display_.Finalize();
  }

 private:
  void printRatios(std::ostream& out) const {
    struct Ratio {
      const char* slower;
      const char* faster;
      const char* target;
    };
    const Ratio ratios[] = {{"MarkFast", "Copy", "<= 1.25, aim 1.1"},
                            {"Idiom", "MarkFast", ">= 6"},
                            {"IdiomParallel", "MarkFastParallel", ">= 5"},
                            {"MarkReference", "MarkFast", ">= 15"},
                            {"ConnectedComponents", "Regions", ">= 1"},
                            {"MarkFastWrapped", "MarkFast", "<= 1.1"},
                            {"MarkFastWrappedParallel", "MarkFastParallel", "<= 1.1"}};
    for (const char* size : {"1920/1080", "4000/3000"}) {
      bool header = false;
      for (const Ratio& ratio : ratios) {
        const double slower = median(std::string(ratio.slower) + "/" + size);
        const double faster = median(std::string(ratio.faster) + "/" + size);
        if (slower <= 0 || faster <= 0) continue;
        if (!header) out << "\nratios of median real time at " << size << ":\n";
        header = true;
        char line[128];
        std::snprintf(line, sizeof line, "  %-16s / %-16s %6.2f   (target %s)\n", ratio.slower,
                      ratio.faster, slower / faster, ratio.target);
        out << line;
      }
    }
  }

  double median(const std::string& name) const {
    if (const auto m = medians_.find(name); m != medians_.end()) return m->second;
    const auto t = times_.find(name);
    if (t == times_.end() || t->second.empty()) return 0;
    std::vector<double> sorted = t->second;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }

  benchmark::BenchmarkReporter& display_;
  const bool console_;
  std::map<std::string, double> medians_;
  std::map<std::string, std::vector<double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // The counters read best as columns; given first, so the command line
  // can still turn it off.
  std::string tabular = "--benchmark_counters_tabular=true";
  std::vector<char*> args(argv, argv + argc);
  args.insert(args.begin() + (argc > 0 ? 1 : 0), tabular.data());
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  // Chosen by --benchmark_format (and --benchmark_color); the file named by
  // --benchmark_out gets the library's own reporter for
  // --benchmark_out_format.
  const std::unique_ptr<benchmark::BenchmarkReporter> display(
      benchmark::CreateDefaultDisplayReporter());
  RatioSummary summary(*display);
  benchmark::RunSpecifiedBenchmarks(&summary);
  benchmark::Shutdown();
  return 0;
}
