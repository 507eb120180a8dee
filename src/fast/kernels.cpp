// The cv::Mat layer over the row kernels: type checks, aliasing, strides,
// row stripes on OpenCV's thread pool, and the variant switch.
#include "skinmark/kernels.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include "fast/row_kernels.h"

namespace skinmark {
namespace {

// Stripes below this many pixels cost more in thread wake-up than they save:
// a stripe of 2^17 pixels takes some 40 us on one core at memory speed.
constexpr long long kMinPixelsPerStripe = 1 << 17;
constexpr long long kStripesPerPoolThread = 4;

struct Variant {
  std::string name;
  RowKernels rows;
};

class Registry {
 public:
  Registry() {
    variants_.push_back({"reference", referenceRowKernels()});
    variants_.push_back({"scalar", scalarRowKernels()});
    const std::vector<SimdRowKernels> simd = simdRowKernels();
    // "simd" is the best target; without one it is the scalar path.
    variants_.push_back({"simd", simd.empty() ? scalarRowKernels() : simd.front().rows});
    for (const SimdRowKernels& k : simd) variants_.push_back({k.target, k.rows});
    active_ = find("simd");

    const char* wanted = std::getenv("SKINMARK_KERNEL");
    if (wanted != nullptr && *wanted != '\0') {
      if (const Variant* v = find(wanted)) {
        active_ = v;
      } else {
        // A switch that names nothing runnable must not silently test the
        // fast path: fall back to the oracle and say why.
        active_ = find("reference");
        environment_ = unknown(wanted);
      }
    }
  }

  const Variant* find(std::string name) const {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Variant& v : variants_) {
      if (v.name == name) return &v;
    }
    return nullptr;
  }

  Status unknown(const std::string& name) const {
    std::string known;
    for (const Variant& v : variants_) known += (known.empty() ? "" : ", ") + v.name;
    return Status::error("unknown or unsupported kernel \"" + name + "\" (this CPU runs: " + known +
                         ")");
  }

  const std::vector<Variant>& variants() const { return variants_; }
  const Variant* active() const { return active_.load(); }
  void setActive(const Variant* v) { active_.store(v); }
  const Status& environment() const { return environment_; }

 private:
  std::vector<Variant> variants_;
  std::atomic<const Variant*> active_{nullptr};
  Status environment_;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

std::atomic<int> gThreads{0};

Status checkSource(const cv::Mat& src) {
  if (src.empty()) return {};
  if (src.dims != 2 || src.type() != CV_8UC3) {
    return Status::error(
        "expected an 8-bit, 3-channel (BGR) picture, got type " + cv::typeToString(src.type()) +
        (src.dims != 2 ? " with " + std::to_string(src.dims) + " dimensions" : std::string()));
  }
  return {};
}

Status checkThreads(int threads) {
  if (threads < 0)
    return Status::error("thread count must be 0 (all) or more, got " + std::to_string(threads));
  return {};
}

// True when any byte of `a` and `b` might be the same; compares whole spans.
bool overlaps(const cv::Mat& a, const cv::Mat& b) {
  if (a.empty() || b.empty()) return false;
  const std::uint8_t* aBegin = a.ptr(0);
  const std::uint8_t* aEnd = a.ptr(a.rows - 1) + a.cols * a.elemSize();
  const std::uint8_t* bBegin = b.ptr(0);
  const std::uint8_t* bEnd = b.ptr(b.rows - 1) + b.cols * b.elemSize();
  return aBegin < bEnd && bBegin < aEnd;
}

// Calls rows(y0, y1) over row stripes that cover 0..height once each; the
// stripe bounds never change what a row computes.
template <class Rows>
void forEachStripe(const cv::Mat& src, int threads, Rows&& rows) {
  const long long pixels = static_cast<long long>(src.rows) * src.cols;
  // With a thread count, one stripe per thread caps the threads that run at
  // once. With the whole pool, a few stripes per thread let threads that
  // finish early take over the work of threads that were descheduled.
  const long long wanted =
      threads > 0 ? threads : kStripesPerPoolThread * std::max(1, cv::getNumThreads());
  const int stripes = static_cast<int>(
      std::min<long long>({wanted, src.rows, std::max(1LL, pixels / kMinPixelsPerStripe)}));
  if (stripes <= 1) {
    rows(0, src.rows);
    return;
  }
  cv::parallel_for_(
      cv::Range(0, stripes),
      [&](const cv::Range& range) {
        for (int s = range.start; s < range.end; ++s) {
          rows(static_cast<int>(static_cast<long long>(src.rows) * s / stripes),
               static_cast<int>(static_cast<long long>(src.rows) * (s + 1) / stripes));
        }
      },
      stripes);
}

const RowKernels& activeRows() { return registry().active()->rows; }

}  // namespace

Status markNonSkin(const cv::Mat& src, cv::Mat& dst) {
  return markNonSkin(src, dst, kernelThreads());
}

Status markNonSkin(const cv::Mat& src, cv::Mat& dst, int threads) {
  if (Status s = checkSource(src); !s) return s;
  if (Status s = checkThreads(threads); !s) return s;
  const bool inPlace = !src.empty() && dst.data == src.data && dst.step == src.step &&
                       dst.size() == src.size() && dst.type() == src.type();
  if (!inPlace && overlaps(src, dst)) {
    // Partly shared pixel memory: rows would read bytes already marked.
    cv::Mat marked;
    if (Status s = markNonSkin(src, marked, threads); !s) return s;
    marked.copyTo(dst);
    return {};
  }
  dst.create(src.size(), CV_8UC3);
  if (src.empty()) return {};
  const RowKernels& kernels = activeRows();
  const std::size_t width = static_cast<std::size_t>(src.cols);
  forEachStripe(src, threads, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) kernels.mark(src.ptr(y), dst.ptr(y), width);
  });
  return {};
}

