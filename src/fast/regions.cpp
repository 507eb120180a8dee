// Skin regions by run-based labelling: each row is cut into runs of skin
// pixels, each run joins the labels of the runs of the row above that touch
// it (8-connectivity: they overlap once widened by one pixel on each side),
// labels are merged with union-find, and every run adds its area, box and
// coordinate sums to its label as it is found. One pass over the mask, no
// label picture.
#include "skinmark/regions.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

namespace skinmark {
namespace {

// A run of skin pixels: columns start .. end - 1 of one row, and its label.
struct Run {
  int start;
  int end;
  std::uint32_t label;
};

// What a label has gathered. `parent` is the union-find link: a label is a
// root when it is its own parent, and a parent always has the smaller index,
// so the root of a region is its label created first: the label of its first
// pixel in raster order. 48 bytes.
struct LabelStats {
  std::uint32_t parent;
  int xMin;
  int xMax;
  int yMin;
  int yMax;
  std::uint64_t area;
  std::uint64_t sumX;
  std::uint64_t sumY;
};
static_assert(std::is_trivially_copyable_v<LabelStats>, "LabelTable moves records with realloc");

constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
constexpr std::uint64_t kHigh = 0x8080808080808080ULL;

// Eight mask bytes as one word, byte i of memory in bits 8i .. 8i + 7.
std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// One bit per byte of v, bit i set when byte i is nonzero. The top bit of
// each nonzero byte comes first (no carry crosses bytes: a byte's low seven
// bits plus 0x7f stay below 0x100); the multiply then moves bit 8i to bit
// 56 + i, and no two of its partial products meet, so nothing carries.
std::uint64_t skinBits8(std::uint64_t v) {
  const std::uint64_t tops = (((v & kLow7) + kLow7) | v) & kHigh;
  return ((tops >> 7) * 0x0102040810204080ULL) >> 56;
}

// One bit per pixel of up to 64 pixels from x on, bit i for pixel x + i;
// bits past the row's end are 0.
std::uint64_t skinBits64(const std::uint8_t* row, std::int64_t x, std::int64_t width) {
  std::uint64_t bits = 0;
  if (width - x >= 64) {
    for (int k = 0; k < 8; ++k) bits |= skinBits8(load64(row + x + 8 * k)) << (8 * k);
    return bits;
  }
  std::uint8_t tail[64] = {};
  std::memcpy(tail, row + x, static_cast<std::size_t>(width - x));
  for (int k = 0; k < 8; ++k) bits |= skinBits8(load64(tail + 8 * k)) << (8 * k);
  return bits;
}

// The label records, grown with realloc rather than as a std::vector: a
// large table then grows by remapping its pages instead of copying them into
// fresh ones, so growing never holds two copies, and the capacity not yet
// used is address space only, never touched.
class LabelTable {
 public:
  LabelTable() = default;
  ~LabelTable() { std::free(records_); }
  LabelTable(const LabelTable&) = delete;
  LabelTable& operator=(const LabelTable&) = delete;

  std::size_t size() const { return size_; }
  LabelStats& operator[](std::size_t i) { return records_[i]; }
  LabelStats* begin() { return records_; }
  LabelStats* end() { return records_ + size_; }

  void push_back(const LabelStats& record) {
    if (size_ == capacity_) grow();
    records_[size_++] = record;
  }
  void shrink(std::size_t size) { size_ = std::min(size, size_); }

 private:
  void grow() {
    const std::size_t capacity = capacity_ == 0 ? 1024 : capacity_ * 2;
    void* grown = std::realloc(records_, capacity * sizeof(LabelStats));
    if (grown == nullptr) throw std::bad_alloc();
    records_ = static_cast<LabelStats*>(grown);
    capacity_ = capacity;
  }

