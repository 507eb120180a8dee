#include "io/marking.h"

#include <algorithm>
#include <limits>

#include "skinmark/kernels.h"
#include "skinmark/rule.h"

namespace skinmark::io {

Status markOrMask(cv::Mat& image, bool mask, int threads, cv::Mat& out, std::uint64_t& skin,
                  const Rule& rule, FrameRegions* regions) {
  std::uint64_t count = 0;
  if (mask) {
    if (Status s = skinMask(image, out, threads, count, rule); !s) return s;
    if (regions != nullptr) {
      if (Status s = skinRegions(out, regions->found, regions->options); !s) return s;
    }
  } else if (regions != nullptr) {
    if (Status s = skinMask(image, regions->mask, threads, count, rule); !s) return s;
    if (Status s = skinRegions(regions->mask, regions->found, regions->options); !s) return s;
    // Every pixel the rule rejects gets the marker, as markNonSkin paints it.
    image.setTo(cv::Scalar(kMarkerBlue, kMarkerGreen, kMarkerRed), regions->mask == 0);
    out = image;
  } else {
    // In place: the picture as read is not needed afterwards.
    out = image;
    if (Status s = markNonSkin(image, out, threads, count, rule); !s) return s;
  }
  skin += count;
  return {};
}

namespace {

// (sum + k / 2) / k for the sums of k bytes, by a multiplication: with
// m = ceil(2^s / k) and 256 k^2 < 2^s, floor(x m / 2^s) is floor(x / k)
// for every x below 256 k, and x m stays below 2^64 while s <= 55 (k up
// to 2^23); larger windows divide.
class RoundedMean {
 public:
  explicit RoundedMean(std::uint64_t k) : k_(k) {
    if (k >= (std::uint64_t{1} << 23)) return;
    while (shift_ <= 55 && (std::uint64_t{1} << shift_) <= 256 * k * k) ++shift_;
    if (shift_ <= 55) multiplier_ = ((std::uint64_t{1} << shift_) + k - 1) / k;
  }
  std::uint8_t operator()(std::uint64_t sum) const {
    const std::uint64_t x = sum + k_ / 2;
    return static_cast<std::uint8_t>(multiplier_ != 0 ? (x * multiplier_) >> shift_ : x / k_);
  }

 private:
  std::uint64_t k_;
  int shift_ = 0;
  std::uint64_t multiplier_ = 0;
};

// One 1-D mean over 2r + 1 values of `line` (n values, `step` bytes apart,
// 3 channels each), the end values repeated beyond the ends; `work` holds
// a copy of the line.
void meanLine(std::uint8_t* line, int n, std::size_t step, int r, std::vector<std::uint8_t>& work) {
  work.resize(static_cast<std::size_t>(n) * 3);
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < 3; ++c) work[i * 3 + c] = line[i * step + c];
  }
  const auto at = [&](int i, int c) {
    return static_cast<std::uint64_t>(work[std::clamp(i, 0, n - 1) * 3 + c]);
  };
  const RoundedMean mean(2 * static_cast<std::uint64_t>(r) + 1);
  for (int c = 0; c < 3; ++c) {
    std::uint64_t sum = 0;
    for (int j = -r; j <= r; ++j) sum += at(j, c);
    for (int i = 0; i < n; ++i) {
      line[i * step + c] = mean(sum);
      sum += at(i + r + 1, c);
      sum -= at(i - r, c);
    }
  }
}

// The vertical mean of every column at once, row by row (rows are what
// the memory holds together): a running sum per channel value of a row.
void meanColumns(cv::Mat box, int r, cv::Mat& work, std::vector<std::uint64_t>& sums) {
  box.copyTo(work);
  const int n = box.rows;
  const std::size_t width = static_cast<std::size_t>(box.cols) * 3;
  const auto row = [&](int i) { return work.ptr<std::uint8_t>(std::clamp(i, 0, n - 1)); };
  sums.assign(width, 0);
  for (int j = -r; j <= r; ++j) {
    const std::uint8_t* in = row(j);
    for (std::size_t i = 0; i < width; ++i) sums[i] += in[i];
  }
  const RoundedMean mean(2 * static_cast<std::uint64_t>(r) + 1);
  for (int y = 0; y < n; ++y) {
    std::uint8_t* out = box.ptr<std::uint8_t>(y);
    const std::uint8_t* entering = row(y + r + 1);
    const std::uint8_t* leaving = row(y - r);
    for (std::size_t i = 0; i < width; ++i) {
      out[i] = mean(sums[i]);
      sums[i] += entering[i];
      sums[i] -= leaving[i];
    }
  }
}

