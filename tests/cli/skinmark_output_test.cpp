// What skinmark writes: marked copies and masks equal to the reference rule
// in every lossless format, folders, JSON figures, and the command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "cli/skinmark_test_support.h"
#include "skinmark/kernels.h"

namespace skinmark::test {
namespace {

namespace fs = std::filesystem;

// Runs the real program on pictures written into a working folder and checks what comes back:
// output files, JSON lines, error text and exit status. The expected pixels and counts come from
// the reference functions, applied to the same picture the program was given, and outputs are
// compared byte for byte, so these checks use lossless formats. Most tests go the same way: write
// inputs below work_, call run(), check the status, then read the outputs. Two suites take their
// cases from tables, one per output format and one per usage error.
struct FormatCase {
  const char* format;
  bool mask;
};

// Joins the fixture to a parameter, so a test has both the working folder helpers and its
// FormatCase from GetParam().
class SkinmarkFormat : public SkinmarkTest, public ::testing::WithParamInterface<FormatCase> {};

// Inputs of several formats and kinds (grey, paletted, 16-bit), each output
// compared byte for byte with the reference applied to cv::imread's reading.
TEST_P(SkinmarkFormat, WritesTheReferenceResultForEveryInput) {
  const FormatCase& c = GetParam();
  // All five outputs go to one folder with one extension, so the stems have to differ: a second
  // input with the same stem would be refused as having the same output.
  const std::vector<fs::path> inputs = {
      SKINMARK_SAMPLE_IMAGE, testData("camera.png"), testData("palette_color.png"),
      testData("chessboard_GRAY_U16.tif"), writePicture("odd.ppm", variedPicture(37, 11, 3))};
  std::vector<std::string> args = {"--format", c.format, "-o", "out"};
  if (c.mask) args.push_back("--mask");
  for (const fs::path& input : inputs) args.push_back(input.string());
  const ProcessResult result = run(args);
  ASSERT_TRUE(result.exitedWith(0)) << result.exitCode << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  for (const fs::path& input : inputs) {
    // The output takes the input's stem and the format as its extension: odd.ppm with "webp" is
    // looked for at out/odd.webp.
    const fs::path output = work_ / "out" / input.stem().concat(std::string(".") + c.format);
    // IMREAD_COLOR brings grey, paletted and 16-bit files to three 8-bit channels, which is the
    // form the reference rule is applied to here.
    const cv::Mat source = cv::imread(input.string(), cv::IMREAD_COLOR);
    // Read unchanged, because a colour reading would widen a one-channel mask to three channels
    // and hide how it was stored.
    cv::Mat written = cv::imread(output.string(), cv::IMREAD_UNCHANGED);
    // The format is a char pointer, so it is made a string first; comparing the pointers would
    // compare addresses, not text.
    if (c.mask && std::string(c.format) == "webp") {
      // WebP has no single-channel form: the mask is stored as equal grey
      // channels.
      ASSERT_EQ(written.type(), CV_8UC3) << output;
      std::vector<cv::Mat> channels;
      cv::split(written, channels);
      // Once all three channels are known to be equal, the first can stand for the whole mask in
      // the comparison below.
      EXPECT_TRUE(sameBytes(channels[0], channels[1]) && sameBytes(channels[0], channels[2]));
      written = channels[0];
    }
    EXPECT_TRUE(sameBytes(written, c.mask ? referenceMask(source) : referenceMarked(source)))
        << output;
  }
}

INSTANTIATE_TEST_SUITE_P(Lossless, SkinmarkFormat,
                         ::testing::Values(FormatCase{"png", false}, FormatCase{"bmp", false},
                                           FormatCase{"tiff", false}, FormatCase{"webp", false},
                                           FormatCase{"png", true}, FormatCase{"bmp", true},
                                           FormatCase{"tiff", true}, FormatCase{"webp", true}),
                         [](const auto& param) {
                           // Each format occurs twice, so the suffix is needed to keep the test
                           // names unique: "png" gives png and pngMask.
                           return std::string(param.param.format) +
                                  (param.param.mask ? "Mask" : "");
                         });

class SkinmarkWebpEffort : public SkinmarkTest, public ::testing::WithParamInterface<int> {};

// Lossless at every effort: the output reads back as the reference result.
TEST_P(SkinmarkWebpEffort, StaysLossless) {
  const std::string effort = std::to_string(GetParam());
  const ProcessResult result =
      run({"--format", "webp", "--webp-effort", effort, "-o", "out", SKINMARK_SAMPLE_IMAGE});
  ASSERT_TRUE(result.exitedWith(0)) << result.exitCode << result.err;
  EXPECT_EQ(result.err, "");
  const cv::Mat source = cv::imread(SKINMARK_SAMPLE_IMAGE, cv::IMREAD_COLOR);
  EXPECT_TRUE(sameBytes(cv::imread((work_ / "out/nyuryoku1.webp").string(), cv::IMREAD_UNCHANGED),
                        referenceMarked(source)));
}

INSTANTIATE_TEST_SUITE_P(Levels, SkinmarkWebpEffort, ::testing::Range(0, 10));

// The effort is the encoder's: the fastest level writes a larger file than
// the slowest on a picture with detail to find.
TEST_F(SkinmarkTest, WebpEffortTradesSizeForTime) {
  writePicture("detail.png", variedPicture(160, 120, 3));
  std::uintmax_t sizes[2] = {};
  for (const int effort : {0, 9}) {
    const std::string folder = "out" + std::to_string(effort);
    const ProcessResult result = run(
        {"--format", "webp", "--webp-effort", std::to_string(effort), "-o", folder, "detail.png"});
    ASSERT_TRUE(result.exitedWith(0)) << result.exitCode << result.err;
    sizes[effort == 0 ? 0 : 1] = fs::file_size(work_ / folder / "detail.webp");
  }
  EXPECT_GT(sizes[0], sizes[1]);
}

// Every 24-bit colour once: the marked copy, the mask and the count.
TEST_F(SkinmarkTest, AllColoursPictureMatchesTheReference) {
  const cv::Mat colours = allColoursImage();
  writePicture("all.png", colours);
  // Both runs name their output all.png, so each has a folder of its own; in a shared one the
  // second would be refused because the output exists.
  const ProcessResult marked = run({"--json", "-o", "marked", "all.png"});
  ASSERT_TRUE(marked.exitedWith(0)) << marked.err;
  const ProcessResult masked = run({"--mask", "-o", "masked", "all.png"});
  ASSERT_TRUE(masked.exitedWith(0)) << masked.err;

  EXPECT_TRUE(sameBytes(cv::imread((work_ / "marked/all.png").string(), cv::IMREAD_UNCHANGED),
                        referenceMarked(colours)));
  const cv::Mat mask = referenceMask(colours);
  EXPECT_TRUE(
      sameBytes(cv::imread((work_ / "masked/all.png").string(), cv::IMREAD_UNCHANGED), mask));
  const auto lines = jsonLines(marked.out);
  ASSERT_EQ(lines.size(), 1u);
  // A mask pixel is non-zero where the rule finds skin, so counting those gives the expected
  // figure without a second reference.
  EXPECT_EQ(lines[0]["skin_pixels"].get<long long>(), cv::countNonZero(mask));
  // The picture holds 256 x 256 x 256 = 16777216 pixels, one for each colour, and the ratio is
  // taken over that total.
  EXPECT_DOUBLE_EQ(lines[0]["skin_ratio"].get<double>(), cv::countNonZero(mask) / 16777216.0);
}

// A nested folder: -r keeps each file's path inside the folder, without -r
// only the top level is done; --json names each input as the folder argument
// joined with its path and gives the reference figures, in input order.
TEST_F(SkinmarkTest, FolderKeepsRelativePathsAndJsonGivesTheReferenceFigures) {
  // Listed out of sorted order on purpose of the check below: `order` maps each JSON line back to
  // its index here.
  const std::vector<std::string> names = {"b.png", "a.bmp", "sub/c.ppm", "sub/deeper/d.tif"};
  std::vector<cv::Mat> pictures;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The width grows with the index, 40 for b.png up to 43 for d.tif, so figures reported on the
    // wrong line show up as a wrong width.
    pictures.push_back(variedPicture(40 + static_cast<int>(i), 30, static_cast<int>(i)));
    writePicture("photos/" + names[i], pictures.back());
  }
  writeFile(work_ / "photos/notes.txt", "not a picture, skipped by extension");

