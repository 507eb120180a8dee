#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <opencv2/core.hpp>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "oracle/reference_oracle.h"
#include "row_kernels.h"
#include "skin_rule.h"
#include "skinmark/kernels.h"
#include "skinmark/rule.h"
#include "support/fixtures.h"
#ifndef _WIN32
#include "support/process.h"
#endif

namespace {

using skinmark::test::sameBytes;

// The variant SKINMARK_KERNEL chose, seen before any test selects another.
const std::string gStartKernel = skinmark::activeKernel();

// The all-colours picture and the reference results on it, computed once per
// test program: the reference pass is the slow part of every exhaustive case.
struct AllColours {
  cv::Mat src = skinmark::test::allColoursImage();
  cv::Mat marked = skinmark::test::referenceMarked(src);
  cv::Mat mask = skinmark::test::referenceMask(src);
  std::uint64_t count = static_cast<std::uint64_t>(cv::countNonZero(mask));
};

const AllColours& allColours() {
  static const AllColours instance;
  return instance;
}

// The rules every variant is proven on, over every colour: the default,
// wrapping hue ranges, single values, full ranges, intervals that begin and
// end inside one half-sector (skin_rule.h), their wrapped complement, and a
// few drawn at random with a fixed seed.
struct NamedRule {
  std::string name;
  skinmark::Rule rule;
};

std::vector<NamedRule> ruleTable() {
  std::vector<NamedRule> rules = {
      {"default", {}},
      {"hue 340:20", {{340, 20}, {51, 255}, {0, 255}}},
      {"hue 359:0", {{359, 0}, {51, 255}, {0, 255}}},
      {"hue 1:0", {{1, 0}, {0, 255}, {0, 255}}},
      {"hue 0:0", {{0, 0}, {0, 255}, {0, 255}}},
      {"hue 359:359", {{359, 359}, {0, 255}, {0, 255}}},
      {"saturation 0:0", {{0, 359}, {0, 0}, {0, 255}}},
      {"saturation 255:255", {{0, 33}, {255, 255}, {0, 255}}},
      {"value 0:0", {{0, 359}, {0, 255}, {0, 0}}},
      {"value 255:255", {{0, 33}, {51, 255}, {255, 255}}},
      {"hue 0:359", {{0, 359}, {51, 255}, {0, 255}}},
      {"saturation 0:255", {{0, 33}, {0, 255}, {0, 255}}},
      {"hue 100:110", {{100, 110}, {20, 200}, {30, 220}}},
      {"hue 130:110", {{130, 110}, {0, 254}, {1, 255}}},
  };
  std::mt19937 random(19);
  const auto range = [&](int top, bool wraps) {
    std::uniform_int_distribution<int> end(0, top);
    int a = end(random);
    int b = end(random);
    if (!wraps && a > b) std::swap(a, b);
    return skinmark::RuleRange{a, b};
  };
  for (int i = 0; i < 4; ++i) {
    const skinmark::Rule rule{range(359, true), range(255, false), range(255, false)};
    rules.push_back({"random " + std::to_string(i), rule});
  }
  return rules;
}

// The reference results on all colours for one rule of the table.
struct RuleResults {
  NamedRule rule;
  cv::Mat marked;
  cv::Mat mask;
  std::uint64_t count;
};

// The variant whose kernels "simd" runs (the best target), which is proven on
// the whole table in every layout. Every other variant is proven on the rules
// of kFewRules, which between them take every branch of the kernels for any
// rule (one and two hue thresholds, the inverted interval, both saturation
// bounds, both value bounds): the whole table everywhere would take minutes, on a
// CI machine of two cores that also runs the suite under the sanitizers.
std::string bestVariant() {
  const std::vector<skinmark::SimdRowKernels> targets = skinmark::simdRowKernels();
  return targets.empty() ? "scalar" : targets.front().name;
}

constexpr const char* kFewRules[] = {"hue 340:20", "hue 100:110", "hue 130:110"};

// The sanitizer build proves every variant on kFewRules only.
#ifdef SKINMARK_FEW_RULES_ONLY
constexpr bool kFewRulesOnly = true;
#else
constexpr bool kFewRulesOnly = false;
#endif

// The table's rules that `variant` is proven on, with their reference
// results; each rule's results are computed once per test program.
std::vector<const RuleResults*> rulesToProve(const std::string& variant) {
  static const std::vector<NamedRule> table = ruleTable();
  static std::map<std::string, RuleResults> computed;
  std::vector<const RuleResults*> rules;
  for (const NamedRule& rule : table) {
    const bool few =
        std::find(std::begin(kFewRules), std::end(kFewRules), rule.name) != std::end(kFewRules);
    if (!few && (kFewRulesOnly || variant != bestVariant())) continue;
    auto at = computed.find(rule.name);
    if (at == computed.end()) {
      const cv::Mat& src = allColours().src;
      RuleResults r{rule, skinmark::test::referenceMarked(src, rule.rule),
                    skinmark::test::referenceMask(src, rule.rule), 0};
      r.count = static_cast<std::uint64_t>(cv::countNonZero(r.mask));
      at = computed.emplace(rule.name, std::move(r)).first;
    }
    rules.push_back(&at->second);
  }
  return rules;
}

std::string describe(const skinmark::Rule& rule) {
  const auto text = [](const skinmark::RuleRange& r) {
    return std::to_string(r.min) + ":" + std::to_string(r.max);
  };
  return "hue " + text(rule.hue) + ", saturation " + text(rule.saturation) + ", value " +
         text(rule.value);
}

// Restores the variant a test selected, so tests do not leak into each other.
class KernelTest : public ::testing::Test {
 protected:
  void TearDown() override { ASSERT_TRUE(skinmark::selectKernel(saved_).ok()); }