  LabelStats* records_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class Labelling {
 public:
  // Row buffers start at the runs of a row of `width` pixels, up to a few
  // thousand, and grow with the runs a row really has.
  explicit Labelling(int width) {
    const std::size_t runs = std::min<std::size_t>(static_cast<std::size_t>(width) / 2 + 1, 4096);
    above_.resize(runs);
    row_.resize(runs);
  }

  void addRow(const std::uint8_t* pixels, int width, int y) {
    cutRuns(pixels, width);
    std::size_t first = 0;  // the first run above that may touch the current one
    Pending pending{kNone, 0, 0, 0, 0};
    for (std::size_t r = 0; r < rowRuns_; ++r) {
      Run& run = row_[r];
      // A run above touches columns start .. end - 1 when it covers any of
      // start - 1 .. end: its end >= start and its start <= end.
      while (first < aboveRuns_ && above_[first].end < run.start) ++first;
      std::uint32_t label = kNone;
      std::size_t k = first;
      for (; k < aboveRuns_ && above_[k].start <= run.end; ++k) {
        const std::uint32_t other = find(above_[k].label);
        label = label == kNone ? other : unite(label, other);
      }
      // The last run above that touched may touch the next run too.
      if (k > first) first = k - 1;
      if (label == kNone) label = newLabel(run, y);
      run.label = label;
      // Neighbouring runs mostly share a label: their sums are gathered
      // here and added to the label's record once, when the label changes.
      if (label != pending.label) {
        flush(pending, y);
        pending = {label, 0, 0, run.start, run.end - 1};
      }
      const auto n = static_cast<std::uint64_t>(run.end - run.start);
      pending.area += n;
      // start + ... + end - 1; the product of these two is even. Columns
      // go up to INT_MAX, so the sum is taken in 64 bits.
      pending.sumX +=
          (static_cast<std::uint64_t>(run.start) + static_cast<std::uint64_t>(run.end) - 1) * n / 2;
      pending.xMax = run.end - 1;
    }
    flush(pending, y);
    std::swap(above_, row_);
    aboveRuns_ = rowRuns_;
  }

  // Merges every label into its root and lists the roots of at least
  // minArea pixels, in raster order of their first pixels, at the front of
  // the records; returns how many.
  std::size_t finish(std::uint64_t minArea) {
    // Parents have smaller indices, so in one ascending pass every parent is
    // already a root when its children are reached.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < stats_.size(); ++i) {
      LabelStats& s = stats_[i];
      if (s.parent != i) {
        s.parent = stats_[s.parent].parent;
        merge(stats_[s.parent], s);
      }
    }
    for (std::size_t i = 0; i < stats_.size(); ++i) {
      if (stats_[i].parent == i && stats_[i].area >= minArea) {
        stats_[kept] = stats_[i];
        ++kept;
      }
    }
    stats_.shrink(kept);
    return kept;
  }

  LabelTable& regions() { return stats_; }

 private:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  // The runs of one row into row_, 64 pixels at a time: a run starts or
  // ends wherever a pixel differs from the one on its left, so the set bits
  // of bits ^ (bits << 1) are the run bounds, alternately starts and ends.
  void cutRuns(const std::uint8_t* pixels, int width) {
    // Written in place, in room made before each block (which holds at most
    // 32 runs and ends one more): a push_back through a temporary stalled on
    // store forwarding.
    Run* runs = row_.data();
    std::size_t n = 0;
    std::uint64_t left = 0;  // the pixel left of the block, as bit 0
    int start = 0;
    // 64-bit columns: the last block may start within 63 of INT_MAX.
    for (std::int64_t x = 0; x < width; x += 64) {
      if (row_.size() - n < 33) {
        row_.resize(std::max<std::size_t>(2 * row_.size(), n + 33));
        runs = row_.data();
      }
      const std::uint64_t bits = skinBits64(pixels, x, width);
      for (std::uint64_t bounds = bits ^ ((bits << 1) | left); bounds != 0; bounds &= bounds - 1) {
        const int at = static_cast<int>(x + __builtin_ctzll(bounds));
        if (left == 0) {
          start = at;
          left = 1;
        } else {
          runs[n].start = start;
          runs[n].end = at;
          ++n;
          left = 0;
        }
      }
      left = bits >> 63;
    }
    // Bits past the end are 0, so only a row that ends on a block's end can
    // end in a run still open.
    if (left != 0) {
      runs[n].start = start;
      runs[n].end = width;
      ++n;
    }
    rowRuns_ = n;
  }

