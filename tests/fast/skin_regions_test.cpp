#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "oracle/reference_oracle.h"
#include "skinmark/kernels.h"
#include "skinmark/regions.h"
#include "support/fixtures.h"

namespace {

using skinmark::RegionOptions;
using skinmark::SkinRegion;
using skinmark::SkinRegions;

constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

// The oracle: OpenCV's connectedComponentsWithStats (connectivity 8) on the
// same mask, in the documented order (skinmark::test::openCvRegions).
std::vector<SkinRegion> opencvRegions(const cv::Mat& mask) {
  return skinmark::test::openCvRegions(mask);
}

// What the options make of the oracle's full list.
SkinRegions expectedWith(const std::vector<SkinRegion>& all, const RegionOptions& options) {
  SkinRegions expected;
  for (const SkinRegion& r : all) {
    if (r.area < options.minArea) continue;
    ++expected.regionCount;
    if (expected.regions.size() < options.maxRegions) expected.regions.push_back(r);
  }
  return expected;
}

std::string describe(const SkinRegion& r) {
  return "box " + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) +
         "x" + std::to_string(r.height) + " area " + std::to_string(r.area) + " centroid " +
         cv::format("%.17g,%.17g", r.cx, r.cy);
}

// Equal field by field, centroids to the last bit; names the first region
// that differs rather than flooding the log on masks of millions.
::testing::AssertionResult sameRegions(const SkinRegions& got, const SkinRegions& expected) {
  if (got.regionCount != expected.regionCount) {
    return ::testing::AssertionFailure()
           << "region count " << got.regionCount << ", expected " << expected.regionCount;
  }
  if (got.regions.size() != expected.regions.size()) {
    return ::testing::AssertionFailure()
           << got.regions.size() << " regions listed, expected " << expected.regions.size();
  }
  for (std::size_t i = 0; i < got.regions.size(); ++i) {
    const SkinRegion& a = got.regions[i];
    const SkinRegion& b = expected.regions[i];
    if (a.x != b.x || a.y != b.y || a.width != b.width || a.height != b.height ||
        a.area != b.area || a.cx != b.cx || a.cy != b.cy) {
      return ::testing::AssertionFailure()
             << "region " << i << ": " << describe(a) << ", expected " << describe(b);
    }
  }
  return ::testing::AssertionSuccess();
}

SkinRegions regionsOf(const cv::Mat& mask, const RegionOptions& options = {}) {
  SkinRegions got;
  const skinmark::Status s = skinmark::skinRegions(mask, got, options);
  EXPECT_TRUE(s.ok()) << s.reason();
  return got;
}

// Both entry points (the cv::Mat one and the rows one on the same memory)
// against the oracle's list `all` of the mask's regions.
void expectRegions(const cv::Mat& mask, const std::vector<SkinRegion>& all,
                   const RegionOptions& options = {}) {
  const SkinRegions expected = expectedWith(all, options);
  EXPECT_TRUE(sameRegions(regionsOf(mask, options), expected)) << "cv::Mat";
  SkinRegions rows;
  const skinmark::MaskRows view{mask.data, mask.step, mask.cols, mask.rows};
  ASSERT_TRUE(skinmark::skinRegions(view, rows, options).ok());
  EXPECT_TRUE(sameRegions(rows, expected)) << "MaskRows";
}

void expectLikeOpenCV(const cv::Mat& mask) { expectRegions(mask, opencvRegions(mask)); }

// Skin with probability `density`, as any nonzero byte (1..255), so the
// masks also prove that nonzero, not only 255, is skin.
cv::Mat randomMask(int width, int height, double density, std::uint64_t seed) {
  cv::RNG rng(seed);
  cv::Mat mask(height, width, CV_8UC1);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      mask.at<uchar>(y, x) =
          rng.uniform(0.0, 1.0) < density ? static_cast<uchar>(rng.uniform(1, 256)) : 0;
    }
  }
  return mask;
}

// A mask drawn in text: '.' not skin, anything else skin.
cv::Mat drawn(const std::vector<std::string>& rows) {
  cv::Mat mask(static_cast<int>(rows.size()), static_cast<int>(rows.front().size()), CV_8UC1,
               cv::Scalar(0));
  for (int y = 0; y < mask.rows; ++y) {
    for (int x = 0; x < mask.cols; ++x) {
      if (rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] != '.') {
        mask.at<uchar>(y, x) = 255;
      }
    }
  }
  return mask;
}