  const ProcessResult flat = run({"-o", "flat", "photos"});
  ASSERT_TRUE(flat.exitedWith(0)) << flat.err;
  EXPECT_EQ(filesBelow(work_ / "flat"), (std::set<std::string>{"a.png", "b.png"}));

  // Three jobs may finish in any order, yet the lines must come in input order. The trailing slash
  // must not be doubled in the reported names, which are expected as "photos/" and the path.
  const ProcessResult deep = run({"-r", "-j", "3", "--json", "-o", "deep", "photos/"});
  ASSERT_TRUE(deep.exitedWith(0)) << deep.err;
  EXPECT_EQ(filesBelow(work_ / "deep"),
            (std::set<std::string>{"a.png", "b.png", "sub/c.png", "sub/deeper/d.png"}));
  const auto lines = jsonLines(deep.out);
  // Sorted by name at each level: a.bmp, b.png, sub/c.ppm, sub/deeper/d.tif.
  const std::vector<std::size_t> order = {1, 0, 2, 3};
  // Has to stop the test on a mismatch, since the loop below indexes `lines` up to the size of
  // `order`.
  ASSERT_EQ(lines.size(), order.size()) << deep.out;
  for (std::size_t k = 0; k < order.size(); ++k) {
    // For k = 0 this is 1, so the first line is checked against a.bmp, the picture 41 pixels wide.
    const std::size_t i = order[k];
    const nlohmann::json& line = lines[k];
    const cv::Mat& picture = pictures[i];
    EXPECT_EQ(line["input"], "photos/" + names[i]);
    EXPECT_EQ(line["width"], picture.cols);
    EXPECT_EQ(line["height"], picture.rows);
    EXPECT_EQ(line["skin_pixels"].get<std::uint64_t>(), referenceSkinCount(picture));
    EXPECT_DOUBLE_EQ(
        line["skin_ratio"].get<double>(),
        static_cast<double>(referenceSkinCount(picture)) / static_cast<double>(picture.total()));
    // The reported output path is relative to the folder the program ran in, so it is joined to
    // work_ before reading.
    const fs::path output = work_ / line["output"].get<std::string>();
    EXPECT_TRUE(
        sameBytes(cv::imread(output.string(), cv::IMREAD_UNCHANGED), referenceMarked(picture)))
        << output;
  }
}

// The default output folder inside the walked folder: a second run does
// not take the first run's outputs for inputs.
TEST_F(SkinmarkTest, OutputFolderInsideAWalkedFolderIsSkipped) {
  writePicture("a.png", variedPicture(12, 12, 1));
  for (int pass = 0; pass < 2; ++pass) {
    // --force is needed for the second pass, which writes the same output again and would
    // otherwise fail because it exists.
    const ProcessResult result = run({"-r", "--force", "."});
    ASSERT_TRUE(result.exitedWith(0)) << pass << result.err;
  }
  // Had the second pass walked its own output folder, a further file would stand below
  // skinmark-out beside a.png and the sets would differ.
  EXPECT_EQ(filesBelow(work_ / "skinmark-out"), (std::set<std::string>{"a.png"}));
}

// Names with spaces, bytes that are not UTF-8 and a leading '-' (after --).
TEST_F(SkinmarkTest, OddNamesWork) {
  const cv::Mat picture = variedPicture(20, 10, 7);
  const std::vector<std::string> names = {"with space.png", "caf\xe9.png", "-dash.png"};
  std::vector<std::string> args = {"--json", "-o", "out with space", "--"};
  for (const std::string& name : names) {
    writePicture(name, picture);
    args.push_back(name);
  }
  const ProcessResult result = run(args);
  ASSERT_TRUE(result.exitedWith(0)) << result.err;
  for (const std::string& name : names) {
    // The file is looked up by its raw name, so the byte that is not UTF-8 has to survive in the
    // output's name; only the JSON text replaces it. The -1 is IMREAD_UNCHANGED.
    EXPECT_TRUE(sameBytes(cv::imread((work_ / "out with space" / name).string(), -1),
                          referenceMarked(picture)))
        << name;
  }
  const auto lines = jsonLines(result.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1]["input"], "caf\xef\xbf\xbd.png");  // the bad byte as U+FFFD
  EXPECT_EQ(lines[2]["input"], "-dash.png");
}

