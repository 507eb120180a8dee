// The run-only deflate encoder against zlib's inflate: every stream inflates
// to its input, within the bound, whatever the runs, block edges and symbol
// counts; streams that are not final can be followed by another.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "png_writer_check.h"

namespace {

using skinmark::fuzz::Bytes;
using skinmark::fuzz::inflateRaw;

// One call's output for each part, the last final, one after another.
Bytes deflateParts(const std::vector<Bytes>& parts) {
  Bytes out;
  EXPECT_TRUE(skinmark::fuzz::deflateJoined(parts, out)) << "written past deflateRunsBound";
  return out;
}

Bytes repeated(std::size_t n, unsigned char value) { return Bytes(n, value); }

Bytes noise(std::size_t n, unsigned seed, int values = 256) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> byte(0, values - 1);
  Bytes out(n);
  for (auto& b : out) b = static_cast<unsigned char>(byte(random));
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Counts in Fibonacci proportion: an unlimited Huffman code would give the
// rarest symbols far more than 15 bits.
Bytes fibonacciCounts() {
  Bytes out;
  std::uint64_t a = 1, b = 1;
  for (int symbol = 0; symbol < 25; ++symbol) {
    for (std::uint64_t i = 0; i < a; ++i) out.push_back(static_cast<unsigned char>(symbol * 7));
    const std::uint64_t next = a + b;
    a = b;
    b = next;
  }
  // Interleaved, so that no runs form.
  Bytes mixed(out.size());
  std::mt19937 random(7);
  std::vector<std::size_t> order(out.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), random);
  for (std::size_t i = 0; i < order.size(); ++i) mixed[i] = out[order[i]];
  return mixed;
}

struct DeflateCase {
  const char* name;
  std::function<std::vector<Bytes>()> parts;
};

class RunDeflate : public testing::TestWithParam<DeflateCase> {};

TEST_P(RunDeflate, InflatesToTheInput) {
  const std::vector<Bytes> parts = GetParam().parts();
  Bytes whole;
  for (const Bytes& p : parts) whole.insert(whole.end(), p.begin(), p.end());
  Bytes inflated;
  ASSERT_TRUE(inflateRaw(deflateParts(parts), inflated));
  EXPECT_EQ(inflated, whole);
}

const std::size_t kBlock = std::size_t{1} << 16;

// Bytes no code can shorten are stored: a few bytes over their size, not
// the ninth bit each that 257 coded symbols would cost.
TEST(RunDeflateSize, NoiseIsStoredNotGrown) {
  const Bytes data = noise(3 * kBlock + 11, 11);
  const Bytes stream = deflateParts({data});
  EXPECT_LE(stream.size(), data.size() + 64);
  Bytes inflated;
  ASSERT_TRUE(inflateRaw(stream, inflated));
  EXPECT_EQ(inflated, data);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunDeflate,
    testing::Values(
        DeflateCase{"Empty", [] { return std::vector<Bytes>{{}}; }},
        DeflateCase{"OneByte", [] { return std::vector<Bytes>{{42}}; }},
        DeflateCase{"TwoEqualBytes",
                    [] {
                      return std::vector<Bytes>{{9, 9}};
                    }},
        DeflateCase{"RunAtTheStart", [] { return std::vector<Bytes>{repeated(40, 0)}; }},
        // Runs of each length around the limits: the shortest coded run,
        // the longest, one past it, and the 8- and 16-byte steps.
        DeflateCase{"RunLengths",
                    [] {
                      Bytes out;
                      for (std::size_t n : {1, 2, 3, 4, 5, 8, 9, 15, 16, 17, 18, 19, 31, 257, 258,
                                            259, 260, 516, 1000}) {
                        out.push_back(1);
                        out.push_back(2);
                        const Bytes run = repeated(n, static_cast<unsigned char>(n));
                        out.insert(out.end(), run.begin(), run.end());
                      }
                      return std::vector<Bytes>{out};
                    }},
        DeflateCase{"RunAcrossBlocks",
                    [] {
                      return std::vector<Bytes>{
                          concat({noise(kBlock - 5, 1), repeated(kBlock + 300, 7), noise(10, 2)})};
                    }},
        DeflateCase{"RunEndingBlocks",
                    [] {
                      return std::vector<Bytes>{
                          concat({noise(kBlock - 2, 3), repeated(4, 0), noise(kBlock, 4)})};
                    }},
        DeflateCase{"Incompressible", [] { return std::vector<Bytes>{noise(3 * kBlock + 11, 5)}; }},
        DeflateCase{"FewValues", [] { return std::vector<Bytes>{noise(200000, 6, 3)}; }},
        DeflateCase{"OneValueBetweenRuns",
                    [] {
                      return std::vector<Bytes>{concat({{5}, repeated(3, 5), {6}, repeated(9, 6)})};
                    }},
        DeflateCase{"CodeLengthLimit", [] { return std::vector<Bytes>{fibonacciCounts()}; }},
        DeflateCase{"Bands",
                    [] {
                      return std::vector<Bytes>{
                          noise(1000, 8), repeated(5000, 3), {}, {1}, noise(kBlock + 1, 9)};
                    }},
        DeflateCase{"BandsEndingEmpty",
                    [] {
                      return std::vector<Bytes>{noise(100, 10), {}};
                    }}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
