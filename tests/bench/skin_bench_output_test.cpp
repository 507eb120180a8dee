// skin_bench keeps Google Benchmark's own output flags: JSON and CSV are the
// library's formats untouched, the console table gets the ratio summary, and
// --benchmark_out writes its own format beside either.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/process.h"

namespace {

using skinmark::test::ProcessResult;

// The search text runs from the heading over the newline into the first row, so it is found only
// when the MarkFast to Copy row stands directly below the heading with exactly this padding.
const char kRatios[] = "ratios of median real time at 1920/1080:\n  MarkFast         / Copy  ";

// Two cases, once each and briefly: enough for one ratio line.
ProcessResult runBench(std::vector<std::string> flags) {
  // The pattern is anchored at the front and ends with the slash after 1920, so Copy/1920/1080
  // matches while a longer name that merely contains Copy does not.
  std::vector<std::string> argv = {SKIN_BENCH_PATH, "--benchmark_filter=^(Copy|MarkFast)/1920/",
                                   "--benchmark_min_time=0.01"};
  // The caller's flags go after the fixed ones, so a test names just the output flags it is about.
  argv.insert(argv.end(), flags.begin(), flags.end());
  skinmark::test::ProcessOptions options;
  options.timeoutSeconds = 120;
  return skinmark::test::runProcess(argv, options);
}

std::vector<std::string> benchmarkNames(const nlohmann::json& report) {
  std::vector<std::string> names;
  // at() throws when the key is missing, which GoogleTest reports as a failure of the running
  // test.
  for (const nlohmann::json& run : report.at("benchmarks")) names.push_back(run.at("name"));
  return names;
}

// The comparison with these names is ordered: Copy has to be reported before MarkFast.
const std::vector<std::string> kNames = {"Copy/1920/1080", "MarkFast/1920/1080"};

TEST(SkinBenchOutput, ConsoleTableEndsWithTheRatios) {
  const ProcessResult result = runBench({"--benchmark_format=console"});
  ASSERT_TRUE(result.exitedWith(0)) << result.err;
  EXPECT_NE(result.out.find("Copy/1920/1080"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(kRatios), std::string::npos) << result.out;
}

TEST(SkinBenchOutput, JsonFormatPrintsOnlyTheLibrarysJson) {
  const ProcessResult result = runBench({"--benchmark_format=json"});
  ASSERT_TRUE(result.exitedWith(0)) << result.err;
  // With false as the last argument a syntax error gives a discarded value instead of an
  // exception. Text after the JSON is a syntax error too, so a ratio table printed behind it would
  // fail here.
  const nlohmann::json report = nlohmann::json::parse(result.out, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << result.out;
  EXPECT_EQ(benchmarkNames(report), kNames);
  EXPECT_TRUE(report.at("context").contains("date"));
}

TEST(SkinBenchOutput, CsvFormatPrintsOnlyTheLibrarysCsv) {
  const ProcessResult result = runBench({"--benchmark_format=csv"});
  ASSERT_TRUE(result.exitedWith(0)) << result.err;
  // rfind with position 0 can match at the start alone, which makes this a "starts with" test.
  EXPECT_EQ(result.out.rfind("name,iterations,real_time,cpu_time,", 0), 0u) << result.out;
  EXPECT_EQ(result.out.find("ratios"), std::string::npos) << result.out;
}

TEST(SkinBenchOutput, OutFileGetsItsOwnFormatBesideTheConsole) {
  skinmark::test::TempDir dir;
  const std::string file = (dir / "report.json").string();
  const ProcessResult result = runBench({"--benchmark_out=" + file, "--benchmark_out_format=json"});
  ASSERT_TRUE(result.exitedWith(0)) << result.err;
  EXPECT_NE(result.out.find(kRatios), std::string::npos) << result.out;
  const nlohmann::json report =
      nlohmann::json::parse(skinmark::test::readFile(file), nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << skinmark::test::readFile(file);
  EXPECT_EQ(benchmarkNames(report), kNames);
}

}  // namespace