// Skin where keep(x, y).
template <class Keep>
cv::Mat pattern(int width, int height, Keep keep) {
  cv::Mat mask(height, width, CV_8UC1, cv::Scalar(0));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (keep(x, y)) mask.at<uchar>(y, x) = 255;
    }
  }
  return mask;
}

cv::Mat sampleMask() {
  const cv::Mat sample = cv::imread(SKINMARK_SAMPLE_IMAGE, cv::IMREAD_COLOR);
  cv::Mat mask;
  if (!sample.empty()) {
    EXPECT_TRUE(skinmark::skinMask(sample, mask, 1).ok());
  }
  return mask;
}

TEST(SkinRegions, SamplePhotoLikeOpenCV) {
  const cv::Mat mask = sampleMask();
  ASSERT_FALSE(mask.empty()) << SKINMARK_SAMPLE_IMAGE;
  expectLikeOpenCV(mask);
  // Scaled up to 12 megapixels, as a camera photo comes.
  const cv::Mat sample = cv::imread(SKINMARK_SAMPLE_IMAGE, cv::IMREAD_COLOR);
  cv::Mat large, largeMask;
  cv::resize(sample, large, cv::Size(4000, 3000), 0, 0, cv::INTER_LINEAR);
  ASSERT_TRUE(skinmark::skinMask(large, largeMask, 0).ok());
  expectLikeOpenCV(largeMask);
}

TEST(SkinRegions, AllColoursMaskLikeOpenCV) {
  cv::Mat mask;
  ASSERT_TRUE(skinmark::skinMask(skinmark::test::allColoursImage(), mask, 0).ok());
  expectLikeOpenCV(mask);
}

TEST(SkinRegions, RandomMasksLikeOpenCV) {
  struct Case {
    int width;
    int height;
    double density;
    std::uint64_t seed;
  };
  // Around 0.4 skin spreads over the whole mask in 8-connectivity (its
  // percolation threshold), where the union-find merges most.
  const Case cases[] = {{641, 479, 0.02, 1}, {641, 479, 0.2, 2}, {641, 479, 0.4, 3},
                        {641, 479, 0.5, 4},  {641, 479, 0.6, 5}, {641, 479, 0.8, 6},
                        {641, 479, 0.98, 7}, {1000, 1, 0.5, 8},  {1, 1000, 0.5, 9},
                        {8, 64, 0.5, 10},    {9, 64, 0.7, 11},   {17, 33, 0.3, 12},
                        {20001, 9, 0.5, 13}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                 std::to_string(c.density));
    expectLikeOpenCV(randomMask(c.width, c.height, c.density, c.seed));
  }
  // Widths around the scan's blocks of 64 pixels and their 8-byte words.
  for (const int width : {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 63, 64, 65, 127, 128, 129, 191}) {
    SCOPED_TRACE("width " + std::to_string(width));
    expectLikeOpenCV(randomMask(width, 40, 0.5, 100 + static_cast<std::uint64_t>(width)));
  }
}