// A link to a parent folder is not followed round and round.
TEST_F(SkinmarkTest, SymbolicLinkLoopIsWalkedOnce) {
  const cv::Mat picture = variedPicture(16, 16, 1);
  writePicture("tree/a.png", picture);
  writePicture("tree/sub/b.png", picture);
  // A relative link target is resolved from the folder holding the link, so ".." in tree/sub leads
  // back to tree. The next link reaches the same folder by its full path.
  fs::create_directory_symlink("..", work_ / "tree/sub/up");
  fs::create_directory_symlink(work_.path() / "tree", work_ / "tree/sub/again");
  const ProcessResult result = run({"-r", "-o", "out", "tree"}, 60);
  ASSERT_TRUE(result.exitedWith(0)) << result.err;
  // Each picture appears once under its real path; a followed link would add names such as
  // sub/up/a.png.
  EXPECT_EQ(filesBelow(work_ / "out"), (std::set<std::string>{"a.png", "sub/b.png"}));
}

// One picture below the limit and one above it in the same run: the refusal sets the status to 1
// but does not keep small.png from being written.
TEST_F(SkinmarkTest, MaxPixelsRefusesLargerPicturesBeforeDecoding) {
  writePicture("small.png", variedPicture(50, 40, 1));    // 2000 pixels
  writePicture("large.png", variedPicture(100, 100, 2));  // 10000 pixels
  const ProcessResult result =
      run({"--json", "--max-pixels", "5000", "-o", "out", "small.png", "large.png"});
  EXPECT_TRUE(result.exitedWith(1)) << result.exitCode << result.err;
  EXPECT_EQ(result.err,
            "skinmark: error: large.png: the picture declares 100 x 100 pixels, more than the "
            "limit of 5000\n");
  EXPECT_EQ(filesBelow(work_ / "out"), (std::set<std::string>{"small.png"}));
  // A failed input still has its JSON line, with the reason.
  const auto lines = jsonLines(result.out);
  // Both inputs need a line, in the order given, before the second can be read as that of
  // large.png.
  ASSERT_EQ(lines.size(), 2u) << result.out;
  EXPECT_EQ(lines[1]["input"], "large.png");
  EXPECT_EQ(lines[1]["output"], "out/large.png");
  // The JSON reason is the bare message: with the program's prefix, the input's name and a newline
  // added, it must equal standard error exactly.
  EXPECT_EQ("skinmark: error: large.png: " + lines[1]["error"].get<std::string>() + "\n",
            result.err);
  EXPECT_FALSE(lines[1].contains("skin_pixels"));
}

