// Batches as users run them again and again: resuming, the same file named
// twice, names that collide, and runs that find nothing.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "cli/skinmark_test_support.h"
#include "io/crafted_pictures.h"

namespace skinmark::test {
namespace {

namespace fs = std::filesystem;

// A second run over a grown folder: the existing output is kept byte for
// byte, the new pictures are done, and the run succeeds.
TEST_F(SkinmarkTest, SkipExistingLeavesOutputsAloneAndSucceeds) {
  const cv::Mat picture = variedPicture(20, 10, 3);
  writePicture("photos/a.png", picture);
  writePicture("photos/b.png", picture);
  fs::create_directories(work_ / "out");
  // The earlier output is deliberately not a picture. Had the program marked a.png again, these
  // bytes would be gone, so finding them unchanged proves that the file was left alone.
  writeFile(work_ / "out/a.png", "an earlier result");

  const ProcessResult result = run({"--skip-existing", "--json", "-o", "out", "photos"});
  EXPECT_TRUE(result.exitedWith(0)) << result.exitCode << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(readFile(work_ / "out/a.png"), "an earlier result");
  // The flag -1 is OpenCV's "unchanged" mode: the file is read with the channels it was stored
  // with, so a wrong channel count is not converted away before the comparison.
  EXPECT_TRUE(sameBytes(cv::imread((work_ / "out/b.png").string(), -1), referenceMarked(picture)));
  const auto lines = jsonLines(result.out);
  ASSERT_EQ(lines.size(), 2u) << result.out;
  // Whole objects are compared, so the line of a skipped input holds these three keys and no
  // others, such as a width.
  EXPECT_EQ(lines[0], nlohmann::json::parse(
                          R"({"input":"photos/a.png","output":"out/a.png","skipped":true})"));
  // The line of a picture that was really marked leaves the key out instead of setting it to
  // false.
  EXPECT_FALSE(lines[1].contains("skipped"));
  EXPECT_EQ(lines[1]["width"], 20);
}

TEST_F(SkinmarkTest, SkipExistingAndForceExcludeEachOther) {
  writePicture("in.png", variedPicture(4, 4, 0));
  const ProcessResult result = run({"--skip-existing", "--force", "in.png"});
  // Status 2 is what these tests expect for a command line that is refused, as opposed to 1 for an
  // input that fails.
  EXPECT_TRUE(result.exitedWith(2)) << result.exitCode << result.err;
  // No -o was given, so this is the default output folder. Its absence shows that the refusal came
  // before any output was prepared.
  EXPECT_FALSE(fs::exists(work_ / "skinmark-out"));
}

// The same file by several names, and its folder named twice: done once.
TEST_F(SkinmarkTest, SameFileNamedSeveralWaysIsOneInput) {
  const cv::Mat picture = variedPicture(12, 12, 4);
  writePicture("photos/a.png", picture);
  // Six arguments lead to one file: a plain path, one with a leading dot, an absolute one, one
  // that goes through "..", and the folder with and without its trailing slash.
  const ProcessResult result =
      run({"--json", "-o", "out", "photos/a.png", "./photos/a.png",
           (work_ / "photos/a.png").string(), "photos/../photos/a.png", "photos", "photos/"});
  EXPECT_TRUE(result.exitedWith(0)) << result.exitCode << result.err;
  EXPECT_EQ(result.err, "");
  const auto lines = jsonLines(result.out);
  ASSERT_EQ(lines.size(), 1u) << result.out;
  // The input is reported under the spelling that was given first.
  EXPECT_EQ(lines[0]["input"], "photos/a.png");
  EXPECT_EQ(filesBelow(work_ / "out"), (std::set<std::string>{"a.png"}));
}

// Inputs that would clash or lose their place by default, the options that prevent it, and the
// exact set of files expected.
struct NamingCase {
  const char* name;
  std::vector<std::string> inputs;  // written as pictures, then given in this order
  std::vector<std::string> options;
  std::set<std::string> outputs;  // below out/
};

class SkinmarkNaming : public SkinmarkTest, public ::testing::WithParamInterface<NamingCase> {};

// Inputs whose names collide by default get outputs of their own, each the
// reference marking of its own input.
TEST_P(SkinmarkNaming, GivesEachInputItsOwnOutput) {
  const NamingCase& c = GetParam();
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"-o", "out"});
  std::vector<cv::Mat> pictures;
  for (std::size_t i = 0; i < c.inputs.size(); ++i) {
    // The third argument differs from input to input, 10 for the first and 11 for the second, so
    // that inputs sharing a file name do not share a picture.
    pictures.push_back(variedPicture(16, 8, static_cast<int>(i) + 10));
    writePicture(c.inputs[i], pictures.back());
    args.push_back(c.inputs[i]);
  }
  const ProcessResult result = run(args);
  EXPECT_TRUE(result.exitedWith(0)) << result.exitCode << result.err;
  // Comparing whole sets catches a missing output, as when one input overwrites another, as well
  // as an extra one.
  EXPECT_EQ(filesBelow(work_ / "out"), c.outputs);
}

