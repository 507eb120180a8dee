// skinmark self-test: every variant this machine runs, checked against the
// reference on all colours, one line each, and the digest of the reference
// mask, which sha256sum of the oracle's own mask must give.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/skinmark_test_support.h"
#include "oracle/reference_oracle.h"
#include "skinmark/kernels.h"
#include "support/fixtures.h"

namespace skinmark::test {
namespace {

// With the default rule and with a rule of the rule options.
TEST_F(SkinmarkTest, SelfTestChecksEveryVariantAndGivesTheReferenceMaskDigest) {
  struct Case {
    std::vector<std::string> args;
    Rule rule;
  };
  for (const Case& c :
       {Case{{"self-test"}, Rule{}}, Case{{"self-test", "--hue", "340:20", "--value", "10:250"},
                                          Rule{{340, 20}, {51, 255}, {10, 250}}}}) {
    SCOPED_TRACE(c.args.size() == 1 ? "default rule" : "hue 340:20, value 10:250");
    const ProcessResult result = run(c.args, 300);
    ASSERT_TRUE(result.exitedWith(0)) << result.out << result.err;
    EXPECT_EQ(result.err, "");

    std::vector<std::string> lines;
    std::istringstream out(result.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    const std::vector<std::string> variants = availableKernels();
    ASSERT_EQ(lines.size(), variants.size() + 1) << result.out;
    for (std::size_t i = 0; i < variants.size(); ++i) {
      std::istringstream words(lines[i]);
      std::string name, verdict;
      double oneThread = 0;
      std::string unit;
      words >> name >> verdict >> oneThread >> unit;
      EXPECT_EQ(name, variants[i]) << lines[i];
      EXPECT_EQ(verdict, "ok") << lines[i];
      EXPECT_GT(oneThread, 0) << lines[i];
      EXPECT_EQ(unit, "MP/s") << lines[i];
      EXPECT_NE(lines[i].find(" threads"), std::string::npos) << lines[i];
    }

    // The oracle's mask of the all-colours picture, whose pixels run through
    // the colours in the order the self-test states, hashed by coreutils.
    const cv::Mat mask = referenceMask(allColoursImage(), c.rule);
    ASSERT_TRUE(mask.isContinuous());
    writeFile(work_ / "mask", std::string(reinterpret_cast<const char*>(mask.data), mask.total()));
    Process sha({"sha256sum", (work_ / "mask").string()});
    const ProcessResult digest = sha.wait(60);
    ASSERT_TRUE(digest.exitedWith(0)) << digest.err;
    EXPECT_EQ(lines.back(), "reference mask sha256 " + digest.out.substr(0, 64));
  }
}

TEST_F(SkinmarkTest, SelfTestRefusesABadRule) {
  const ProcessResult result = run({"self-test", "--saturation", "200:100"});
  EXPECT_TRUE(result.exitedWith(2)) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("saturation"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace skinmark::test