// The width of 67 is no multiple of 8, 16 or 32, so a loop taking that many pixels at a time has
// some left over at the end of a row.
TEST_F(SkinmarkTest, KernelChoiceGivesTheSameResult) {
  const cv::Mat picture = variedPicture(67, 9, 4);
  writePicture("in.png", picture);
  for (const char* kernel : {"reference", "scalar", "simd"}) {
    // A folder for each kernel, so that no run meets the output of the one before and is refused.
    const std::string out = std::string("out-") + kernel;
    const ProcessResult result = run({"--kernel", kernel, "-o", out, "in.png"});
    ASSERT_TRUE(result.exitedWith(0)) << kernel << result.err;
    EXPECT_TRUE(
        sameBytes(cv::imread((work_ / out / "in.png").string(), -1), referenceMarked(picture)))
        << kernel;
  }
}

TEST_F(SkinmarkTest, KernelFromTheEnvironmentThatCannotRunIsAUsageError) {
  writePicture("in.png", variedPicture(8, 8, 0));
  ProcessOptions o = options();
  // Set in a local copy of the options, so the variable reaches this one process; runProcess then
  // needs the program's path as the first argument.
  o.env["SKINMARK_KERNEL"] = "no-such-kernel";
  const ProcessResult result = runProcess({SKINMARK_PATH, "in.png"}, o);
  EXPECT_TRUE(result.exitedWith(2)) << result.exitCode << result.err;
  // The variants named are this CPU's, from the library the program uses.
  std::string runs;
  // Joins the names as the message does, with a comma and a space between them and none before the
  // first.
  for (const std::string& name : availableKernels()) runs += (runs.empty() ? "" : ", ") + name;
  EXPECT_EQ(result.err,
            "skinmark: error: SKINMARK_KERNEL: unknown or unsupported kernel \"no-such-kernel\" "
            "(this CPU runs: " +
                runs + ")\n");
  // No -o is given, so the default folder is the one that would have been made had the run gone
  // on.
  EXPECT_FALSE(fs::exists(work_ / "skinmark-out"));
}