 private:
  std::string saved_ = skinmark::activeKernel();
};

class EveryVariant : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { ASSERT_TRUE(skinmark::selectKernel(GetParam()).ok()) << GetParam(); }
  void TearDown() override { ASSERT_TRUE(skinmark::selectKernel(saved_).ok()); }

  // Mark, mask and count of `src` against the reference, at `threads`.
  static void expectLikeReference(const cv::Mat& src, int threads, const std::string& where) {
    cv::Mat marked;
    ASSERT_TRUE(skinmark::markNonSkin(src, marked, threads).ok());
    EXPECT_TRUE(sameBytes(marked, skinmark::test::referenceMarked(src))) << "mark " << where;
    cv::Mat mask;
    ASSERT_TRUE(skinmark::skinMask(src, mask, threads).ok());
    EXPECT_TRUE(sameBytes(mask, skinmark::test::referenceMask(src))) << "mask " << where;
    std::uint64_t count = 0;
    ASSERT_TRUE(skinmark::countSkin(src, count, threads).ok());
    EXPECT_EQ(count, skinmark::test::referenceSkinCount(src)) << "count " << where;
  }

 private:
  std::string saved_ = skinmark::activeKernel();
};

// The reduced rule against the literal conversion on every colour: the proof
// that the division-free form is exact.
TEST(SkinRule, ReductionMatchesTheConversionOnEveryColour) {
  long long mismatches = 0;
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; ++b) {
        int h = 0;
        int s = 0;
        int v = 0;
        skinmark::rgbToHsv(r, g, b, &h, &s, &v);
        const bool expected = skinmark::isSkin(h, s, v);
        const bool got =
            skinmark::fast::isSkinColour(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                         static_cast<std::uint8_t>(b));
        if (got != expected && ++mismatches <= 5) {
          ADD_FAILURE() << "r=" << r << " g=" << g << " b=" << b << " reference " << expected;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// The division-free form of any rule against the literal conversion, on every
// colour for every rule of the table: the proof of the derivation that every
// kernel's tails run.
TEST(SkinRule, AnyRuleReductionMatchesTheConversionOnEveryColour) {
  std::vector<skinmark::fast::CompiledRule> compiled;
  const std::vector<NamedRule> rules = ruleTable();
  for (const NamedRule& rule : rules) compiled.push_back(skinmark::fast::compileRule(rule.rule));
  std::vector<long long> mismatches(rules.size(), 0);
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; ++b) {
        int h = 0;
        int s = 0;
        int v = 0;
        skinmark::rgbToHsv(r, g, b, &h, &s, &v);
        for (std::size_t i = 0; i < rules.size(); ++i) {
          const bool expected = skinmark::isSkin(h, s, v, rules[i].rule);
          const bool got = skinmark::fast::isSkinColour(static_cast<std::uint8_t>(r),
                                                        static_cast<std::uint8_t>(g),
                                                        static_cast<std::uint8_t>(b), compiled[i]);
          if (got != expected && ++mismatches[i] <= 3) {
            ADD_FAILURE() << rules[i].name << ": r=" << r << " g=" << g << " b=" << b
                          << " reference " << expected;
          }
        }
      }
    }
  }
  for (std::size_t i = 0; i < rules.size(); ++i) EXPECT_EQ(mismatches[i], 0) << rules[i].name;
}

// Every colour once, at 1, 2, an uneven 7 and all threads: mark, mask and
// count byte for byte like the reference.
TEST_P(EveryVariant, AllColoursLikeReferenceAtEveryThreadCount) {
  const AllColours& all = allColours();
  for (const int threads : {1, 2, 7, 0}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    cv::Mat marked;
    ASSERT_TRUE(skinmark::markNonSkin(all.src, marked, threads).ok());
    EXPECT_TRUE(sameBytes(marked, all.marked));
    cv::Mat mask;
    ASSERT_TRUE(skinmark::skinMask(all.src, mask, threads).ok());
    EXPECT_TRUE(sameBytes(mask, all.mask));
    std::uint64_t count = 0;
    ASSERT_TRUE(skinmark::countSkin(all.src, count, threads).ok());
    EXPECT_EQ(count, all.count);
  }
}

