// The cv::Mat layer over the row kernels: type checks, aliasing, strides,
// row stripes on OpenCV's thread pool, and the kernel switch.
#include "skinmark/kernels.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include "row_kernels.h"

namespace skinmark {
namespace {

// Stripes below this many pixels cost more in thread wake-up than they save:
// a stripe of 2^17 pixels takes some 40 us on one core at memory speed.
constexpr long long kMinPixelsPerStripe = 1 << 17;
constexpr long long kStripesPerPoolThread = 4;

// A kernel as selectKernel names it: its row functions for every layout.
struct Kernel {
  std::string name;
  RowKernels rows;
};

// The kernel list is filled in the constructor and not changed afterwards, so the Kernel pointers
// that find() hands out stay valid as long as the registry. Switching kernels just swaps the
// atomic pointer.
class Registry {
 public:
  Registry() {
    kernels_.push_back({"reference", referenceRowKernels()});
    kernels_.push_back({"scalar", scalarRowKernels()});
    const std::vector<SimdRowKernels> simd = simdRowKernels();
    // "simd" is the best target; without one it is the scalar path.
    kernels_.push_back({"simd", simd.empty() ? scalarRowKernels() : simd.front().rows});
    for (const SimdRowKernels& k : simd) kernels_.push_back({k.name, k.rows});
    // Must follow the last push_back: find() returns a pointer into the vector, and a later
    // reallocation would leave it dangling.
    active_ = find("simd");

    // Read once, while the registry is built; later changes to the variable have no effect. Unset
    // or empty keeps "simd".
    const char* wanted = std::getenv("SKINMARK_KERNEL");
    if (wanted != nullptr && *wanted != '\0') {
      if (const Kernel* v = find(wanted)) {
        active_ = v;
      } else {
        // A switch that names nothing runnable must not silently test the
        // fast path: fall back to the oracle and say why.
        active_ = find("reference");
        // The constructor cannot return a failure, so the message is stored here and handed out by
        // kernelEnvironmentStatus().
        environment_ = unknown(wanted);
      }
    }
  }

  // Only the requested name is lowercased, so a kernel must be registered in lower case to be
  // found. The unsigned char cast keeps std::tolower defined for bytes that are negative as plain
  // char.
  const Kernel* find(std::string name) const {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Kernel& v : kernels_) {
      if (v.name == name) return &v;
    }
    return nullptr;
  }

  Status unknown(const std::string& name) const {
    std::string known;
    for (const Kernel& v : kernels_) known += (known.empty() ? "" : ", ") + v.name;
    return Status::error("unknown or unsupported kernel \"" + name + "\" (this CPU runs: " + known +
                         ")");
  }

  const std::vector<Kernel>& kernels() const { return kernels_; }
  const Kernel* active() const { return active_.load(); }
  void setActive(const Kernel* v) { active_.store(v); }
  const Status& environment() const { return environment_; }