void blurBox(cv::Mat box) {
  const int r = coverBlurRadius(box.cols, box.rows);
  std::vector<std::uint8_t> line;
  std::vector<std::uint64_t> sums;
  cv::Mat work;
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < box.rows; ++y) meanLine(box.ptr<std::uint8_t>(y), box.cols, 3, r, line);
    meanColumns(box, r, work, sums);
  }
}

void pixelateBox(cv::Mat box, int block) {
  for (int top = 0; top < box.rows; top += block) {
    const int bottom = std::min(box.rows, top + block);
    for (int left = 0; left < box.cols; left += block) {
      const int right = std::min(box.cols, left + block);
      std::uint64_t sum[3] = {0, 0, 0};
      for (int y = top; y < bottom; ++y) {
        const std::uint8_t* row = box.ptr<std::uint8_t>(y);
        for (int x = left; x < right; ++x) {
          for (int c = 0; c < 3; ++c) sum[c] += row[x * 3 + c];
        }
      }
      const auto n =
          static_cast<std::uint64_t>(bottom - top) * static_cast<std::uint64_t>(right - left);
      const cv::Vec3b mean(static_cast<std::uint8_t>((sum[0] + n / 2) / n),
                           static_cast<std::uint8_t>((sum[1] + n / 2) / n),
                           static_cast<std::uint8_t>((sum[2] + n / 2) / n));
      for (int y = top; y < bottom; ++y) {
        cv::Vec3b* row = box.ptr<cv::Vec3b>(y);
        std::fill(row + left, row + right, mean);
      }
    }
  }
}

// `region`'s box grown by `margin` on every side, clipped to the picture.
cv::Rect grownBox(const SkinRegion& region, int margin, const cv::Size& size) {
  const auto clip = [](long long v, int limit) {
    return static_cast<int>(std::clamp<long long>(v, 0, limit));
  };
  const int left = clip(static_cast<long long>(region.x) - margin, size.width);
  const int top = clip(static_cast<long long>(region.y) - margin, size.height);
  const int right = clip(static_cast<long long>(region.x) + region.width + margin, size.width);
  const int bottom = clip(static_cast<long long>(region.y) + region.height + margin, size.height);
  return {left, top, right - left, bottom - top};
}

}  // namespace

int coverBlurRadius(int width, int height) { return std::max(1, std::max(width, height) / 8); }

Status coverRegions(cv::Mat& image, const CoverSettings& cover, int threads, std::uint64_t& skin,
                    FrameRegions& regions, std::vector<cv::Rect>& covered, const Rule& rule) {
  if (image.type() != CV_8UC3) return Status::error("covering takes 8-bit 3-channel pictures");
  std::uint64_t count = 0;
  if (Status s = skinMask(image, regions.mask, threads, count, rule); !s) return s;
  RegionOptions all = regions.options;
  all.maxRegions = std::numeric_limits<std::size_t>::max();
  if (Status s = skinRegions(regions.mask, regions.found, all); !s) return s;
  covered.clear();
  for (const SkinRegion& region : regions.found.regions) {
    const cv::Rect box = grownBox(region, cover.margin, image.size());
    covered.push_back(box);
    if (box.empty()) continue;
    cv::Mat pixels = image(box);
    switch (cover.mode) {
      case CoverMode::kBlur:
        blurBox(pixels);
        break;
      case CoverMode::kPixelate:
        pixelateBox(pixels, std::max(1, cover.block));
        break;
      case CoverMode::kFill:
        pixels.setTo(cv::Scalar(cover.colourBgr[0], cover.colourBgr[1], cover.colourBgr[2]));
        break;
      case CoverMode::kNone:
        break;
    }
  }
  if (regions.found.regions.size() > regions.options.maxRegions) {
    regions.found.regions.resize(regions.options.maxRegions);
  }
  skin += count;
  return {};
}

}  // namespace skinmark::io