// The rules of the table on every colour (see rulesToProve), at one and at
// all threads, to a copy, in place, as a mask and as a count.
TEST_P(EveryVariant, AllColoursLikeReferenceForEveryRule) {
  const AllColours& all = allColours();
  for (const RuleResults* proved : rulesToProve(GetParam())) {
    const RuleResults& want = *proved;
    SCOPED_TRACE(want.rule.name + " (" + describe(want.rule.rule) + ")");
    const skinmark::Rule& rule = want.rule.rule;
    for (const int threads : {1, 0}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      cv::Mat marked;
      std::uint64_t markedCount = 0;
      ASSERT_TRUE(skinmark::markNonSkin(all.src, marked, threads, markedCount, rule).ok());
      EXPECT_TRUE(sameBytes(marked, want.marked)) << "mark";
      EXPECT_EQ(markedCount, want.count) << "count of mark";
      cv::Mat mask;
      ASSERT_TRUE(skinmark::skinMask(all.src, mask, threads, rule).ok());
      EXPECT_TRUE(sameBytes(mask, want.mask)) << "mask";
      std::uint64_t count = 0;
      ASSERT_TRUE(skinmark::countSkin(all.src, count, threads, rule).ok());
      EXPECT_EQ(count, want.count) << "count";
    }
    cv::Mat picture = all.src.clone();
    ASSERT_TRUE(skinmark::markNonSkin(picture, picture, rule).ok());
    EXPECT_TRUE(sameBytes(picture, want.marked)) << "mark in place";
  }
}

// The kernels for any rule, given the default rule (which the passes send to
// the kernels written for it), on every colour and every layout.
TEST_P(EveryVariant, AnyRuleKernelsGiveTheDefaultRuleLikeReference) {
  const AllColours& all = allColours();
  const skinmark::RowKernels* kernels = skinmark::rowKernelsNamed(GetParam());
  ASSERT_NE(kernels, nullptr);
  const skinmark::fast::CompiledRule rule = skinmark::fast::compileRule(skinmark::Rule{});
  for (const skinmark::PixelLayout layout : skinmark::kPixelLayouts) {
    SCOPED_TRACE(skinmark::pixelLayoutName(layout));
    const skinmark::test::LayoutPicture src = skinmark::test::inLayout(all.src, layout);
    const skinmark::test::LayoutPicture expected = skinmark::test::inLayout(all.marked, layout);
    const skinmark::LayoutRowKernels& rows = kernels->forAnyRule(layout);
    std::vector<std::uint8_t> marked(src.bytes.size());
    cv::Mat mask(all.src.size(), CV_8UC1);
    std::uint64_t markedCount = 0;
    std::uint64_t maskedCount = 0;
    std::uint64_t counted = 0;
    for (int y = 0; y < src.height; ++y) {
      const std::size_t at = src.stride * static_cast<std::size_t>(y);
      const std::size_t width = static_cast<std::size_t>(src.width);
      markedCount += rows.mark(src.bytes.data() + at, marked.data() + at, width, rule);
      maskedCount += rows.mask(src.bytes.data() + at, mask.ptr(y), width, rule);
      counted += rows.count(src.bytes.data() + at, width, rule);
    }
    EXPECT_TRUE(marked == expected.bytes) << "mark";
    EXPECT_TRUE(sameBytes(mask, all.mask)) << "mask";
    EXPECT_EQ(markedCount, all.count);
    EXPECT_EQ(maskedCount, all.count);
    EXPECT_EQ(counted, all.count);
  }
}

TEST_P(EveryVariant, AllColoursInPlaceLikeReference) {
  const AllColours& all = allColours();
  cv::Mat picture = all.src.clone();
  const std::uint8_t* before = picture.data;
  ASSERT_TRUE(skinmark::markNonSkin(picture, picture).ok());
  EXPECT_EQ(picture.data, before);
  EXPECT_TRUE(sameBytes(picture, all.marked));
}

// The marking and masking that count in the same pass, to a copy and in
// place, against the reference marking, mask and count: the whole colour
// cube, one pixel, odd views with strides (one large enough to be striped
// over threads) and an empty view, whose count must be reset to 0.
TEST_P(EveryVariant, MarkAndMaskCountTheSkinLikeReference) {
  const AllColours& all = allColours();
  struct Case {
    const char* name;
    cv::Rect rect;  // within the all-colours picture
    int threads;
  };
  const Case cases[] = {
      {"every colour, one thread", {0, 0, 4096, 4096}, 1},
      {"every colour, all threads", {0, 0, 4096, 4096}, 0},
      {"one pixel", {77, 3100, 1, 1}, 1},
      {"odd view", {3, 2901, 101, 7}, 2},
      {"odd view in stripes", {1, 3001, 4093, 93}, 7},
      {"empty view", {5, 5, 0, 3}, 0},
  };
  // An empty view gives an empty result, whatever its rows or columns.
  const auto like = [](const cv::Mat& got, const cv::Mat& want) {
    return want.empty() ? got.empty() : sameBytes(got, want);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat src = all.src(c.rect);
    const bool whole = src.size() == all.src.size();
    const cv::Mat marked = whole ? all.marked : skinmark::test::referenceMarked(src);
    const cv::Mat mask = whole ? all.mask : skinmark::test::referenceMask(src);
    // The cube holds each colour once: its count is the reference mask's.
    const std::uint64_t skin = whole ? all.count : skinmark::reference::countSkin(src);

    cv::Mat gotMarked;
    std::uint64_t markedCount = 99;
    ASSERT_TRUE(skinmark::markNonSkin(src, gotMarked, c.threads, markedCount).ok());
    EXPECT_TRUE(like(gotMarked, marked)) << "mark";
    EXPECT_EQ(markedCount, skin) << "count of mark";

    cv::Mat inPlace = src.clone();
    std::uint64_t inPlaceCount = 99;
    ASSERT_TRUE(skinmark::markNonSkin(inPlace, inPlace, c.threads, inPlaceCount).ok());
    EXPECT_TRUE(like(inPlace, marked)) << "mark in place";
    EXPECT_EQ(inPlaceCount, skin) << "count of mark in place";

    cv::Mat gotMask;
    std::uint64_t maskedCount = 99;
    ASSERT_TRUE(skinmark::skinMask(src, gotMask, c.threads, maskedCount).ok());
    EXPECT_TRUE(like(gotMask, mask)) << "mask";
    EXPECT_EQ(maskedCount, skin) << "count of mask";
  }
}