 private:
  std::vector<Kernel> kernels_;
  // Atomic because selectKernel may run while another thread starts a pass.
  std::atomic<const Kernel*> active_{nullptr};
  Status environment_;
};

// The function-local static is built on first use, and C++ guarantees that threads racing to that
// first call build it once.
Registry& registry() {
  static Registry instance;
  return instance;
}

// Default thread count for the cv::Mat passes called without one; 0 means the whole OpenCV pool.
std::atomic<int> gThreads{0};

Status checkSource(const cv::Mat& src) {
  // Tested before the type, so an empty Mat of whatever type is accepted and the passes yield an
  // empty result or a count of 0.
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

// The bytes from the first pixel of row 0 to the last pixel of the last row.
struct ByteSpan {
  const std::uint8_t* begin;
  const std::uint8_t* end;
};

// The last row counts its pixels but not its padding, since a caller's buffer may end right there.
// With 3 rows, a stride of 16 and 12 bytes of pixels the span is 2 * 16 + 12 = 44 bytes, not 48.
ByteSpan spanOf(const std::uint8_t* data, std::size_t stride, int height, std::size_t rowBytes) {
  if (data == nullptr || height <= 0 || rowBytes == 0) return {data, data};
  return {data, data + (static_cast<std::size_t>(height) - 1) * stride + rowBytes};
}

// Ends are exclusive, so buffers that merely touch do not overlap, and an empty span overlaps
// nothing.
bool overlaps(const ByteSpan& a, const ByteSpan& b) {
  return a.begin != a.end && b.begin != b.end && a.begin < b.end && b.begin < a.end;
}

// True when any byte of `a` and `b` might be the same; compares whole spans.
bool overlaps(const cv::Mat& a, const cv::Mat& b) {
  if (a.empty() || b.empty()) return false;
  // Padding between rows counts as shared: the left and right halves of one picture are reported
  // as overlapping although no pixel is common. The cv::Mat passes then pay for a temporary
  // picture but still give the right result.
  return overlaps(spanOf(a.ptr(0), a.step, a.rows, a.cols * a.elemSize()),
                  spanOf(b.ptr(0), b.step, b.rows, b.cols * b.elemSize()));
}

// Needs a width that is not negative, because the cast would turn -1 into a huge size. checkRows
// rejects negative sizes before it calls this.
std::size_t rowBytes(const PixelRows& src) {
  return static_cast<std::size_t>(src.width) * static_cast<std::size_t>(pixelBytes(src.layout));
}

bool isEmpty(const PixelRows& src) { return src.width == 0 || src.height == 0; }

Status checkRows(const PixelRows& src) {
  if (src.width < 0 || src.height < 0) {
    return Status::error("pixel rows must not have a negative size, got " +
                         std::to_string(src.width) + "x" + std::to_string(src.height));
  }
  // Empty rows pass before the pointer and stride tests, so a null pointer is fine when there are
  // no pixels.
  if (isEmpty(src)) return {};
  if (src.data == nullptr) return Status::error("pixel rows have no data");
  if (src.stride < rowBytes(src)) {
    return Status::error("row stride of " + std::to_string(src.stride) +
                         " bytes is shorter than a row of " + std::to_string(src.width) + " " +
                         pixelLayoutName(src.layout) + " pixels");
  }
  return {};
}

// Expects a source that already passed checkRows. It does not look at aliasing; the callers
// compare the spans themselves.
Status checkDestination(const PixelRows& src, const std::uint8_t* dst, std::size_t dstStride,
                        std::size_t dstRowBytes, const char* what) {
  if (isEmpty(src)) return {};
  if (dst == nullptr) return Status::error(std::string(what) + " has no data");
  if (dstStride < dstRowBytes) {
    return Status::error(std::string(what) + " row stride of " + std::to_string(dstStride) +
                         " bytes is shorter than its row of " + std::to_string(dstRowBytes) +
                         " bytes");
  }
  return {};
}

// Calls rows(y0, y1) over row stripes that cover 0..height once each; the
// stripe bounds never change what a row computes.
template <class Rows>
void forEachStripe(int height, int width, int threads, Rows&& rows) {
  // Widened before multiplying: 50000 x 50000 pixels would overflow an int.
  const long long pixels = static_cast<long long>(height) * width;
  // With a thread count, one stripe per thread caps the threads that run at
  // once. With the whole pool, a few stripes per thread let threads that
  // finish early take over the work of threads that were descheduled.
  const long long wanted =
      threads > 0 ? threads : kStripesPerPoolThread * std::max(1, cv::getNumThreads());
  // The smallest of three limits wins, and the height limit keeps stripes from being empty. With 8
  // pool threads, 4000 x 3000 pixels give min(32, 3000, 91) = 32 stripes, while 640 x 480 gives
  // min(32, 480, 2) = 2.
  const int stripes = static_cast<int>(
      std::min<long long>({wanted, height, std::max(1LL, pixels / kMinPixelsPerStripe)}));
  if (stripes <= 1) {
    rows(0, height);
    return;
  }
  cv::parallel_for_(
      cv::Range(0, stripes),
      [&](const cv::Range& range) {
        // A stripe ends where the next begins because both bounds come from the same formula:
        // height 10 in 3 stripes gives 0..3, 3..6 and 6..10. The product is taken in long long so
        // that it cannot overflow.
        for (int s = range.start; s < range.end; ++s) {
          rows(static_cast<int>(static_cast<long long>(height) * s / stripes),
               static_cast<int>(static_cast<long long>(height) * (s + 1) / stripes));
        }
      },
      stripes);
}

// The rule a pass judges by, checked and compiled once per call; the
// default rule runs the kernels written for it.
struct Judging {
  fast::CompiledRule compiled;
  bool anyRule;
};

Status judgingOf(const Rule& rule, Judging& judging) {
  if (Status s = rule.validate(); !s) return s;
  judging.anyRule = rule != Rule{};
  if (judging.anyRule) {
    judging.compiled = fast::compileRule(rule);
  } else {
    static const fast::CompiledRule kDefault = fast::compileRule(Rule{});
    judging.compiled = kDefault;
  }
  return {};
}

const LayoutRowKernels& activeRows(PixelLayout layout, const Judging& judging) {
  const RowKernels& rows = registry().active()->rows;
  return judging.anyRule ? rows.forAnyRule(layout) : rows[layout];
}

// The passes proper, on checked rows that do not overlap their output (or
// mark in place).
// Runs `row(y)` (which returns the row's skin pixels) over the stripes and
// returns the sum.
template <class Row>
std::uint64_t sumOverRows(const PixelRows& src, int threads, Row&& row) {
  // Rows are summed locally and added once per stripe, which keeps threads from contending for the
  // counter. Relaxed order is enough, as cv::parallel_for_ returns only after its stripes are
  // done.
  std::atomic<std::uint64_t> total{0};
  forEachStripe(src.height, src.width, threads, [&](int y0, int y1) {
    std::uint64_t stripe = 0;
    for (std::size_t y = static_cast<std::size_t>(y0); y < static_cast<std::size_t>(y1); ++y) {
      stripe += row(y);
    }
    total.fetch_add(stripe, std::memory_order_relaxed);
  });
  return total.load();
}

std::uint64_t markRows(const PixelRows& src, std::uint8_t* dst, std::size_t dstStride, int threads,
                       const Judging& judging) {
  const LayoutRowKernels& kernels = activeRows(src.layout, judging);
  const std::size_t width = static_cast<std::size_t>(src.width);
  return sumOverRows(src, threads, [&](std::size_t y) {
    return kernels.mark(src.data + y * src.stride, dst + y * dstStride, width, judging.compiled);
  });
}

std::uint64_t maskRows(const PixelRows& src, std::uint8_t* mask, std::size_t maskStride,
                       int threads, const Judging& judging) {
  const LayoutRowKernels& kernels = activeRows(src.layout, judging);
  const std::size_t width = static_cast<std::size_t>(src.width);
  return sumOverRows(src, threads, [&](std::size_t y) {
    return kernels.mask(src.data + y * src.stride, mask + y * maskStride, width, judging.compiled);
  });
}

std::uint64_t countRows(const PixelRows& src, int threads, const Judging& judging) {
  const LayoutRowKernels& kernels = activeRows(src.layout, judging);
  const std::size_t width = static_cast<std::size_t>(src.width);
  return sumOverRows(src, threads, [&](std::size_t y) {
    return kernels.count(src.data + y * src.stride, width, judging.compiled);
  });
}

// A view, not a copy: src must outlive the result and must already have passed checkSource, since
// the layout is stated here and not tested.
PixelRows bgrRowsOf(const cv::Mat& src) {
  return {src.data, src.step, src.cols, src.rows, PixelLayout::bgr};
}

}  // namespace

const char* pixelLayoutName(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::bgr:
      return "bgr";
    case PixelLayout::rgb:
      return "rgb";
    case PixelLayout::bgrx:
      return "bgrx";
    case PixelLayout::rgbx:
      return "rgbx";
    case PixelLayout::xbgr:
      return "xbgr";
    case PixelLayout::xrgb:
      return "xrgb";
  }
  // Reached only by a value outside the enumerators. Leaving out a default case lets compilers
  // warn when a new layout has no name here.
  return "unknown";
}

