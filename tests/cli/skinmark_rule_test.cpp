// Rules other than the default through the real program: the outputs and
// figures are the reference's for that rule, the JSON lines name it, and a
// bad rule is a usage error before anything runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "cli/skinmark_test_support.h"

namespace skinmark::test {
namespace {

namespace fs = std::filesystem;

struct RuleCase {
  const char* name;
  std::vector<std::string> options;
  const char* file;  // the rule file's text, written as rule.json, or nullptr
  Rule rule;         // what the run must judge by
};

// The rule as the JSON lines give it.
nlohmann::json ruleJson(const Rule& rule) {
  return {{"hue", {rule.hue.min, rule.hue.max}},
          {"saturation", {rule.saturation.min, rule.saturation.max}},
          {"value", {rule.value.min, rule.value.max}}};
}

class SkinmarkRule : public SkinmarkTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(SkinmarkRule, PicturesAndMasksAreTheReferencesForTheRule) {
  const RuleCase& c = GetParam();
  if (c.file != nullptr) writeFile(work_ / "rule.json", c.file);
  // Random colours, so that each bound of the rule is met on both sides.
  cv::Mat colours(256, 256, CV_8UC3);
  cv::RNG random(19);
  random.fill(colours, cv::RNG::UNIFORM, 0, 256);
  writePicture("all.png", colours);
  const cv::Mat source = cv::imread((work_ / "all.png").string(), cv::IMREAD_COLOR);
  for (const bool mask : {false, true}) {
    SCOPED_TRACE(mask ? "mask" : "marked");
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--json", "--force", "-o", "out", "all.png"});
    if (mask) args.push_back("--mask");
    const ProcessResult result = run(args);
    ASSERT_TRUE(result.exitedWith(0)) << result.exitCode << result.err;
    const cv::Mat written = cv::imread((work_ / "out/all.png").string(), cv::IMREAD_UNCHANGED);
    EXPECT_TRUE(
        sameBytes(written, mask ? referenceMask(source, c.rule) : referenceMarked(source, c.rule)));
    const nlohmann::json line = nlohmann::json::parse(result.out);
    EXPECT_EQ(line["rule"], ruleJson(c.rule));
    EXPECT_EQ(line["skin_pixels"].get<std::uint64_t>(),
              static_cast<std::uint64_t>(cv::countNonZero(referenceMask(source, c.rule))));
  }
}

Rule ruleOf(RuleRange hue, RuleRange saturation, RuleRange value) {
  return Rule{hue, saturation, value};
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SkinmarkRule,
    ::testing::Values(RuleCase{"Default", {}, nullptr, Rule{}},
                      RuleCase{"Options",
                               {"--hue", "340:20", "--saturation", "0:200", "--value", "30:220"},
                               nullptr,
                               ruleOf({340, 20}, {0, 200}, {30, 220})},
                      // A range left out of the file is the default's; an option beside
                      // the file overrides it, whatever their order.
                      RuleCase{"FileWithOverride",
                               {"--value", "100:255", "--rule", "rule.json"},
                               R"({"hue": [10, 50], "value": [0, 10]})",
                               ruleOf({10, 50}, {51, 255}, {100, 255})}),
    [](const ::testing::TestParamInfo<RuleCase>& named) { return std::string(named.param.name); });

TEST_F(SkinmarkTest, VideoFramesAreTheReferencesForTheRule) {
  const Rule rule = ruleOf({300, 60}, {20, 240}, {10, 250});
  writeClip(work_ / "clip.mkv", 64, 48, 6);
  const std::vector<cv::Mat> decoded = readClip(work_ / "clip.mkv");
  for (const bool mask : {false, true}) {
    SCOPED_TRACE(mask ? "mask" : "marked");
    std::vector<std::string> args = {"--hue",   "300:60", "--saturation", "20:240",
                                     "--value", "10:250", "--json",       "--force",
                                     "-o",      "out",    "clip.mkv"};
    if (mask) args.push_back("--mask");
    const ProcessResult result = run(args);
    ASSERT_TRUE(result.exitedWith(0)) << result.exitCode << result.err;
    const std::vector<cv::Mat> marked = readClip(work_ / "out/clip.mkv");
    ASSERT_EQ(marked.size(), decoded.size());
    std::uint64_t skin = 0;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
      skin += static_cast<std::uint64_t>(cv::countNonZero(referenceMask(decoded[i], rule)));
      if (mask) {
        cv::Mat grey;
        cv::extractChannel(marked[i], grey, 0);
        EXPECT_TRUE(sameBytes(grey, referenceMask(decoded[i], rule))) << "frame " << i;
      } else {
        EXPECT_TRUE(sameBytes(marked[i], referenceMarked(decoded[i], rule))) << "frame " << i;
      }
    }
    const nlohmann::json line = nlohmann::json::parse(result.out);
    EXPECT_EQ(line["rule"], ruleJson(rule));
    EXPECT_EQ(line["skin_pixels"].get<std::uint64_t>(), skin);
  }
}

struct BadRule {
  const char* name;
  std::vector<std::string> options;
  std::string file;   // rule.json's bytes, when not empty
  const char* error;  // what stderr's first line says
};

class SkinmarkBadRule : public SkinmarkTest, public ::testing::WithParamInterface<BadRule> {};

TEST_P(SkinmarkBadRule, IsAUsageErrorNamingTheFieldAndNothingRuns) {
  const BadRule& c = GetParam();
  if (!c.file.empty()) writeFile(work_ / "rule.json", c.file);
  writePicture("in.png", variedPicture(8, 8, 1));
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"-o", "out", "in.png"});
  const ProcessResult result = run(args);
  EXPECT_TRUE(result.exitedWith(2)) << result.exitCode << result.err;
  EXPECT_EQ(result.err.substr(0, result.err.find('\n')),
            std::string("skinmark: error: ") + c.error);
  EXPECT_FALSE(fs::exists(work_ / "out"));
}

