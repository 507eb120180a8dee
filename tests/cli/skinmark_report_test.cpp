// What skinmark says, and that what it reports reaches its reader: standard
// output lost to a full device or a closed descriptor, usage messages, and an
// output folder that cannot be used.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <opencv2/imgcodecs.hpp>

#include "cli/skinmark_test_support.h"

namespace skinmark::test {
namespace {

namespace fs = std::filesystem;

struct LostOutputCase {
  const char* name;
  const char* redirect;  // applied by a shell to skinmark's standard output
  std::vector<std::string> args;
  const char* reason;
};

class SkinmarkLostOutput : public SkinmarkTest,
                           public ::testing::WithParamInterface<LostOutputCase> {};

// The report is the product of a --json run: losing it is a failure, said on
// stderr, even though every picture was marked.
TEST_P(SkinmarkLostOutput, IsAnErrorNamingStandardOutput) {
  const LostOutputCase& c = GetParam();
  const cv::Mat picture = variedPicture(40, 30, 5);
  writePicture("in.png", picture);
  std::vector<std::string> argv = {"/bin/sh", "-c", std::string("exec \"$0\" \"$@\" ") + c.redirect,
                                   SKINMARK_PATH};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const ProcessResult result = runProcess(argv, options());
  EXPECT_TRUE(result.exitedWith(1)) << result.exitCode << result.err;
  EXPECT_EQ(result.err, std::string("skinmark: error: standard output: ") + c.reason + "\n");
  if (fs::exists(work_ / "out")) {
    // With stdout closed, no output file may take its descriptor and get the
    // JSON text mixed in.
    EXPECT_TRUE(
        sameBytes(cv::imread((work_ / "out/in.png").string(), -1), referenceMarked(picture)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SkinmarkLostOutput,
    ::testing::Values(
        LostOutputCase{"JsonToFullDevice",
                       ">/dev/full",
                       {"--json", "-o", "out", "in.png"},
                       "no space left on the device"},
        LostOutputCase{
            "JsonToClosedStdout", ">&-", {"--json", "-o", "out", "in.png"}, "it is closed"},
        LostOutputCase{"HelpToFullDevice", ">/dev/full", {"--help"}, "no space left on the device"},
        LostOutputCase{"VersionToClosedStdout", ">&-", {"--version"}, "it is closed"}),
    [](const auto& param) { return std::string(param.param.name); });

struct MessageCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // the whole first line on stderr
};

class SkinmarkUsageMessage : public SkinmarkTest,
                             public ::testing::WithParamInterface<MessageCase> {};

TEST_P(SkinmarkUsageMessage, SaysWhatWasWrongAndExitsTwo) {
  writePicture("in.png", variedPicture(8, 8, 0));
  writeFile(work_ / "afile", "not a folder");
  const ProcessResult result = run(GetParam().args);
  EXPECT_TRUE(result.exitedWith(2)) << result.exitCode << result.err;
  EXPECT_EQ(result.err.substr(0, result.err.find('\n')), GetParam().message) << result.err;
  EXPECT_FALSE(fs::exists(work_ / "skinmark-out"));
  EXPECT_FALSE(fs::exists(work_ / "afile/in.png"));
}

INSTANTIATE_TEST_SUITE_P(
    Messages, SkinmarkUsageMessage,
    ::testing::Values(
        MessageCase{"UnknownShortOption",
                    {"-d"},
                    "skinmark: error: unknown option -d; an input whose name starts with '-' goes "
                    "after --, as in: skinmark -- -d"},
        MessageCase{"DashName",
                    {"-dash.png"},
                    "skinmark: error: unknown option -dash.png; an input whose name starts with "
                    "'-' goes after --, as in: skinmark -- -dash.png"},
        MessageCase{"MistypedLongOption",
                    {"--fromat", "png", "in.png"},
                    "skinmark: error: unknown option --fromat (did you mean --format?)"},
        MessageCase{"StartOfALongOption",
                    {"--recur", "in.png"},
                    "skinmark: error: unknown option --recur (did you mean --recursive?)"},
        MessageCase{"ZeroMaxPixels",
                    {"--max-pixels", "0", "in.png"},
                    "skinmark: error: --max-pixels: 0 is not a whole number of pixels from 1 to "
                    "18446744073709551615"},
        MessageCase{"FractionalMaxPixels",
                    {"--max-pixels", "2.5", "in.png"},
                    "skinmark: error: --max-pixels: 2.5 is not a whole number of pixels from 1 to "
                    "18446744073709551615"},
        MessageCase{"MaxRegionsWithoutRegions",
                    {"--max-regions", "3", "in.png"},
                    "skinmark: error: --max-regions requires --regions"},
        MessageCase{"MinRegionAreaWithoutRegions",
                    {"--min-region-area", "3", "in.png"},
                    "skinmark: error: --min-region-area requires --regions or --cover"},
        MessageCase{"CoverMarginWithoutCover",
                    {"--cover-margin", "3", "in.png"},
                    "skinmark: error: --cover-margin requires --cover"},
        MessageCase{"CoverWithMask",
                    {"--mask", "--cover", "fill", "in.png"},
                    "skinmark: error: --mask excludes --cover"},
        MessageCase{"UnknownCoverMode",
                    {"--cover", "smudge", "in.png"},
                    "skinmark: error: --cover: smudge not in {blur,pixelate,fill}"},
        MessageCase{"ZeroCoverBlock",
                    {"--cover", "pixelate", "--cover-block", "0", "in.png"},
                    "skinmark: error: --cover-block: Value 0 not in range 1 to 2147483647"},
        MessageCase{"NegativeCoverMargin",
                    {"--cover", "blur", "--cover-margin", "-1", "in.png"},
                    "skinmark: error: --cover-margin: Value -1 not in range 0 to 2147483647"},
        MessageCase{"ShortHexColour",
                    {"--cover", "fill", "--cover-colour", "#fff", "in.png"},
                    "skinmark: error: --cover-colour: #fff is not a colour: give #rrggbb or "
                    "R,G,B (each 0 to 255)"},
        MessageCase{"ColourAbove255",
                    {"--cover", "fill", "--cover-colour", "0,256,0", "in.png"},
                    "skinmark: error: --cover-colour: 0,256,0 is not a colour: give #rrggbb or "
                    "R,G,B (each 0 to 255)"},
        MessageCase{"ColourWithFourParts",
                    {"--cover", "fill", "--cover-colour", "1,2,3,4", "in.png"},
                    "skinmark: error: --cover-colour: 1,2,3,4 is not a colour: give #rrggbb or "
                    "R,G,B (each 0 to 255)"},
        MessageCase{"ZeroMinRegionArea",
                    {"--regions", "--min-region-area", "0", "in.png"},
                    "skinmark: error: --min-region-area: Value 0 not in range 1 to 2147483647"},
        MessageCase{"NegativeMaxRegions",
                    {"--regions", "--max-regions", "-1", "in.png"},
                    "skinmark: error: --max-regions: Value -1 not in range 0 to 2147483647"},
        MessageCase{"OutputFolderIsAFile",
                    {"-o", "afile", "in.png"},
                    "skinmark: error: afile: not a folder, so it cannot be the output folder (-o)"},
        MessageCase{"OutputFolderUnderAFile",
                    {"-o", "in.png/sub", "in.png"},
                    "skinmark: error: in.png/sub: the output folder (-o) cannot be made: a part of "
                    "the path is not a folder"}),
    [](const auto& param) { return std::string(param.param.name); });

// Exponent forms are read exactly: 6e2 is 600 pixels, so 30 x 20 passes and
// 30 x 21 is refused.
TEST_F(SkinmarkTest, MaxPixelsTakesAnExponentForm) {
  writePicture("fits.png", variedPicture(30, 20, 1));
  writePicture("over.png", variedPicture(30, 21, 1));
  const ProcessResult result = run({"--max-pixels", "0.06e4", "-o", "out", "fits.png", "over.png"});
  EXPECT_TRUE(result.exitedWith(1)) << result.exitCode << result.err;
  EXPECT_EQ(result.err,
            "skinmark: error: over.png: the picture declares 30 x 21 pixels, more than the limit "
            "of 600\n");
  EXPECT_EQ(filesBelow(work_ / "out"), (std::set<std::string>{"fits.png"}));
}

struct ConditionCase {
  const char* name;
  std::function<void(const fs::path&)> make;  // puts the condition at the path
  const char* reason;
};

class SkinmarkCondition : public SkinmarkTest,
                          public ::testing::WithParamInterface<ConditionCase> {};

// A condition of the file itself reads the same for a picture and a video.
TEST_P(SkinmarkCondition, IsWordedTheSameForPicturesAndVideos) {
  const ConditionCase& c = GetParam();
  for (const char* name : {"in.png", "in.mp4"}) {
    SCOPED_TRACE(name);
    if (c.make) c.make(work_ / name);
    const ProcessResult result = run({"-o", "out", name});
    EXPECT_TRUE(result.exitedWith(1)) << result.exitCode << result.err;
    EXPECT_EQ(result.err, std::string("skinmark: error: ") + name + ": " + c.reason + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SkinmarkCondition,
    ::testing::Values(
        ConditionCase{"Missing", nullptr, "no such file or folder"},
        ConditionCase{"Empty", [](const fs::path& p) { writeFile(p, ""); }, "the file is empty"},
        ConditionCase{"Fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
                      "not a regular file (a FIFO)"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace skinmark::test