// Every width up to three vectors of the widest target (64 lanes) and one
// more, so each target meets a full body, every tail length and none.
TEST_P(EveryVariant, EveryWidthHitsBodyAndTail) {
  const cv::Mat& all = allColours().src;
  constexpr int kMaxWidth = 3 * 64 + 1;
  for (int width = 1; width <= kMaxWidth; ++width) {
    // Rows from the part of the colour cube where red is high, so both skin
    // and non-skin pixels fall in every lane position.
    const cv::Mat src = all(cv::Rect(width % 7, 3000 + width, width, 3)).clone();
    expectLikeReference(src, 1, "width " + std::to_string(width));
  }
}

// Views into larger pictures: odd offsets, strides wider than the rows, and a
// preallocated destination view that must be written in place, not replaced.
TEST_P(EveryVariant, RoiViewsWithOddOffsets) {
  const cv::Mat& all = allColours().src;
  const cv::Rect rects[] = {{3, 2901, 101, 7}, {1, 3333, 1, 5}, {4001, 3071, 95, 33}};
  for (const cv::Rect& rect : rects) {
    SCOPED_TRACE(std::to_string(rect.x) + "," + std::to_string(rect.y));
    const cv::Mat src = all(rect);
    ASSERT_FALSE(src.isContinuous());
    expectLikeReference(src, 0, "view");

    cv::Mat canvas(rect.height + 4, rect.width + 5, CV_8UC3, cv::Scalar(7, 8, 9));
    const cv::Mat canvasBefore = canvas.clone();
    cv::Mat view = canvas(cv::Rect(3, 1, rect.width, rect.height));
    const std::uint8_t* data = view.data;
    ASSERT_TRUE(skinmark::markNonSkin(src, view).ok());
    EXPECT_EQ(view.data, data) << "destination view reallocated";
    EXPECT_TRUE(sameBytes(view, skinmark::test::referenceMarked(src)));
    canvasBefore(cv::Rect(3, 1, rect.width, rect.height)).copyTo(view);
    EXPECT_TRUE(sameBytes(canvas, canvasBefore)) << "bytes outside the view changed";
  }
}

// Test names allow letters, digits and underscores only.
std::string testName(std::string name) {
  for (char& c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
  }
  return name;
}

// Every variant but "simd", which names the best SIMD target's kernels (see
// KernelTest.SimdRunsTheBestTargetsKernels): proving it again would repeat
// that target's passes unchanged.
std::vector<std::string> distinctKernels() {
  std::vector<std::string> names;
  for (const std::string& name : skinmark::availableKernels()) {
    if (name != "simd") names.push_back(name);
  }
  return names;
}

INSTANTIATE_TEST_SUITE_P(Kernels, EveryVariant, ::testing::ValuesIn(distinctKernels()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                           return testName(param.param);
                         });

using skinmark::PixelLayout;
using skinmark::test::inLayout;
using skinmark::test::LayoutPicture;