  std::uint32_t find(std::uint32_t label) {
    // Path halving: every other link on the way points two steps up.
    while (stats_[label].parent != label) {
      const std::uint32_t up = stats_[stats_[label].parent].parent;
      stats_[label].parent = up;
      label = up;
    }
    return label;
  }

  // a and b are roots; the smaller stays one.
  std::uint32_t unite(std::uint32_t a, std::uint32_t b) {
    if (a == b) return a;
    if (a > b) std::swap(a, b);
    stats_[b].parent = a;
    return a;
  }

  std::uint32_t newLabel(const Run& run, int y) {
    const auto label = static_cast<std::uint32_t>(stats_.size());
    stats_.push_back({label, run.start, run.end - 1, y, y, 0, 0, 0});
    return label;
  }

  // The runs of one row with one label, left to right, not yet added.
  struct Pending {
    std::uint32_t label;
    std::uint64_t area;
    std::uint64_t sumX;
    int xMin;
    int xMax;
  };

  void flush(const Pending& p, int y) {
    if (p.area == 0) return;
    LabelStats& s = stats_[p.label];
    s.area += p.area;
    s.sumX += p.sumX;
    s.sumY += static_cast<std::uint64_t>(y) * p.area;
    s.xMin = std::min(s.xMin, p.xMin);
    s.xMax = std::max(s.xMax, p.xMax);
    s.yMax = y;  // rows come in order
  }

  static void merge(LabelStats& into, const LabelStats& from) {
    into.area += from.area;
    into.sumX += from.sumX;
    into.sumY += from.sumY;
    into.xMin = std::min(into.xMin, from.xMin);
    into.xMax = std::max(into.xMax, from.xMax);
    into.yMin = std::min(into.yMin, from.yMin);
    into.yMax = std::max(into.yMax, from.yMax);
  }

  // The runs of the row above and of this row, and how many of each buffer
  // are in use.
  std::vector<Run> above_;
  std::vector<Run> row_;
  std::size_t aboveRuns_ = 0;
  std::size_t rowRuns_ = 0;
  LabelTable stats_;
};

// Regions of fewer pixels than this are put in order by counting sort.
constexpr std::uint64_t kCountedAreas = 4096;

// The listing order of `roots` (in raster order of their first pixels) as
// their indices: largest first, then by the box's top and left, then by the
// first pixel. A mask can hold millions of small regions, so the small
// areas are ordered by a stable counting sort, which keeps raster order of
// first pixels, and so the order by top (a region's first pixel lies in its
// top row), within each area; only where regions of one area share a top
// row can the order by left differ, and those groups are sorted on their own.
std::vector<std::uint32_t> listingOrder(LabelTable& roots) {
  const std::size_t count = roots.size();
  const auto before = [&roots](std::uint32_t a, std::uint32_t b) {
    const LabelStats& p = roots[a];
    const LabelStats& q = roots[b];
    if (p.area != q.area) return p.area > q.area;
    if (p.yMin != q.yMin) return p.yMin < q.yMin;
    if (p.xMin != q.xMin) return p.xMin < q.xMin;
    return a < b;
  };
  // Where each counted area starts in the order; the larger areas come
  // first, in [0, large).
  std::vector<std::size_t> next(kCountedAreas, 0);
  std::size_t large = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (roots[i].area >= kCountedAreas) {
      ++large;
    } else {
      // Below kCountedAreas, so it fits a size_t on 32-bit systems too.
      ++next[static_cast<std::size_t>(roots[i].area)];
    }
  }
  for (std::size_t area = kCountedAreas - 1, at = large; area > 0; --area) {
    const std::size_t n = next[area];
    next[area] = at;
    at += n;
  }
  std::vector<std::uint32_t> order(count);
  std::size_t nextLarge = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t area = roots[i].area;
    order[area >= kCountedAreas ? nextLarge++ : next[static_cast<std::size_t>(area)]++] =
        static_cast<std::uint32_t>(i);
  }
  std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(large), before);
  for (std::size_t g = large; g < count;) {
    const LabelStats& first = roots[order[g]];
    std::size_t end = g + 1;
    while (end < count && roots[order[end]].area == first.area &&
           roots[order[end]].yMin == first.yMin) {
      ++end;
    }
    const auto from = order.begin() + static_cast<std::ptrdiff_t>(g);
    const auto to = order.begin() + static_cast<std::ptrdiff_t>(end);
    if (!std::is_sorted(from, to, before)) std::sort(from, to, before);
    g = end;
  }
  return order;
}