Status markNonSkin(const cv::Mat& src, cv::Mat& dst) {
  return markNonSkin(src, dst, kernelThreads());
}

Status markNonSkin(const cv::Mat& src, cv::Mat& dst, int threads) {
  std::uint64_t skin = 0;
  return markNonSkin(src, dst, threads, skin);
}

Status markNonSkin(const cv::Mat& src, cv::Mat& dst, int threads, std::uint64_t& skinCount) {
  return markNonSkin(src, dst, threads, skinCount, Rule{});
}

Status markNonSkin(const cv::Mat& src, cv::Mat& dst, const Rule& rule) {
  return markNonSkin(src, dst, kernelThreads(), rule);
}

Status markNonSkin(const cv::Mat& src, cv::Mat& dst, int threads, const Rule& rule) {
  std::uint64_t skin = 0;
  return markNonSkin(src, dst, threads, skin, rule);
}

Status markNonSkin(const cv::Mat& src, cv::Mat& dst, int threads, std::uint64_t& skinCount,
                   const Rule& rule) {
  if (Status s = checkSource(src); !s) return s;
  if (Status s = checkThreads(threads); !s) return s;
  Judging judging;
  if (Status s = judgingOf(rule, judging); !s) return s;
  const bool inPlace = !src.empty() && dst.data == src.data && dst.step == src.step &&
                       dst.size() == src.size() && dst.type() == src.type();
  if (!inPlace && overlaps(src, dst)) {
    // Partly shared pixel memory: rows would read bytes already marked.
    cv::Mat marked;
    if (Status s = markNonSkin(src, marked, threads, skinCount, rule); !s) return s;
    marked.copyTo(dst);
    return {};
  }
  dst.create(src.size(), CV_8UC3);
  skinCount = src.empty() ? 0 : markRows(bgrRowsOf(src), dst.data, dst.step, threads, judging);
  return {};
}