// Every variant on every pixel layout, through the row-pointer entry points.
// Pictures come from inLayout, whose ignored bytes and row slack carry a
// pattern: marking must leave both as they came.
class EveryVariantAndLayout
    : public ::testing::TestWithParam<std::tuple<std::string, PixelLayout>> {
 protected:
  void SetUp() override { ASSERT_TRUE(skinmark::selectKernel(std::get<0>(GetParam())).ok()); }
  void TearDown() override { ASSERT_TRUE(skinmark::selectKernel(saved_).ok()); }

  static PixelLayout layout() { return std::get<1>(GetParam()); }

  // Mark (to a copy and in place), mask and count of `bgr` in the layout,
  // with `stride` bytes a row, against the reference of the same colours.
  static void expectLikeReference(const cv::Mat& bgr, const cv::Mat& marked, const cv::Mat& mask,
                                  std::size_t stride, int threads) {
    expectLikeReference(inLayout(bgr, layout(), stride), marked, mask, threads, skinmark::Rule{});
  }

  // The same on `src` (in the layout) for `rule`; the passes without a rule
  // run for the default one.
  static void expectLikeReference(const LayoutPicture& src, const cv::Mat& marked,
                                  const cv::Mat& mask, int threads, const skinmark::Rule& rule) {
    const cv::Mat bgr = mask;  // only its size is used below
    const std::size_t stride = src.stride;
    const bool byDefault = rule == skinmark::Rule{};
    const LayoutPicture expected = inLayout(marked, layout(), stride);

    const std::uint64_t skin = static_cast<std::uint64_t>(cv::countNonZero(mask));
    LayoutPicture out = inLayout(cv::Mat::zeros(bgr.size(), CV_8UC3), layout(), stride);
    ASSERT_TRUE(
        (byDefault ? skinmark::markNonSkin(src.rows(), out.bytes.data(), out.stride, threads)
                   : skinmark::markNonSkin(src.rows(), out.bytes.data(), out.stride, threads, rule))
            .ok());
    EXPECT_TRUE(out.bytes == expected.bytes) << "mark";

    // In place, counting on the way: the count is of the source's pixels.
    LayoutPicture inPlace = src;
    std::uint64_t markedCount = 0;
    ASSERT_TRUE((byDefault ? skinmark::markNonSkin(inPlace.rows(), inPlace.bytes.data(),
                                                   inPlace.stride, threads, markedCount)
                           : skinmark::markNonSkin(inPlace.rows(), inPlace.bytes.data(),
                                                   inPlace.stride, threads, markedCount, rule))
                    .ok());
    EXPECT_TRUE(inPlace.bytes == expected.bytes) << "mark in place";
    EXPECT_EQ(markedCount, skin) << "count of mark";

    // The mask rows get slack of their own, which must stay untouched.
    const std::size_t maskStride = static_cast<std::size_t>(bgr.cols) + 3;
    std::vector<std::uint8_t> gotMask(maskStride * static_cast<std::size_t>(bgr.rows), 0x5A);
    std::uint64_t maskedCount = 0;
    ASSERT_TRUE((byDefault ? skinmark::skinMask(src.rows(), gotMask.data(), maskStride, threads,
                                                maskedCount)
                           : skinmark::skinMask(src.rows(), gotMask.data(), maskStride, threads,
                                                maskedCount, rule))
                    .ok());
    EXPECT_EQ(maskedCount, skin) << "count of mask";
    std::vector<std::uint8_t> wantMask = gotMask;
    for (int y = 0; y < bgr.rows; ++y) {
      std::memcpy(wantMask.data() + maskStride * static_cast<std::size_t>(y), mask.ptr(y),
                  static_cast<std::size_t>(bgr.cols));
    }
    EXPECT_TRUE(gotMask == wantMask) << "mask";

    std::uint64_t count = 0;
    ASSERT_TRUE((byDefault ? skinmark::countSkin(src.rows(), count, threads)
                           : skinmark::countSkin(src.rows(), count, threads, rule))
                    .ok());
    EXPECT_EQ(count, skin) << "count";
  }

 private:
  std::string saved_ = skinmark::activeKernel();
};

TEST_P(EveryVariantAndLayout, AllColoursLikeReference) {
  const AllColours& all = allColours();
  for (const int threads : {1, 0}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    expectLikeReference(all.src, all.marked, all.mask, 0, threads);
  }
}

// The rules of the table on every colour in the layout (see rulesToProve),
// on all threads.
TEST_P(EveryVariantAndLayout, AllColoursLikeReferenceForEveryRule) {
  const LayoutPicture src = inLayout(allColours().src, layout());
  for (const RuleResults* proved : rulesToProve(std::get<0>(GetParam()))) {
    const RuleResults& want = *proved;
    SCOPED_TRACE(want.rule.name + " (" + describe(want.rule.rule) + ")");
    expectLikeReference(src, want.marked, want.mask, 0, want.rule.rule);
  }
}