// Outputs are PNG here, so a.png and a.bmp would both become a.png. Keeping the extension gives
// a.png.png and a.bmp.png. The last case needs both options: the folder tells x/a.png from
// y/a.png, and the extension tells y/a.png from y/a.bmp.
INSTANTIATE_TEST_SUITE_P(
    Options, SkinmarkNaming,
    ::testing::Values(NamingCase{"KeepPaths",
                                 {"photos/2023/IMG_0001.png", "photos/2024/IMG_0001.png"},
                                 {"--keep-paths"},
                                 {"photos/2023/IMG_0001.png", "photos/2024/IMG_0001.png"}},
                      NamingCase{"KeepPathsOfFilesInFolders",
                                 {"photos/2023/IMG_0001.png"},
                                 {"--keep-paths", "-r"},
                                 {"photos/2023/IMG_0001.png"}},
                      NamingCase{"KeepExtension",
                                 {"a.png", "a.bmp"},
                                 {"--keep-extension"},
                                 {"a.png.png", "a.bmp.png"}},
                      NamingCase{"Both",
                                 {"x/a.png", "y/a.png", "y/a.bmp"},
                                 {"--keep-paths", "--keep-extension"},
                                 {"x/a.png.png", "y/a.png.png", "y/a.bmp.png"}}),
    [](const auto& param) { return std::string(param.param.name); });

// A path that climbs out of the working folder is placed from the root, so
// no output lands outside the output folder.
TEST_F(SkinmarkTest, KeepPathsNeverLeavesTheOutputFolder) {
  const cv::Mat picture = variedPicture(8, 8, 2);
  writePicture("in.png", picture);
  fs::create_directories(work_ / "sub");
  ProcessOptions o = options();
  // Running from the subfolder makes ../in.png a path that climbs out of the working folder.
  o.workDir = (work_ / "sub").string();
  const ProcessResult result =
      runProcess({SKINMARK_PATH, "--keep-paths", "-o", "out", "../in.png"}, o);
  EXPECT_TRUE(result.exitedWith(0)) << result.exitCode << result.err;
  // canonical resolves links and "..", and relative_path drops the leading slash. The second step
  // matters because appending an absolute path would replace everything to its left. An input at
  // /tmp/t/in.png is thus expected at sub/out/tmp/t/in.png.
  fs::path expected = work_ / "sub/out" / fs::canonical(work_ / "in.png").relative_path();
  EXPECT_TRUE(sameBytes(cv::imread(expected.replace_extension("png").string(), -1),
                        referenceMarked(picture)))
      << expected;
  // One file and no more: the output was not also written under a second name.
  EXPECT_EQ(filesBelow(work_ / "sub/out").size(), 1u);
}

// A run whose folders hold nothing to mark, with the complete text expected on standard error.
struct NothingCase {
  const char* name;
  std::vector<std::string> folders;  // made below the working folder
  std::vector<std::string> args;
  const char* err;
};

class SkinmarkNothingFound : public SkinmarkTest,
                             public ::testing::WithParamInterface<NothingCase> {};