Status skinMask(const cv::Mat& src, cv::Mat& mask) { return skinMask(src, mask, kernelThreads()); }

Status skinMask(const cv::Mat& src, cv::Mat& mask, int threads) {
  std::uint64_t skin = 0;
  return skinMask(src, mask, threads, skin);
}

Status skinMask(const cv::Mat& src, cv::Mat& mask, int threads, std::uint64_t& skinCount) {
  return skinMask(src, mask, threads, skinCount, Rule{});
}

Status skinMask(const cv::Mat& src, cv::Mat& mask, const Rule& rule) {
  return skinMask(src, mask, kernelThreads(), rule);
}

Status skinMask(const cv::Mat& src, cv::Mat& mask, int threads, const Rule& rule) {
  std::uint64_t skin = 0;
  return skinMask(src, mask, threads, skin, rule);
}

Status skinMask(const cv::Mat& src, cv::Mat& mask, int threads, std::uint64_t& skinCount,
                const Rule& rule) {
  if (Status s = checkSource(src); !s) return s;
  if (Status s = checkThreads(threads); !s) return s;
  Judging judging;
  if (Status s = judgingOf(rule, judging); !s) return s;
  if (overlaps(src, mask)) {
    cv::Mat fresh;
    if (Status s = skinMask(src, fresh, threads, skinCount, rule); !s) return s;
    fresh.copyTo(mask);
    return {};
  }
  mask.create(src.size(), CV_8UC1);
  skinCount = src.empty() ? 0 : maskRows(bgrRowsOf(src), mask.data, mask.step, threads, judging);
  return {};
}

Status countSkin(const cv::Mat& src, std::uint64_t& count) {
  return countSkin(src, count, kernelThreads());
}

Status countSkin(const cv::Mat& src, std::uint64_t& count, int threads) {
  return countSkin(src, count, threads, Rule{});
}

Status countSkin(const cv::Mat& src, std::uint64_t& count, const Rule& rule) {
  return countSkin(src, count, kernelThreads(), rule);
}

Status countSkin(const cv::Mat& src, std::uint64_t& count, int threads, const Rule& rule) {
  if (Status s = checkSource(src); !s) return s;
  if (Status s = checkThreads(threads); !s) return s;
  Judging judging;
  if (Status s = judgingOf(rule, judging); !s) return s;
  count = src.empty() ? 0 : countRows(bgrRowsOf(src), threads, judging);
  return {};
}

Status markNonSkin(const PixelRows& src, std::uint8_t* dst, std::size_t dstStride, int threads) {
  std::uint64_t skin = 0;
  return markNonSkin(src, dst, dstStride, threads, skin);
}

Status skinMask(const PixelRows& src, std::uint8_t* mask, std::size_t maskStride, int threads) {
  std::uint64_t skin = 0;
  return skinMask(src, mask, maskStride, threads, skin);
}

Status markNonSkin(const PixelRows& src, std::uint8_t* dst, std::size_t dstStride, int threads,
                   std::uint64_t& skinCount) {
  return markNonSkin(src, dst, dstStride, threads, skinCount, Rule{});
}

Status skinMask(const PixelRows& src, std::uint8_t* mask, std::size_t maskStride, int threads,
                std::uint64_t& skinCount) {
  return skinMask(src, mask, maskStride, threads, skinCount, Rule{});
}