SkinRegion regionOf(const LabelStats& s) {
  SkinRegion r;
  r.x = s.xMin;
  r.y = s.yMin;
  r.width = s.xMax - s.xMin + 1;
  r.height = s.yMax - s.yMin + 1;
  r.area = s.area;
  // Sums of coordinates below 2^53 convert exactly; larger ones round as
  // OpenCV's do, the same conversion of the same integer.
  r.cx = static_cast<double>(s.sumX) / static_cast<double>(s.area);
  r.cy = static_cast<double>(s.sumY) / static_cast<double>(s.area);
  return r;
}

Status checkMaskRows(const MaskRows& mask) {
  if (mask.width < 0 || mask.height < 0) {
    return Status::error("mask rows must not have a negative size, got " +
                         std::to_string(mask.width) + "x" + std::to_string(mask.height));
  }
  if (mask.width == 0 || mask.height == 0) return {};
  if (mask.data == nullptr) return Status::error("mask rows have no data");
  if (mask.stride < static_cast<std::size_t>(mask.width)) {
    return Status::error("mask row stride of " + std::to_string(mask.stride) +
                         " bytes is shorter than a row of " + std::to_string(mask.width) +
                         " pixels");
  }
  // Labels are 32-bit: every row must fit its most runs.
  const std::uint64_t mostRuns =
      static_cast<std::uint64_t>(mask.height) * (static_cast<std::uint64_t>(mask.width) / 2 + 1);
  if (mostRuns >= std::numeric_limits<std::uint32_t>::max()) {
    return Status::error("mask of " + std::to_string(mask.width) + "x" +
                         std::to_string(mask.height) +
                         " pixels is too large to label (more than 2^32 possible regions)");
  }
  return {};
}

}  // namespace

Status skinRegions(const MaskRows& mask, SkinRegions& out, const RegionOptions& options) {
  if (Status s = checkMaskRows(mask); !s) return s;
  // Checked: from here on nothing fails but allocation. The list reuses the
  // memory `out` already holds, which spares a caller that finds the regions
  // of frame after frame the page faults of a fresh list each time.
  out.regions.clear();
  out.regionCount = 0;
  if (mask.width == 0 || mask.height == 0) return {};
  Labelling labelling(mask.width);
  for (int y = 0; y < mask.height; ++y) {
    labelling.addRow(mask.data + static_cast<std::size_t>(y) * mask.stride, mask.width, y);
  }
  const std::size_t count = labelling.finish(options.minArea);
  LabelTable& roots = labelling.regions();
  const std::vector<std::uint32_t> order = listingOrder(roots);
  const std::size_t listed = std::min(count, options.maxRegions);
  out.regionCount = count;
  out.regions.reserve(listed);
  for (std::size_t i = 0; i < listed; ++i) out.regions.push_back(regionOf(roots[order[i]]));
  return {};
}

Status skinRegions(const cv::Mat& mask, SkinRegions& out, const RegionOptions& options) {
  if (mask.empty()) return skinRegions(MaskRows{}, out, options);
  if (mask.dims != 2 || mask.type() != CV_8UC1) {
    return Status::error(
        "expected an 8-bit, 1-channel mask, got type " + cv::typeToString(mask.type()) +
        (mask.dims != 2 ? " with " + std::to_string(mask.dims) + " dimensions" : std::string()));
  }
  return skinRegions(MaskRows{mask.data, mask.step, mask.cols, mask.rows}, out, options);
}

}  // namespace skinmark