// Every width up to three vectors of the widest target and one more, on rows
// with slack: every body and tail length, at every alignment of a row.
TEST_P(EveryVariantAndLayout, EveryWidthWithPaddedStrides) {
  const cv::Mat& all = allColours().src;
  constexpr int kMaxWidth = 3 * 64 + 1;
  for (int width = 1; width <= kMaxWidth; ++width) {
    SCOPED_TRACE("width " + std::to_string(width));
    const cv::Mat bgr = all(cv::Rect(width % 7, 3000 + width, width, 3)).clone();
    const std::size_t stride =
        static_cast<std::size_t>(skinmark::pixelBytes(layout()) * width + width % 5 + 1);
    expectLikeReference(bgr, skinmark::test::referenceMarked(bgr),
                        skinmark::test::referenceMask(bgr), stride, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, EveryVariantAndLayout,
    ::testing::Combine(::testing::ValuesIn(distinctKernels()),
                       ::testing::ValuesIn(skinmark::kPixelLayouts)),
    [](const ::testing::TestParamInfo<std::tuple<std::string, PixelLayout>>& param) {
      return testName(std::get<0>(param.param)) + "_" +
             skinmark::pixelLayoutName(std::get<1>(param.param));
    });

// A row description that cannot be right is refused with a reason, and
// nothing is written.
struct BadRows {
  const char* name;
  int width;
  int height;
  std::size_t stride;  // of the source
  bool nullSource;
  std::size_t dstOffset;  // where the destination starts in the source's buffer, or kOwnBuffer
  std::size_t dstStride;
  int threads;
  const char* reason;
};
constexpr std::size_t kOwnBuffer = ~std::size_t{0};

class BadRowDescriptions : public ::testing::TestWithParam<BadRows> {};

TEST_P(BadRowDescriptions, AreRefusedAndWriteNothing) {
  const BadRows& bad = GetParam();
  std::vector<std::uint8_t> buffer(4096, 0x33);
  std::vector<std::uint8_t> own(4096, 0x44);
  const std::vector<std::uint8_t> bufferBefore = buffer;
  const std::vector<std::uint8_t> ownBefore = own;
  const skinmark::PixelRows src{bad.nullSource ? nullptr : buffer.data(), bad.stride, bad.width,
                                bad.height, PixelLayout::bgrx};
  std::uint8_t* dst = bad.dstOffset == kOwnBuffer ? own.data() : buffer.data() + bad.dstOffset;

  const skinmark::Status marked = skinmark::markNonSkin(src, dst, bad.dstStride, bad.threads);
  EXPECT_FALSE(marked.ok());
  EXPECT_NE(marked.reason().find(bad.reason), std::string::npos) << marked.reason();
  EXPECT_TRUE(buffer == bufferBefore);
  EXPECT_TRUE(own == ownBefore);

  // The mask needs a byte a pixel; the same descriptions fail for it too.
  const skinmark::Status masked = skinmark::skinMask(src, dst, bad.dstStride / 4, bad.threads);
  EXPECT_FALSE(masked.ok()) << bad.name;
  EXPECT_TRUE(buffer == bufferBefore);
  EXPECT_TRUE(own == ownBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BadRowDescriptions,
    ::testing::Values(
        BadRows{"NegativeWidth", -1, 2, 64, false, kOwnBuffer, 64, 0, "negative size"},
        BadRows{"NegativeHeight", 4, -2, 64, false, kOwnBuffer, 64, 0, "negative size"},
        BadRows{"NullSource", 4, 2, 64, true, kOwnBuffer, 64, 0, "no data"},
        BadRows{"ShortSourceStride", 16, 2, 63, false, kOwnBuffer, 64, 0, "shorter than a row"},
        BadRows{"ShortDestinationStride", 16, 2, 64, false, kOwnBuffer, 60, 0, "shorter"},
        BadRows{"DestinationShiftedIntoSource", 16, 4, 64, false, 4, 64, 0, "overlaps"},
        BadRows{"DestinationStrideDiffers", 16, 4, 64, false, 0, 128, 0, "overlaps"},
        BadRows{"NegativeThreads", 16, 2, 64, false, kOwnBuffer, 64, -1, "thread count"}),
    [](const ::testing::TestParamInfo<BadRows>& param) { return param.param.name; });

TEST(PixelRowsCounting, RefusesBadDescriptionsAndCountsEmptyRowsAsZero) {
  std::vector<std::uint8_t> buffer(64, 0);
  std::uint64_t count = 7;
  EXPECT_FALSE(skinmark::countSkin({buffer.data(), 3, 2, 1, PixelLayout::rgb}, count, 0).ok());
  EXPECT_EQ(count, 7u);
  EXPECT_TRUE(skinmark::countSkin({nullptr, 0, 0, 5, PixelLayout::xrgb}, count, 0).ok());
  EXPECT_EQ(count, 0u);
}

TEST_F(KernelTest, PreallocatedDestinationIsReused) {
  const cv::Mat src = allColours().src(cv::Rect(0, 3000, 640, 480)).clone();
  cv::Mat dst(src.size(), CV_8UC3);
  const std::uint8_t* data = dst.data;
  ASSERT_TRUE(skinmark::markNonSkin(src, dst).ok());
  EXPECT_EQ(dst.data, data);
  EXPECT_TRUE(sameBytes(dst, skinmark::test::referenceMarked(src)));
}

// A destination sharing part of the source's memory (shifted by one pixel)
// must still receive the marking of the original source.
TEST_F(KernelTest, PartlyOverlappingDestinationGetsTheOriginalMarking) {
  cv::Mat buffer = allColours().src(cv::Rect(0, 3000, 300, 40)).clone();
  const cv::Mat src = buffer(cv::Rect(0, 0, 299, 40));
  const cv::Mat expected = skinmark::test::referenceMarked(src);
  const std::uint64_t skin = skinmark::reference::countSkin(src);
  const cv::Mat original = buffer.clone();
  cv::Mat dst = buffer(cv::Rect(1, 0, 299, 40));
  ASSERT_TRUE(skinmark::markNonSkin(src, dst).ok());
  EXPECT_TRUE(sameBytes(dst, expected));

  // Counting on the way, the count is of the original source's pixels.
  original.copyTo(buffer);
  std::uint64_t count = 0;
  ASSERT_TRUE(skinmark::markNonSkin(src, dst, 2, count).ok());
  EXPECT_TRUE(sameBytes(dst, expected));
  EXPECT_EQ(count, skin);
}

TEST_F(KernelTest, EmptyPicturesGiveEmptyResults) {
  for (const cv::Size size : {cv::Size(0, 0), cv::Size(0, 5), cv::Size(5, 0)}) {
    const cv::Mat src(size, CV_8UC3);
    cv::Mat marked;
    cv::Mat mask;
    std::uint64_t count = 99;
    EXPECT_TRUE(skinmark::markNonSkin(src, marked).ok());
    EXPECT_TRUE(marked.empty());
    EXPECT_TRUE(skinmark::skinMask(src, mask).ok());
    EXPECT_TRUE(mask.empty());
    EXPECT_TRUE(skinmark::countSkin(src, count).ok());
    EXPECT_EQ(count, 0u);
  }
}

struct WrongType {
  int type;
  const char* name;
};

class WrongTypes : public ::testing::TestWithParam<WrongType> {};

// Anything but 8-bit BGR is refused with a reason, and nothing is written.
TEST_P(WrongTypes, AreRefusedAndLeaveTheDestinationAlone) {
  const cv::Mat src(4, 6, GetParam().type, cv::Scalar::all(1));
  cv::Mat dst(4, 6, CV_8UC3, cv::Scalar(1, 2, 3));
  const cv::Mat dstBefore = dst.clone();
  const std::uint8_t* data = dst.data;
  const skinmark::Status marked = skinmark::markNonSkin(src, dst);
  EXPECT_FALSE(marked.ok());
  EXPECT_EQ(marked.reason(),
            std::string("expected an 8-bit, 3-channel (BGR) picture, got type ") + GetParam().name);
  EXPECT_EQ(dst.data, data);
  EXPECT_TRUE(sameBytes(dst, dstBefore));

  cv::Mat mask(4, 6, CV_8UC1, cv::Scalar(5));
  const cv::Mat maskBefore = mask.clone();
  EXPECT_FALSE(skinmark::skinMask(src, mask).ok());
  EXPECT_TRUE(sameBytes(mask, maskBefore));

  std::uint64_t count = 42;
  EXPECT_FALSE(skinmark::countSkin(src, count).ok());
  EXPECT_EQ(count, 42u);
  // The forms that count on the way leave the count alone too.
  EXPECT_FALSE(skinmark::markNonSkin(src, dst, 1, count).ok());
  EXPECT_FALSE(skinmark::skinMask(src, mask, 1, count).ok());
  EXPECT_EQ(count, 42u);
  EXPECT_TRUE(sameBytes(dst, dstBefore));
  EXPECT_TRUE(sameBytes(mask, maskBefore));
}

INSTANTIATE_TEST_SUITE_P(Types, WrongTypes,
                         ::testing::Values(WrongType{CV_8UC1, "CV_8UC1"},
                                           WrongType{CV_16UC3, "CV_16UC3"},
                                           WrongType{CV_8UC4, "CV_8UC4"},
                                           WrongType{CV_32FC3, "CV_32FC3"}),
                         [](const ::testing::TestParamInfo<WrongType>& param) {
                           return std::string(param.param.name).substr(3);
                         });

// A rule that fails validation is refused by every pass with its reason,
// and nothing is written, counts included.
TEST_F(KernelTest, InvalidRulesAreRefusedAndWriteNothing) {
  const skinmark::Rule rules[] = {{{0, 360}, {51, 255}, {0, 255}},
                                  {{0, 33}, {200, 100}, {0, 255}},
                                  {{0, 33}, {51, 255}, {9, 8}}};
  const cv::Mat src = allColours().src(cv::Rect(0, 3000, 64, 4)).clone();
  const skinmark::test::LayoutPicture rows = inLayout(src, PixelLayout::rgbx);
  for (const skinmark::Rule& rule : rules) {
    const std::string reason = rule.validate().reason();
    ASSERT_FALSE(reason.empty());
    SCOPED_TRACE(reason);
    const auto refused = [&](const skinmark::Status& status) {
      return !status.ok() && status.reason() == reason;
    };
    cv::Mat dst(src.size(), CV_8UC3, cv::Scalar(1, 2, 3));
    cv::Mat mask(src.size(), CV_8UC1, cv::Scalar(5));
    const cv::Mat dstBefore = dst.clone();
    const cv::Mat maskBefore = mask.clone();
    std::uint64_t count = 42;
    EXPECT_TRUE(refused(skinmark::markNonSkin(src, dst, rule)));
    EXPECT_TRUE(refused(skinmark::markNonSkin(src, dst, 2, count, rule)));
    EXPECT_TRUE(refused(skinmark::skinMask(src, mask, rule)));
    EXPECT_TRUE(refused(skinmark::skinMask(src, mask, 2, count, rule)));
    EXPECT_TRUE(refused(skinmark::countSkin(src, count, rule)));
    EXPECT_TRUE(sameBytes(dst, dstBefore));
    EXPECT_TRUE(sameBytes(mask, maskBefore));
    cv::Mat inPlace = src.clone();
    EXPECT_TRUE(refused(skinmark::markNonSkin(inPlace, inPlace, 0, rule)));
    EXPECT_TRUE(sameBytes(inPlace, src));

    std::vector<std::uint8_t> out(rows.bytes.size(), 0x11);
    std::vector<std::uint8_t> maskRows(64 * 4, 0x22);
    EXPECT_TRUE(refused(skinmark::markNonSkin(rows.rows(), out.data(), rows.stride, 0, rule)));
    EXPECT_TRUE(
        refused(skinmark::markNonSkin(rows.rows(), out.data(), rows.stride, 0, count, rule)));
    EXPECT_TRUE(refused(skinmark::skinMask(rows.rows(), maskRows.data(), 64, 0, rule)));
    EXPECT_TRUE(refused(skinmark::skinMask(rows.rows(), maskRows.data(), 64, 0, count, rule)));
    EXPECT_TRUE(refused(skinmark::countSkin(rows.rows(), count, 0, rule)));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0x11; }));
    EXPECT_TRUE(
        std::all_of(maskRows.begin(), maskRows.end(), [](std::uint8_t b) { return b == 0x22; }));
    EXPECT_EQ(count, 42u);
  }
}