Status countSkin(const PixelRows& src, std::uint64_t& count, int threads) {
  return countSkin(src, count, threads, Rule{});
}

Status markNonSkin(const PixelRows& src, std::uint8_t* dst, std::size_t dstStride, int threads,
                   const Rule& rule) {
  std::uint64_t skin = 0;
  return markNonSkin(src, dst, dstStride, threads, skin, rule);
}

Status skinMask(const PixelRows& src, std::uint8_t* mask, std::size_t maskStride, int threads,
                const Rule& rule) {
  std::uint64_t skin = 0;
  return skinMask(src, mask, maskStride, threads, skin, rule);
}

Status markNonSkin(const PixelRows& src, std::uint8_t* dst, std::size_t dstStride, int threads,
                   std::uint64_t& skinCount, const Rule& rule) {
  if (Status s = checkRows(src); !s) return s;
  if (Status s = checkThreads(threads); !s) return s;
  if (Status s = checkDestination(src, dst, dstStride, rowBytes(src), "destination"); !s) return s;
  Judging judging;
  if (Status s = judgingOf(rule, judging); !s) return s;
  if (isEmpty(src)) {
    skinCount = 0;
    return {};
  }
  const bool inPlace = dst == src.data && dstStride == src.stride;
  if (!inPlace && overlaps(spanOf(src.data, src.stride, src.height, rowBytes(src)),
                           spanOf(dst, dstStride, src.height, rowBytes(src)))) {
    return Status::error("destination overlaps the source without being the source itself");
  }
  skinCount = markRows(src, dst, dstStride, threads, judging);
  return {};
}

Status skinMask(const PixelRows& src, std::uint8_t* mask, std::size_t maskStride, int threads,
                std::uint64_t& skinCount, const Rule& rule) {
  if (Status s = checkRows(src); !s) return s;
  if (Status s = checkThreads(threads); !s) return s;
  const std::size_t maskRowBytes = static_cast<std::size_t>(src.width);
  if (Status s = checkDestination(src, mask, maskStride, maskRowBytes, "mask"); !s) return s;
  Judging judging;
  if (Status s = judgingOf(rule, judging); !s) return s;
  if (isEmpty(src)) {
    skinCount = 0;
    return {};
  }
  if (overlaps(spanOf(src.data, src.stride, src.height, rowBytes(src)),
               spanOf(mask, maskStride, src.height, maskRowBytes))) {
    return Status::error("mask overlaps the source");
  }
  skinCount = maskRows(src, mask, maskStride, threads, judging);
  return {};
}

Status countSkin(const PixelRows& src, std::uint64_t& count, int threads, const Rule& rule) {
  if (Status s = checkRows(src); !s) return s;
  if (Status s = checkThreads(threads); !s) return s;
  Judging judging;
  if (Status s = judgingOf(rule, judging); !s) return s;
  count = isEmpty(src) ? 0 : countRows(src, threads, judging);
  return {};
}

// Negative counts become 0, the whole pool, whereas checkThreads refuses them as a pass argument.
void setKernelThreads(int threads) { gThreads.store(std::max(0, threads)); }
int kernelThreads() { return gThreads.load(); }

// An unknown name leaves the active kernel as it was, unlike SKINMARK_KERNEL, which falls back to
// "reference".
Status selectKernel(const std::string& name) {
  Registry& r = registry();
  const Kernel* v = r.find(name);
  if (v == nullptr) return r.unknown(name);
  r.setActive(v);
  return {};
}

// Gives the name that was selected, so the default reads "simd" rather than the target behind it.
std::string activeKernel() { return registry().active()->name; }

// Null for an unknown name. The pointer leads into the registry, so the caller must not free it,
// and the active kernel is unaffected.
const RowKernels* rowKernelsNamed(const std::string& name) {
  const Kernel* kernel = registry().find(name);
  return kernel == nullptr ? nullptr : &kernel->rows;
}

// Listed in registration order: reference, scalar, simd, then the SIMD targets by their own names.
std::vector<std::string> availableKernels() {
  std::vector<std::string> names;
  for (const Kernel& v : registry().kernels()) names.push_back(v.name);
  return names;
}

// Describes the environment variable alone; a later successful selectKernel does not clear the
// error.
Status kernelEnvironmentStatus() { return registry().environment(); }

}  // namespace skinmark