TEST(SkinRegions, ShapesLikeOpenCV) {
  struct Case {
    const char* name;
    cv::Mat mask;
    std::uint64_t regions;  // known by construction
  };
  const int w = 301;
  const int h = 203;
  const Case cases[] = {
      {"one row", pattern(w, 1, [](int x, int) { return x % 3 != 0; }), 100},
      {"one column", pattern(1, h, [](int, int y) { return y % 4 != 0; }), 51},
      // More runs in a row than the row buffers first hold.
      {"wide stripes", pattern(100001, 2, [](int x, int) { return x % 2 == 0; }), 50001},
      // A frame on the border and a dot inside it.
      {"touching every edge",
       pattern(w, h,
               [&](int x, int y) {
                 return x == 0 || y == 0 || x == w - 1 || y == h - 1 || (x == 100 && y == 100);
               }),
       2},
      // Pixels that meet only at corners: a diagonal and an anti-diagonal
      // that cross.
      {"diagonal contact only", pattern(w, h, [](int x, int y) { return x == y || x + y == 200; }),
       1},
      {"checkerboard", pattern(w, h, [](int x, int y) { return (x + y) % 2 == 0; }), 1},
      {"vertical stripes", pattern(w, h, [](int x, int) { return x % 2 == 0; }), (w + 1) / 2},
      {"horizontal stripes", pattern(w, h, [](int, int y) { return y % 2 == 0; }), (h + 1) / 2},
      {"isolated pixels", pattern(w, h, [](int x, int y) { return x % 2 == 0 && y % 2 == 0; }),
       static_cast<std::uint64_t>((w + 1) / 2) * ((h + 1) / 2)},
      {"all skin", cv::Mat(h, w, CV_8UC1, cv::Scalar(255)), 1},
      {"no skin", cv::Mat(h, w, CV_8UC1, cv::Scalar(0)), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(regionsOf(c.mask).regionCount, c.regions);
    expectLikeOpenCV(c.mask);
  }
  // The whole mask: one region, its box the mask, its centroid the middle.
  const SkinRegions all = regionsOf(cv::Mat(h, w, CV_8UC1, cv::Scalar(1)));
  ASSERT_EQ(all.regions.size(), 1u);
  EXPECT_EQ(describe(all.regions[0]), describe({0, 0, w, h, std::uint64_t{w} * h, 150.0, 101.0}));
}

// The worst masks for memory and time, at 12 megapixels: three million
// one-pixel regions, one region of six million runs, and the stripes. They
// finish in about a second each; the memory they take is measured in
// skin_bench.
TEST(SkinRegions, WorstMasksAt12MegapixelsLikeOpenCV) {
  const int w = 4000;
  const int h = 3000;
  const cv::Mat grid = pattern(w, h, [](int x, int y) { return x % 2 == 0 && y % 2 == 0; });
  EXPECT_EQ(regionsOf(grid).regionCount, std::uint64_t{w / 2} * (h / 2));
  const std::vector<SkinRegion> all = opencvRegions(grid);
  expectRegions(grid, all);
  expectRegions(grid, all, {1, 1000});
  const cv::Mat checkerboard = pattern(w, h, [](int x, int y) { return (x + y) % 2 == 0; });
  const SkinRegions one = regionsOf(checkerboard);
  ASSERT_EQ(one.regionCount, 1u);
  EXPECT_EQ(one.regions[0].area, std::uint64_t{w} * h / 2);
  expectLikeOpenCV(checkerboard);
  expectLikeOpenCV(pattern(w, h, [](int x, int) { return x % 2 == 0; }));
  expectLikeOpenCV(pattern(w, h, [](int, int y) { return y % 2 == 0; }));
}

TEST(SkinRegions, EmptyMasks) {
  for (const cv::Mat& mask : {cv::Mat(), cv::Mat(0, 5, CV_8UC1), cv::Mat(5, 0, CV_8UC1)}) {
    SkinRegions got;
    got.regionCount = 9;
    got.regions.resize(2);
    ASSERT_TRUE(skinmark::skinRegions(mask, got).ok());
    EXPECT_EQ(got.regionCount, 0u);
    EXPECT_TRUE(got.regions.empty());
  }
  SkinRegions got;
  ASSERT_TRUE(skinmark::skinRegions(skinmark::MaskRows{nullptr, 0, 0, 7}, got).ok());
  EXPECT_EQ(got.regionCount, 0u);
}

// Views into a larger mask: only the view's pixels count, whatever lies
// around and between its rows.
TEST(SkinRegions, RoiViewsLikeOpenCV) {
  cv::Mat whole = randomMask(400, 300, 0.45, 21);
  const cv::Rect rects[] = {{17, 9, 201, 150}, {0, 0, 399, 300}, {1, 1, 1, 298}, {390, 5, 10, 1}};
  for (const cv::Rect& rect : rects) {
    SCOPED_TRACE(std::to_string(rect.x) + "," + std::to_string(rect.y));
    cv::Mat surrounded = whole.clone();
    surrounded.setTo(255);
    whole(rect).copyTo(surrounded(rect));
    const cv::Mat view = surrounded(rect);
    ASSERT_FALSE(view.isContinuous() && rect.height > 1);
    EXPECT_TRUE(sameRegions(regionsOf(view), expectedWith(opencvRegions(whole(rect).clone()), {})));
    expectLikeOpenCV(view);
  }
}

// The listed regions as "area@x,y widthxheight".
std::vector<std::string> order(const cv::Mat& mask) {
  std::vector<std::string> listed;
  for (const SkinRegion& r : regionsOf(mask).regions) {
    listed.push_back(std::to_string(r.area) + "@" + std::to_string(r.x) + "," +
                     std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
                     std::to_string(r.height));
  }
  return listed;
}

// Ties in area go by the box's top, then its left, then by the first pixel
// in raster order: here A and B, of 8 pixels each, share the box corner
// (0, 0), and A's first pixel (0, 0) comes before B's (4, 0).
TEST(SkinRegions, OrderOfTies) {
  const cv::Mat mask = drawn({
      "AAA.B.....",
      "AAA.B..#..",
      "AA..B.....",
      "....B...##",
      "BBBB......",
      "..........",
      "#.#....###",
  });
  EXPECT_EQ(order(mask),
            (std::vector<std::string>{"8@0,0 3x3", "8@0,0 5x5", "3@7,6 3x1", "2@8,3 2x1",
                                      "1@7,1 1x1", "1@0,6 1x1", "1@2,6 1x1"}));
  expectLikeOpenCV(mask);
  // P and Q, of 9 pixels each, share the top row; P's box starts further
  // left, so P comes first although Q's first pixel comes first.
  const cv::Mat leftFirst = drawn({
      "...QQQ.P",
      "...QQQ.P",
      "...QQQ.P",
      ".......P",
      "..PPPPP.",
  });
  EXPECT_EQ(order(leftFirst), (std::vector<std::string>{"9@2,0 6x5", "9@3,0 3x3"}));
  expectLikeOpenCV(leftFirst);
}

// minArea drops small regions from the list and the count; maxRegions cuts
// the list only.
TEST(SkinRegions, MinAreaAndMaxRegions) {
  const cv::Mat mask = randomMask(300, 200, 0.35, 31);
  const std::vector<SkinRegion> all = opencvRegions(mask);
  ASSERT_GT(all.size(), 100u);
  struct Case {
    std::uint64_t minArea;
    std::size_t maxRegions;
  };
  const Case cases[] = {{1, kUnlimited},
                        {0, kUnlimited},
                        {2, kUnlimited},
                        {10, kUnlimited},
                        {1, 10},
                        {5, 3},
                        {1, 0},
                        {1, 1},
                        {all.front().area, kUnlimited},
                        {all.front().area + 1, kUnlimited},
                        {1, all.size()},
                        {1, all.size() - 1}};
  SkinRegions reused = regionsOf(randomMask(50, 40, 0.2, 32));
  for (const Case& c : cases) {
    SCOPED_TRACE("minArea " + std::to_string(c.minArea) + " maxRegions " +
                 std::to_string(c.maxRegions));
    const RegionOptions options{c.minArea, c.maxRegions};
    expectRegions(mask, all, options);
    // A list that already holds regions gets the new ones only.
    ASSERT_TRUE(skinmark::skinRegions(mask, reused, options).ok());
    EXPECT_TRUE(sameRegions(reused, expectedWith(all, options))) << "reused list";
  }
  EXPECT_EQ(regionsOf(mask, {1, 0}).regionCount, all.size());
  EXPECT_EQ(regionsOf(mask, {all.front().area + 1, kUnlimited}).regionCount, 0u);
}

TEST(SkinRegions, RefusesWhatIsNotAMask) {
  const int sizes[] = {2, 3, 4};
  const cv::Mat masks[] = {cv::Mat(4, 4, CV_8UC3, cv::Scalar(255)),
                           cv::Mat(4, 4, CV_16UC1, cv::Scalar(255)),
                           cv::Mat(4, 4, CV_32FC1, cv::Scalar(1)),
                           cv::Mat(4, 4, CV_8SC1, cv::Scalar(1)), cv::Mat(3, sizes, CV_8UC1)};
  for (const cv::Mat& mask : masks) {
    SCOPED_TRACE(cv::typeToString(mask.type()));
    SkinRegions out;
    out.regionCount = 7;
    const skinmark::Status s = skinmark::skinRegions(mask, out);
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.reason().find("8-bit, 1-channel mask"), std::string::npos) << s.reason();
    EXPECT_EQ(out.regionCount, 7u);
  }
  const std::uint8_t pixels[16] = {255};
  struct Case {
    skinmark::MaskRows rows;
    const char* reason;
  };
  const Case cases[] = {
      {{pixels, 4, -1, 4}, "negative size"},
      {{pixels, 4, 4, -1}, "negative size"},
      {{nullptr, 4, 4, 4}, "no data"},
      {{pixels, 3, 4, 4}, "stride of 3 bytes is shorter"},
      // Never read: the size alone is refused.
      {{pixels, std::size_t{1} << 31, std::numeric_limits<int>::max(), 8}, "too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    SkinRegions out;
    out.regionCount = 7;
    const skinmark::Status s = skinmark::skinRegions(c.rows, out);
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.reason().find(c.reason), std::string::npos) << s.reason();
    EXPECT_EQ(out.regionCount, 7u);
  }
}

}  // namespace