TEST_P(SkinmarkNothingFound, WarnsAndSucceeds) {
  const NothingCase& c = GetParam();
  for (const std::string& folder : c.folders) fs::create_directories(work_ / folder);
  // This folder is made for all cases, but it matters just to those that name it. Its two files
  // have extensions that the program does not read.
  fs::create_directories(work_ / "gifs");
  writeFile(work_ / "gifs/anim.gif", "GIF89a");
  writeFile(work_ / "gifs/notes.txt", "hello");
  const ProcessResult result = run(c.args);
  EXPECT_TRUE(result.exitedWith(0)) << result.exitCode << result.err;
  // The whole text is compared, so an additional or missing message fails the case too.
  EXPECT_EQ(result.err, c.err);
}

// The hint about -r appears when the folder has subfolders and -r was not given; the same tree
// walked with -r gets the plain warning, and so does an empty folder. With -q the count of skipped
// files goes away while the warning stays.
INSTANTIATE_TEST_SUITE_P(
    Folders, SkinmarkNothingFound,
    ::testing::Values(
        NothingCase{"Empty",
                    {"empty"},
                    {"empty"},
                    "skinmark: warning: empty: no pictures or videos in this folder\n"},
        NothingCase{"OnlySubfolders",
                    {"top/sub"},
                    {"top"},
                    "skinmark: warning: top: no pictures or videos in this folder (use -r to "
                    "walk its subfolders)\n"},
        NothingCase{"EmptySubfoldersWalked",
                    {"top/sub"},
                    {"-r", "top"},
                    "skinmark: warning: top: no pictures or videos in this folder\n"},
        NothingCase{"UnsupportedFormats",
                    {},
                    {"gifs"},
                    "skinmark: warning: gifs: no pictures or videos in this folder\n"
                    "skinmark: 2 files in folders skipped: not a picture or video format this "
                    "program reads (.gif, .txt)\n"},
        NothingCase{"UnsupportedFormatsQuiet",
                    {},
                    {"-q", "gifs"},
                    "skinmark: warning: gifs: no pictures or videos in this folder\n"}),
    [](const auto& param) { return std::string(param.param.name); });

