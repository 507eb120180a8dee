// Skin regions by run-based labelling: each row is cut into runs of skin
// pixels, each run joins the labels of the runs of the row above that touch
// it (8-connectivity: they overlap once widened by one pixel on each side),
// labels are merged with union-find, and every run adds its area, box and
// coordinate sums to its label as it is found. One pass over the mask, no
// label picture.
#include "skinmark/regions.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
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
  std::uint32_t index;  // in raster order of first pixels, once the labels are flattened
  int xMin;
  int xMax;
  int yMin;
  int yMax;
  std::uint64_t area;
  std::uint64_t sumX;
  std::uint64_t sumY;
};

// Bytes of a 64-bit word, in memory order, for the scan below.
constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
constexpr std::uint64_t kHigh = 0x8080808080808080ULL;

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The top bit of each nonzero byte of v, and nothing else (no carries cross
// bytes: each byte's low seven bits plus 0x7f stay below 0x100).
std::uint64_t nonzeroBytes(std::uint64_t v) { return (((v & kLow7) + kLow7) | v) & kHigh; }

// The index in memory order of the first byte flagged in `flags` (nonzero).
int firstFlagged(std::uint64_t flags) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return __builtin_clzll(flags) >> 3;
#else
  return __builtin_ctzll(flags) >> 3;
#endif
}

// The first column from x on whose byte is nonzero (skin), or width.
int nextSkin(const std::uint8_t* row, int x, int width) {
  for (; x + 8 <= width; x += 8) {
    const std::uint64_t v = load64(row + x);
    if (v != 0) return x + firstFlagged(nonzeroBytes(v));
  }
  while (x < width && row[x] == 0) ++x;
  return x;
}

// The first column from x on whose byte is zero, or width.
int nextBackground(const std::uint8_t* row, int x, int width) {
  for (; x + 8 <= width; x += 8) {
    const std::uint64_t zeros = ~nonzeroBytes(load64(row + x)) & kHigh;
    if (zeros != 0) return x + firstFlagged(zeros);
  }
  while (x < width && row[x] != 0) ++x;
  return x;
}

class Labelling {
 public:
  explicit Labelling(int width) {
    const std::size_t runsPerRow = static_cast<std::size_t>(width) / 2 + 1;
    above_.reserve(runsPerRow);
    row_.reserve(runsPerRow);
  }

  void addRow(const std::uint8_t* pixels, int width, int y) {
    row_.clear();
    for (int x = nextSkin(pixels, 0, width); x < width;) {
      const int end = nextBackground(pixels, x + 1, width);
      row_.push_back({x, end, 0});
      x = nextSkin(pixels, end, width);
    }
    std::size_t first = 0;  // the first run above that may touch the current one
    for (Run& run : row_) {
      // A run above touches columns start .. end - 1 when it covers any of
      // start - 1 .. end: its end >= start and its start <= end.
      while (first < above_.size() && above_[first].end < run.start) ++first;
      std::uint32_t label = kNone;
      std::size_t k = first;
      for (; k < above_.size() && above_[k].start <= run.end; ++k) {
        const std::uint32_t other = find(above_[k].label);
        label = label == kNone ? other : unite(label, other);
      }
      // The last run above that touched may touch the next run too.
      if (k > first) first = k - 1;
      if (label == kNone) label = newLabel(run, y);
      run.label = label;
      add(stats_[label], run, y);
    }
    std::swap(above_, row_);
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
        stats_[kept].index = static_cast<std::uint32_t>(kept);
        ++kept;
      }
    }
    stats_.resize(kept);
    return kept;
  }

  std::vector<LabelStats>& regions() { return stats_; }

 private:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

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
    stats_.push_back({label, 0, run.start, run.end - 1, y, y, 0, 0, 0});
    return label;
  }

  static void add(LabelStats& s, const Run& run, int y) {
    const auto n = static_cast<std::uint64_t>(run.end - run.start);
    const auto first = static_cast<std::uint64_t>(run.start);
    const auto last = static_cast<std::uint64_t>(run.end - 1);
    s.area += n;
    s.sumX += (first + last) * n / 2;  // first + ... + last; the product is even
    s.sumY += static_cast<std::uint64_t>(y) * n;
    s.xMin = std::min(s.xMin, run.start);
    s.xMax = std::max(s.xMax, run.end - 1);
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

  std::vector<Run> above_;
  std::vector<Run> row_;
  std::vector<LabelStats> stats_;
};

// The listing order: largest first, then by the box's top and left, then by
// the first pixel in raster order (the label index after flattening).
bool listedBefore(const LabelStats& a, const LabelStats& b) {
  if (a.area != b.area) return a.area > b.area;
  if (a.yMin != b.yMin) return a.yMin < b.yMin;
  if (a.xMin != b.xMin) return a.xMin < b.xMin;
  return a.index < b.index;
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
  const std::uint64_t mostRuns = static_cast<std::uint64_t>(mask.height) *
                                 (static_cast<std::uint64_t>(mask.width) / 2 + 1);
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
  SkinRegions found;
  if (mask.width > 0 && mask.height > 0) {
    Labelling labelling(mask.width);
    for (int y = 0; y < mask.height; ++y) {
      labelling.addRow(mask.data + static_cast<std::size_t>(y) * mask.stride, mask.width, y);
    }
    const std::size_t count = labelling.finish(options.minArea);
    std::vector<LabelStats>& roots = labelling.regions();
    const std::size_t listed = std::min(count, options.maxRegions);
    if (listed < count) {
      std::partial_sort(roots.begin(), roots.begin() + static_cast<std::ptrdiff_t>(listed),
                        roots.end(), listedBefore);
    } else {
      std::sort(roots.begin(), roots.end(), listedBefore);
    }
    found.regionCount = count;
    found.regions.reserve(listed);
    for (std::size_t i = 0; i < listed; ++i) found.regions.push_back(regionOf(roots[i]));
  }
  out = std::move(found);
  return {};
}

Status skinRegions(const cv::Mat& mask, SkinRegions& out, const RegionOptions& options) {
  if (mask.empty()) {
    out = SkinRegions();
    return {};
  }
  if (mask.dims != 2 || mask.type() != CV_8UC1) {
    return Status::error(
        "expected an 8-bit, 1-channel mask, got type " + cv::typeToString(mask.type()) +
        (mask.dims != 2 ? " with " + std::to_string(mask.dims) + " dimensions" : std::string()));
  }
  return skinRegions(MaskRows{mask.data, mask.step, mask.cols, mask.rows}, out, options);
}

}  // namespace skinmark