const std::string kHugeRule = R"({"hue": [0, 33])" + std::string(70 * 1024, ' ') + "}";

INSTANTIATE_TEST_SUITE_P(
    Inputs, SkinmarkBadRule,
    ::testing::Values(
        BadRule{"HueOutOfRange", {"--hue", "0:360"}, "", "--hue: hue 360 is outside 0..359"},
        BadRule{"SaturationReversed",
                {"--saturation", "200:100"},
                "",
                "--saturation: saturation 200:100: MIN is above MAX"},
        BadRule{"ValueReversed", {"--value", "9:8"}, "", "--value: value 9:8: MIN is above MAX"},
        BadRule{"NotARange",
                {"--value", "-1:5"},
                "",
                "--value: value -1:5 is not MIN:MAX (two whole numbers, as in 0:255)"},
        BadRule{"MissingFile",
                {"--rule", "none.json"},
                "",
                "--rule: none.json: No such file or directory"},
        BadRule{"Folder", {"--rule", "."}, "", "--rule: .: not a regular file"},
        BadRule{"UnknownKey",
                {"--rule", "rule.json"},
                R"({"hues": [0, 33]})",
                "--rule: rule.json: unknown key \"hues\" (a rule has hue, saturation and value)"},
        BadRule{"KeyTwice",
                {"--rule", "rule.json"},
                R"({"hue": [0, 33], "hue": [340, 20]})",
                "--rule: rule.json: \"hue\" is given twice"},
        BadRule{"StringEnd",
                {"--rule", "rule.json"},
                R"({"saturation": ["51", 255]})",
                "--rule: rule.json: saturation: \"51\" is not an integer"},
        BadRule{"FractionEnd",
                {"--rule", "rule.json"},
                R"({"value": [0, 25.5]})",
                "--rule: rule.json: value: 25.5 is not an integer"},
        BadRule{"NotAPair",
                {"--rule", "rule.json"},
                R"({"hue": [0]})",
                "--rule: rule.json: hue: [0] is not a range [MIN, MAX]"},
        BadRule{"FileOutOfRange",
                {"--rule", "rule.json"},
                R"({"hue": [0, 4294967296]})",
                "--rule: rule.json: hue 4294967296 is outside 0..359"},
        BadRule{"FileReversed",
                {"--rule", "rule.json"},
                R"({"value": [200, 100]})",
                "--rule: rule.json: value 200:100: MIN is above MAX"},
        BadRule{"NotAnObject",
                {"--rule", "rule.json"},
                "[0, 33]",
                "--rule: rule.json: a rule is a JSON object of hue, saturation, value"},
        BadRule{
            "BadJson", {"--rule", "rule.json"}, R"({"hue": [0, 33)", "--rule: rule.json: not JSON"},
        BadRule{"Huge",
                {"--rule", "rule.json"},
                kHugeRule,
                "--rule: rule.json: larger than 64 KiB; not a rule file"},
        BadRule{"Binary",
                {"--rule", "rule.json"},
                std::string("{\"hue\": [0, 33]}\0\1", 18),
                "--rule: rule.json: binary; not a rule file"},
        BadRule{"NotUtf8",
                {"--rule", "rule.json"},
                "{\"h\xe9\": [0, 33]}",
                "--rule: rule.json: not UTF-8 text"},
        // The file is judged even when options override every range of it.
        BadRule{"BadFileBesideOptions",
                {"--rule", "rule.json", "--hue", "0:1", "--saturation", "0:1", "--value", "0:1"},
                R"({"hue": [0, 400]})",
                "--rule: rule.json: hue 400 is outside 0..359"}),
    [](const ::testing::TestParamInfo<BadRule>& named) { return std::string(named.param.name); });

}  // namespace
}  // namespace skinmark::test