// A folder with pictures whose subfolders are left unwalked says how many,
// once, on stderr; a folder given with -r, or without subfolders, says
// nothing.
TEST_F(SkinmarkTest, FolderWithoutRecursiveCountsTheSubfoldersNotVisited) {
  writePicture("photos/a.png", variedPicture(8, 8, 0));
  writePicture("photos/2023/b.png", variedPicture(8, 8, 1));
  fs::create_directories(work_ / "photos/2024");
  writePicture("one/c.png", variedPicture(8, 8, 2));
  fs::create_directories(work_ / "one/sub");
  writePicture("flat/d.png", variedPicture(8, 8, 3));
  const struct {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"-o", "out1", "photos", "one", "flat"},
       "skinmark: warning: photos: 2 subfolders not visited (use -r to walk its subfolders)\n"
       "skinmark: warning: one: 1 subfolder not visited (use -r to walk its subfolders)\n"},
      {{"-r", "-o", "out2", "photos", "one", "flat"}, ""},
  };
  for (const auto& c : cases) {
    const ProcessResult result = run(c.args);
    EXPECT_TRUE(result.exitedWith(0)) << result.exitCode << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

TEST_F(SkinmarkTest, HelpNamesTheNewOptionsAndEndsWithExamples) {
  const ProcessResult help = run({"--help"});
  ASSERT_TRUE(help.exitedWith(0));
  for (const char* text :
       {"--skip-existing", "--keep-paths", "--keep-extension", "--stdout", "standard input"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  // The last such heading is taken, and the search below starts from it, so a "skinmark" line in
  // the usage text above cannot stand in for an example.
  const std::size_t examples = help.out.rfind("\nExamples:\n");
  ASSERT_NE(examples, std::string::npos) << help.out;
  EXPECT_NE(help.out.find("  skinmark ", examples), std::string::npos);
}

// One way of passing a picture through standard streams, on the input side, the output side or
// both.
struct PipeCase {
  const char* name;
  std::vector<std::string> args;
  bool pictureOnStdin;
  const char* outputFile;  // where the result lands, or "" for standard output
};

class SkinmarkPipe : public SkinmarkTest, public ::testing::WithParamInterface<PipeCase> {};

// "-" reads the picture from standard input, --stdout writes the result to
// standard output; either way it is the reference marking.
TEST_P(SkinmarkPipe, CarriesThePictureThrough) {
  const PipeCase& c = GetParam();
  const cv::Mat picture = variedPicture(30, 20, 6);
  // The file is written in every case. Cases on standard input then send its encoded bytes, so
  // both ways start from the same BMP.
  const fs::path in = writePicture("in.bmp", picture);
  std::vector<std::string> args = c.args;
  args.insert(args.begin(), SKINMARK_PATH);
  // The program is started through runProcess and not run(), because the input data has to be set
  // in the options.
  ProcessOptions o = options();
  if (c.pictureOnStdin) o.stdinData = readFile(in);
  const ProcessResult result = runProcess(args, o);
  ASSERT_TRUE(result.exitedWith(0)) << result.exitCode << result.err;
  EXPECT_EQ(result.err, "");
  cv::Mat written;
  if (*c.outputFile == '\0') {
    // Standard output carries an encoded picture file and not bare pixels, so it has to be decoded
    // first.
    written = cv::imdecode(std::vector<unsigned char>(result.out.begin(), result.out.end()), -1);
  } else {
    // When the result goes to a file, nothing may be printed beside it.
    EXPECT_EQ(result.out, "");
    written = cv::imread((work_ / c.outputFile).string(), -1);
  }
  // The comparison is exact in every format of the table, so the WebP case passes only if that
  // encoding loses nothing.
  EXPECT_TRUE(sameBytes(written, referenceMarked(picture)));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SkinmarkPipe,
    ::testing::Values(
        PipeCase{"StdinToFolder", {"-o", "out", "-"}, true, "out/stdin.png"},
        PipeCase{"StdinTwiceIsOneInput", {"-o", "out", "-", "-"}, true, "out/stdin.png"},
        PipeCase{"StdinAsBmp", {"--format", "bmp", "-o", "out", "-"}, true, "out/stdin.bmp"},
        PipeCase{"FormatAliasKeepsTheUsualExtension",
                 {"--format", "tif", "-o", "out", "in.bmp"},
                 false,
                 "out/in.tiff"},
        PipeCase{"FileToStdout", {"--stdout", "in.bmp"}, false, ""},
        PipeCase{"StdinToStdout", {"--stdout", "--format", "webp", "-"}, true, ""}),
    [](const auto& param) { return std::string(param.param.name); });

// A picture on standard input whose header a careless reading takes for
// another size than the decoder: the limit holds on the decoder's size,
// 64 x 64.
TEST_F(SkinmarkTest, StdinLimitHoldsOnTheSizeTheDecoderReads) {
  for (const MisreadHeader kind : kMisreadHeaders) {
    SCOPED_TRACE(nameOf(kind));
    ProcessOptions o = options();
    o.stdinData = misreadHeaderPicture(kind, 64, 64, true);
    const ProcessResult refused =
        runProcess({SKINMARK_PATH, "--max-pixels", "4095", "-o", "out", "-"}, o);
    EXPECT_TRUE(refused.exitedWith(1)) << refused.exitCode << refused.err;
    EXPECT_EQ(refused.err,
              "skinmark: error: standard input: the picture declares 64 x 64 pixels, more than "
              "the limit of 4095\n");
    EXPECT_FALSE(fs::exists(work_ / "out/stdin.png"));
    const ProcessResult marked =
        runProcess({SKINMARK_PATH, "--max-pixels", "4096", "-o", "out", "-"}, o);
    EXPECT_TRUE(marked.exitedWith(0)) << marked.exitCode << marked.err;
    EXPECT_EQ(cv::imread((work_ / "out/stdin.png").string()).size(), cv::Size(64, 64));
    fs::remove_all(work_ / "out");
  }
}

// A picture on standard input that OpenCV reads only from a file (OpenEXR,
// Radiance HDR) goes through a private folder that each run makes under
// $TMPDIR and removes when it ends, the decode refused or not.
TEST_F(SkinmarkTest, StdinThroughOpenCvLeavesNoTemporaryFile) {
  const fs::path tmp = work_ / "tmp";
  fs::create_directories(tmp);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, tmp.c_str(), IN_CREATE | IN_DELETE), 0);
  int runs = 0;
  for (const MisreadHeader kind :
       {MisreadHeader::kExrTwoDataWindows, MisreadHeader::kHdrLongLine}) {
    for (const char* limit : {"4096", "4095"}) {
      SCOPED_TRACE(nameOf(kind) + " within " + limit);
      ProcessOptions o = options();
      o.env["TMPDIR"] = tmp.string();
      o.stdinData = misreadHeaderPicture(kind, 64, 64, true);
      const ProcessResult r =
          runProcess({SKINMARK_PATH, "--max-pixels", limit, "--stdout", "-"}, o);
      EXPECT_TRUE(r.exitedWith(std::string(limit) == "4096" ? 0 : 1)) << r.exitCode << r.err;
      EXPECT_TRUE(fs::is_empty(tmp));
      // A refusal by the header check needs no folder.
      if (std::string(limit) == "4096") ++runs;
    }
  }
  // Each run that decoded made its folder there and removed it.
  int made = 0, removed = 0;
  alignas(inotify_event) char events[16384];
  const ssize_t n = ::read(watch, events, sizeof(events));
  for (ssize_t at = 0; at < n;) {
    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    if (event->len == 0 || std::string(event->name).rfind("skinmark.", 0) != 0) continue;
    if ((event->mask & IN_ISDIR) == 0) continue;
    made += (event->mask & IN_CREATE) != 0;
    removed += (event->mask & IN_DELETE) != 0;
  }
  ::close(watch);
  EXPECT_EQ(made, runs);
  EXPECT_EQ(removed, runs);
}

// A command line or stream content that must be refused, with the exit status that goes with it.
struct PipeErrorCase {
  const char* name;
  std::vector<std::string> args;
  std::string stdinData;
  int status;
  const char* message;  // how stderr begins
};

class SkinmarkPipeError : public SkinmarkTest,
                          public ::testing::WithParamInterface<PipeErrorCase> {};

TEST_P(SkinmarkPipeError, IsRefusedWithNothingWritten) {
  const PipeErrorCase& c = GetParam();
  // Two pictures are needed so that naming the folder gives --stdout more than one input.
  writePicture("photos/a.png", variedPicture(8, 8, 1));
  writePicture("photos/b.png", variedPicture(8, 8, 2));
  std::vector<std::string> args = c.args;
  args.insert(args.begin(), SKINMARK_PATH);
  ProcessOptions o = options();
  o.stdinData = c.stdinData;
  const ProcessResult result = runProcess(args, o);
  EXPECT_TRUE(result.exitedWith(c.status)) << result.exitCode << result.err;
  // Just the beginning is compared, so the message may go on after the expected text.
  EXPECT_EQ(result.err.rfind(c.message, 0), 0u) << result.err;
  EXPECT_EQ(result.out, "");
  // stdin.png is the name that a picture from standard input would get in the default folder.
  EXPECT_FALSE(fs::exists(work_ / "skinmark-out/stdin.png"));
}

// Status 2 goes with a request that cannot be met whatever the pictures hold, and status 1 with
// data that turns out to be unusable. The folder case shows that inputs are counted after the
// folder is opened: "photos" is one argument but gives 2 inputs.
INSTANTIATE_TEST_SUITE_P(
    Streams, SkinmarkPipeError,
    ::testing::Values(
        PipeErrorCase{"StdoutForAFolderOfTwo",
                      {"--stdout", "photos"},
                      "",
                      2,
                      "skinmark: error: photos: --stdout takes one picture, and this gives 2 "
                      "inputs"},
        PipeErrorCase{"StdoutForTwoInputs",
                      {"--stdout", "photos/a.png", "photos/b.png"},
                      "",
                      2,
                      "skinmark: error: --stdout takes exactly one INPUT"},
        PipeErrorCase{"StdoutWithJson",
                      {"--stdout", "--json", "photos/a.png"},
                      "",
                      2,
                      "skinmark: error: --stdout excludes --json"},
        PipeErrorCase{
            "EmptyStdin", {"-"}, "", 1, "skinmark: error: standard input: the file is empty"},
        PipeErrorCase{"TextOnStdin",
                      {"--stdout", "-"},
                      "hello\n",
                      1,
                      "skinmark: error: standard input: not a picture"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace skinmark::test