TEST_F(KernelTest, NegativeThreadCountIsRefused) {
  const cv::Mat src(2, 2, CV_8UC3, cv::Scalar::all(0));
  cv::Mat dst;
  EXPECT_FALSE(skinmark::markNonSkin(src, dst, -1).ok());
  EXPECT_TRUE(dst.empty());
}

TEST_F(KernelTest, VariantSwitchNamesAndRefusals) {
  const std::vector<std::string> names = skinmark::availableKernels();
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[0], "reference");
  EXPECT_EQ(names[1], "scalar");
  EXPECT_EQ(names[2], "simd");
  for (const std::string& name : names) {
    EXPECT_TRUE(skinmark::selectKernel(name).ok()) << name;
    EXPECT_EQ(skinmark::activeKernel(), name);
  }
  EXPECT_TRUE(skinmark::selectKernel("SCALAR").ok());
  EXPECT_EQ(skinmark::activeKernel(), "scalar");

  const skinmark::Status refused = skinmark::selectKernel("turbo");
  EXPECT_FALSE(refused.ok());
  std::string runs;
  for (const std::string& name : skinmark::availableKernels()) {
    runs += (runs.empty() ? "" : ", ") + name;
  }
  EXPECT_EQ(refused.reason(),
            "unknown or unsupported kernel \"turbo\" (this CPU runs: " + runs + ")");
  EXPECT_EQ(skinmark::activeKernel(), "scalar") << "a refused name changed the variant";
}