Status skinMask(const cv::Mat& src, cv::Mat& mask) { return skinMask(src, mask, kernelThreads()); }

Status skinMask(const cv::Mat& src, cv::Mat& mask, int threads) {
  if (Status s = checkSource(src); !s) return s;
  if (Status s = checkThreads(threads); !s) return s;
  if (overlaps(src, mask)) {
    cv::Mat fresh;
    if (Status s = skinMask(src, fresh, threads); !s) return s;
    fresh.copyTo(mask);
    return {};
  }
  mask.create(src.size(), CV_8UC1);
  if (src.empty()) return {};
  const RowKernels& kernels = activeRows();
  const std::size_t width = static_cast<std::size_t>(src.cols);
  forEachStripe(src, threads, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) kernels.mask(src.ptr(y), mask.ptr(y), width);
  });
  return {};
}

Status countSkin(const cv::Mat& src, std::uint64_t& count) {
  return countSkin(src, count, kernelThreads());
}

Status countSkin(const cv::Mat& src, std::uint64_t& count, int threads) {
  if (Status s = checkSource(src); !s) return s;
  if (Status s = checkThreads(threads); !s) return s;
  std::atomic<std::uint64_t> total{0};
  if (!src.empty()) {
    const RowKernels& kernels = activeRows();
    const std::size_t width = static_cast<std::size_t>(src.cols);
    forEachStripe(src, threads, [&](int y0, int y1) {
      std::uint64_t stripe = 0;
      for (int y = y0; y < y1; ++y) stripe += kernels.count(src.ptr(y), width);
      total.fetch_add(stripe, std::memory_order_relaxed);
    });
  }
  count = total.load();
  return {};
}

void setKernelThreads(int threads) { gThreads.store(std::max(0, threads)); }
int kernelThreads() { return gThreads.load(); }

Status selectKernel(const std::string& name) {
  Registry& r = registry();
  const Variant* v = r.find(name);
  if (v == nullptr) return r.unknown(name);
  r.setActive(v);
  return {};
}

std::string activeKernel() { return registry().active()->name; }

std::vector<std::string> availableKernels() {
  std::vector<std::string> names;
  for (const Variant& v : registry().variants()) names.push_back(v.name);
  return names;
}

Status kernelEnvironmentStatus() { return registry().environment(); }

}  // namespace skinmark