TEST_F(SkinmarkTest, HelpAndVersion) {
  const ProcessResult help = run({"--help"});
  ASSERT_TRUE(help.exitedWith(0));
  EXPECT_EQ(help.err, "");
  for (const char* text : {"Usage: skinmark", "--output", "--format", "--mask", "--json", "--jobs",
                           "--recursive", "--force", "--quiet", "--max-pixels", "--kernel",
                           "--video-codec", "skinmark-out", "lossy"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  // The option column holds names, value and default only: no repeat mark
  // after a value name that already says it repeats, and the exclusions on
  // a line of the description of their own.
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.find("... ..."), std::string::npos) << line;
    EXPECT_EQ(line.find("Excludes"), std::string::npos) << line;
    const std::size_t notWith = line.find("Not with ");
    if (notWith != std::string::npos) {
      EXPECT_EQ(line.find_first_not_of(' '), notWith) << line;
    }
  }
  EXPECT_NE(help.out.find("\n  --stdout   "), std::string::npos) << help.out;
  const ProcessResult version = run({"--version"});
  ASSERT_TRUE(version.exitedWith(0));
  EXPECT_EQ(version.out.rfind("skinmark ", 0), 0u) << version.out;
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  // An owned string rather than a char pointer, because the UnknownKernel case builds its text at
  // run time from kernelChoices().
  std::string error;  // the first line, after the prefix; a hint follows
};

class SkinmarkUsage : public SkinmarkTest, public ::testing::WithParamInterface<UsageCase> {};

// in.png exists and is valid, so the arguments alone cause the error. No case names an output
// folder, which makes the absence of skinmark-out the sign that no work was begun.
TEST_P(SkinmarkUsage, ExitsTwoWithAHintAndDoesNothing) {
  writePicture("in.png", variedPicture(8, 8, 0));
  const ProcessResult result = run(GetParam().args);
  EXPECT_TRUE(result.exitedWith(2)) << result.exitCode << result.err;
  EXPECT_EQ(result.err,
            "skinmark: error: " + GetParam().error + "\nRun 'skinmark --help' for the options.\n");
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(fs::exists(work_ / "skinmark-out"));
}

// The kernel names offered are this CPU's.
std::string kernelChoices() {
  std::string names;
  // Joined by a bare comma, unlike the environment variable's message: two names a and b give
  // {a,b}.
  for (const std::string& name : availableKernels()) names += (names.empty() ? "" : ",") + name;
  return "{" + names + "}";
}

INSTANTIATE_TEST_SUITE_P(
    Errors, SkinmarkUsage,
    ::testing::Values(
        UsageCase{"NoInput", {}, "INPUT is required"},
        UsageCase{"UnknownOption",
                  {"--bogus", "in.png"},
                  "unknown option --bogus; an input whose name starts with '-' goes after --, "
                  "as in: skinmark -- --bogus"},
        UsageCase{"BadFormat",
                  {"--format", "gif", "in.png"},
                  "--format: gif not in {png,bmp,tiff,webp,jpg}"},
        UsageCase{
            "NegativeJobs", {"-j", "-1", "in.png"}, "--jobs: Value -1 not in range 0 to 1024"},
        UsageCase{"WebpEffortAboveRange",
                  {"--webp-effort", "10", "in.png"},
                  "--webp-effort: Value 10 not in range 0 to 9"},
        UsageCase{"DashNameBeforeEndOfOptions",
                  {"-in.png"},
                  "unknown option -in.png; an input whose name starts with '-' goes after --, "
                  "as in: skinmark -- -in.png"},
        UsageCase{"UnknownKernel",
                  {"--kernel", "fastest", "in.png"},
                  "--kernel: fastest not in " + kernelChoices()}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace skinmark::test