// "simd" runs the very row functions of the best target this CPU runs (the
// first simdRowKernels lists, which availableKernels names right after
// "simd"), or the scalar path's where there is none, for every layout.
TEST_F(KernelTest, SimdRunsTheBestTargetsKernels) {
  const std::vector<skinmark::SimdRowKernels> targets = skinmark::simdRowKernels();
  const std::vector<std::string> names = skinmark::availableKernels();
  const skinmark::RowKernels best =
      targets.empty() ? skinmark::scalarRowKernels() : targets.front().rows;
  if (!targets.empty()) {
    ASSERT_GT(names.size(), 3u);
    EXPECT_EQ(names[3], targets.front().name);
  }
  const skinmark::RowKernels* simd = skinmark::rowKernelsNamed("simd");
  ASSERT_NE(simd, nullptr);
  for (const PixelLayout layout : skinmark::kPixelLayouts) {
    SCOPED_TRACE(skinmark::pixelLayoutName(layout));
    EXPECT_EQ((*simd)[layout].mark, best[layout].mark);
    EXPECT_EQ((*simd)[layout].mask, best[layout].mask);
    EXPECT_EQ((*simd)[layout].count, best[layout].count);
    EXPECT_EQ(simd->forAnyRule(layout).mark, best.forAnyRule(layout).mark);
    EXPECT_EQ(simd->forAnyRule(layout).mask, best.forAnyRule(layout).mask);
    EXPECT_EQ(simd->forAnyRule(layout).count, best.forAnyRule(layout).count);
  }
}

// SKINMARK_KERNEL picks the start-up variant (the test suite runs once with
// it set to "reference"); unset, the best SIMD target runs.
TEST(KernelEnvironment, PicksTheStartVariant) {
  const char* wanted = std::getenv("SKINMARK_KERNEL");
  EXPECT_TRUE(skinmark::kernelEnvironmentStatus().ok())
      << skinmark::kernelEnvironmentStatus().reason();
  if (wanted == nullptr || *wanted == '\0') {
    EXPECT_EQ(gStartKernel, "simd");
  } else {
    std::string name = wanted;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(gStartKernel, name);
  }
}

#ifndef _WIN32
// The child-process support is POSIX; the Windows build checks the rest.

// A switch naming nothing this CPU runs must not leave the fast path
// running unnoticed: the reference runs and the start-up status says why. The
// test runs itself as the child, with the bad name set.
TEST(KernelEnvironment, UnknownNameFallsBackToReferenceAndSaysWhy) {
  if (std::getenv("SKINMARK_KERNEL_TEST_CHILD") != nullptr) {
    std::printf("active=%s\nreason=%s\n", gStartKernel.c_str(),
                skinmark::kernelEnvironmentStatus().reason().c_str());
    return;
  }
  skinmark::test::ProcessOptions options;
  options.env["SKINMARK_KERNEL"] = "avx9000";
  options.env["SKINMARK_KERNEL_TEST_CHILD"] = "1";
  skinmark::test::Process child(
      {"/proc/self/exe",
       "--gtest_filter=KernelEnvironment.UnknownNameFallsBackToReferenceAndSaysWhy"},
      options);
  const skinmark::test::ProcessResult result = child.wait(60);
  ASSERT_TRUE(result.exitedWith(0)) << result.err;
  EXPECT_NE(result.out.find("active=reference\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("reason=unknown or unsupported kernel \"avx9000\""), std::string::npos)
      << result.out;
}
#endif

}  // namespace
