// The safety rules: never over an input, existing outputs kept, atomic
// writes with nothing left behind, and bad inputs reported while the rest
// go on.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <sstream>

#include "cli/skinmark_test_support.h"

namespace skinmark::test {
namespace {

namespace fs = std::filesystem;

// Checks what the program leaves on disk when something is wrong: an output that would land on an
// input, an output that exists already, two inputs with one output, damaged or unsuitable inputs,
// and a playlist posing as a video. Each test lays out files below work_, runs the program once or
// twice, and then compares the messages, the exit status and the remaining files. The over-input
// cases share one test body and differ in a layOut function, which prepares the folder and returns
// the arguments for the run.
struct OverInputCase {
  const char* name;
  // Lays out the working folder; returns the arguments. The input is
  // photos/in.png in every case.
  std::vector<std::string> (*layOut)(const fs::path& work);
  const char* error;  // all skinmark prints on standard error
};

// Gives each OverInputCase a working folder of its own, so links made for one case are not met by
// another.
class SkinmarkOverInput : public SkinmarkTest,
                          public ::testing::WithParamInterface<OverInputCase> {};

// The picture has to be written before layOut runs, since a hard link can be made only to a file
// that exists. Its bytes are also kept first, to be compared after the run.
TEST_P(SkinmarkOverInput, IsRefusedAndTheInputIsUntouched) {
  writePicture("photos/in.png", variedPicture(30, 20, 5));
  const std::string before = readFile(work_ / "photos/in.png");
  const std::vector<std::string> args = GetParam().layOut(work_.path());
  const ProcessResult result = run(args);
  EXPECT_TRUE(result.exitedWith(1)) << result.exitCode << result.err;
  // Compares the whole of standard error, so any extra message fails the test too.
  EXPECT_EQ(result.err, GetParam().error);
  EXPECT_EQ(readFile(work_ / "photos/in.png"), before);
  // The input must also still be listed under its own name in its folder, not only be readable
  // through the path.
  EXPECT_EQ(filesBelow(work_ / "photos").count("in.png"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SkinmarkOverInput,
    ::testing::Values(
        OverInputCase{"SameFolder",
                      [](const fs::path&) {
                        // Here output and input have the same path text, so the message names it
                        // once; the other cases add "(output of photos/in.png)" because the two
                        // differ.
                        return std::vector<std::string>{"-o", "photos", "photos/in.png"};
                      },
                      "skinmark: error: photos/in.png: the output would replace the input "
                      "photos/in.png (refused)\n"},
        OverInputCase{"ThroughDotDot",
                      [](const fs::path& work) {
                        // The folder must exist, or the system could not resolve
                        // elsewhere/../photos at all. The path then leads to photos, though its
                        // text differs from the input's.
                        fs::create_directories(work / "elsewhere");
                        return std::vector<std::string>{"-o", "elsewhere/../photos", "photos"};
                      },
                      "skinmark: error: elsewhere/../photos/in.png (output of photos/in.png): the "
                      "output would replace the input photos/in.png (refused)\n"},
        OverInputCase{"ThroughLinkedFolder",
                      [](const fs::path& work) {
                        // The target is relative to the link's own folder, so linked leads to
                        // photos beside it and linked/in.png is the input itself.
                        fs::create_directory_symlink("photos", work / "linked");
                        return std::vector<std::string>{"-o", "linked", "photos/in.png"};
                      },
                      "skinmark: error: linked/in.png (output of photos/in.png): the output would "
                      "replace the input photos/in.png (refused)\n"},
        OverInputCase{"HardLinkEvenWithForce",
                      [](const fs::path& work) {
                        fs::create_directories(work / "out");
                        // Two names for one file, with no link to resolve: comparing paths, even
                        // resolved ones, would not find the match, only the file's identity does.
                        fs::create_hard_link(work / "photos/in.png", work / "out/in.png");
                        return std::vector<std::string>{"--force", "-o", "out", "photos/in.png"};
                      },
                      "skinmark: error: out/in.png (output of photos/in.png): the output would "
                      "replace the input photos/in.png (refused)\n"},
        OverInputCase{"SymbolicLinkEvenWithForce",
                      [](const fs::path& work) {
                        fs::create_directories(work / "out");
                        // --force permits replacing an existing output, but not when that output
                        // leads to the input, so the refusal has to come before the permission.
                        fs::create_symlink(work / "photos/in.png", work / "out/in.png");
                        return std::vector<std::string>{"--force", "-o", "out", "photos/in.png"};
                      },
                      "skinmark: error: out/in.png (output of photos/in.png): the output would "
                      "replace the input photos/in.png (refused)\n"}),
    [](const auto& param) { return std::string(param.param.name); });

struct StdoutOntoInputCase {
  const char* name;
  const char* redirect;  // applied by a shell to skinmark, whose input is photos/in.png
  const char* input;     // the INPUT argument
  const char* error;     // all skinmark prints on standard error; "" for a run that works
};

class SkinmarkStdoutOntoInput : public SkinmarkTest,
                                public ::testing::WithParamInterface<StdoutOntoInputCase> {};

// Standard output open on the input's file (appended to, opened read-write,
// or a hard link of it) is an output onto the input: refused, the input
// left as it was. Standard output elsewhere still gets the picture.
TEST_P(SkinmarkStdoutOntoInput, IsRefusedAndTheInputIsUntouched) {
  const StdoutOntoInputCase& c = GetParam();
  const cv::Mat picture = variedPicture(30, 20, 5);
  writePicture("photos/in.png", picture);
  fs::create_hard_link(work_ / "photos/in.png", work_ / "photos/linked.png");
  const std::string before = readFile(work_ / "photos/in.png");
  const std::vector<std::string> argv = {
      "/bin/sh",     "-c",       std::string("exec \"$0\" \"$@\" ") + c.redirect,
      SKINMARK_PATH, "--stdout", c.input};
  const ProcessResult result = runProcess(argv, options());
  EXPECT_EQ(readFile(work_ / "photos/in.png"), before);
  EXPECT_EQ(result.err, c.error);
  if (*c.error != '\0') {
    EXPECT_TRUE(result.exitedWith(1)) << result.exitCode << result.err;
    return;
  }
  EXPECT_TRUE(result.exitedWith(0)) << result.exitCode << result.err;
  EXPECT_TRUE(sameBytes(cv::imread((work_ / "other.png").string(), -1), referenceMarked(picture)));
}

constexpr const char* kStdoutOntoInPng =
    "skinmark: error: standard output (output of photos/in.png): the output would replace the "
    "input photos/in.png (refused)\n";

INSTANTIATE_TEST_SUITE_P(
    Redirects, SkinmarkStdoutOntoInput,
    ::testing::Values(
        StdoutOntoInputCase{"Appended", ">> photos/in.png", "photos/in.png", kStdoutOntoInPng},
        StdoutOntoInputCase{"ReadWrite", "1<> photos/in.png", "photos/in.png", kStdoutOntoInPng},
        StdoutOntoInputCase{"HardLink", "1<> photos/linked.png", "photos/in.png", kStdoutOntoInPng},
        StdoutOntoInputCase{"StandardInputFile", "< photos/in.png 1<> photos/in.png", "-",
                            "skinmark: error: standard output (output of standard input): the "
                            "output would replace the input standard input (refused)\n"},
        StdoutOntoInputCase{"AnotherFile", "> other.png", "photos/in.png", ""}),
    [](const auto& param) { return std::string(param.param.name); });

struct LinkBelowOutputCase {
  const char* name;
  // Lays out links in out/ (which exists) towards outside/ (which holds
  // secret.png); returns the options to add.
  std::vector<std::string> (*layOut)(const fs::path& work);
  std::map<std::string, std::string> refused;  // input -> the link its error names
};

class SkinmarkLinkBelowOutput : public SkinmarkTest,
                                public ::testing::WithParamInterface<LinkBelowOutputCase> {};

// Below -o no link is followed, whether a folder or the output's own name,
// and whatever --force or --skip-existing say: the input whose output meets
// one fails, naming the link, and the others are done. Nothing outside
// changes.
TEST_P(SkinmarkLinkBelowOutput, IsAnErrorOfItsInputAndNothingOutsideChanges) {
  const LinkBelowOutputCase& c = GetParam();
  writePicture("photos/2024/a.png", variedPicture(12, 10, 1));
  writePicture("photos/b.png", variedPicture(12, 10, 2));
  writeClip(work_ / "photos/2024/c.mkv", 16, 16, 2);
  writeFile(work_ / "outside/secret.png", "not to be touched");
  fs::create_directories(work_ / "out");
  std::vector<std::string> args = c.layOut(work_.path());
  const auto outside = [&] {
    std::map<std::string, std::string> files;
    for (const std::string& name : filesBelow(work_ / "outside")) {
      files[name] = readFile(work_ / "outside" / name);
    }
    return files;
  };
  const std::map<std::string, std::string> before = outside();
  args.insert(args.end(), {"-r", "--json", "-o", "out", "photos"});
  const ProcessResult result = run(args);

  EXPECT_TRUE(result.exitedWith(1)) << result.exitCode << result.err;
  std::set<std::string> expected;
  for (const auto& [input, link] : c.refused) {
    expected.insert("skinmark: error: " + link + " (output of " + input +
                    "): a symbolic link, which outputs never follow (refused)");
  }
  EXPECT_EQ(errorLines(result.err), expected) << result.err;
  const std::vector<nlohmann::json> lines = jsonLines(result.out);
  EXPECT_EQ(lines.size(), 3u) << result.out;
  for (const nlohmann::json& line : lines) {
    const auto refused = c.refused.find(line["input"].get<std::string>());
    if (refused == c.refused.end()) {
      EXPECT_FALSE(line.contains("error")) << line;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(
          line["output"].get<std::string>().insert(0, work_.path().string() + "/"))))
          << line;
    } else {
      EXPECT_EQ(line["error_path"], refused->second) << line;
      EXPECT_FALSE(line.contains("skipped")) << line;
    }
  }
  EXPECT_EQ(outside(), before);
  for (const auto& [input, link] : c.refused) {
    EXPECT_TRUE(fs::is_symlink(work_ / link)) << link;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Links, SkinmarkLinkBelowOutput,
    ::testing::Values(
        LinkBelowOutputCase{"FolderToAFolderOutside",
                            [](const fs::path& work) {
                              fs::create_directory_symlink("../outside", work / "out/2024");
                              return std::vector<std::string>{};
                            },
                            {{"photos/2024/a.png", "out/2024"}, {"photos/2024/c.mkv", "out/2024"}}},
        LinkBelowOutputCase{"DanglingFolder",
                            [](const fs::path& work) {
                              fs::create_directory_symlink("../outside/new", work / "out/2024");
                              return std::vector<std::string>{};
                            },
                            {{"photos/2024/a.png", "out/2024"}, {"photos/2024/c.mkv", "out/2024"}}},
        LinkBelowOutputCase{"OutputNameEvenWithForce",
                            [](const fs::path& work) {
                              fs::create_symlink("../outside/secret.png", work / "out/b.png");
                              return std::vector<std::string>{"--force"};
                            },
                            {{"photos/b.png", "out/b.png"}}},
        LinkBelowOutputCase{"OutputNameIsNoExistingOutput",
                            [](const fs::path& work) {
                              fs::create_symlink("../outside/secret.png", work / "out/b.png");
                              return std::vector<std::string>{"--skip-existing"};
                            },
                            {{"photos/b.png", "out/b.png"}}},
        LinkBelowOutputCase{"DanglingOutputName",
                            [](const fs::path& work) {
                              fs::create_symlink("../outside/new.png", work / "out/b.png");
                              return std::vector<std::string>{};
                            },
                            {{"photos/b.png", "out/b.png"}}},
        LinkBelowOutputCase{"VideoOutputNameEvenWithForce",
                            [](const fs::path& work) {
                              fs::create_directories(work / "out/2024");
                              fs::create_symlink("../../outside/secret.png",
                                                 work / "out/2024/c.mkv");
                              return std::vector<std::string>{"--force"};
                            },
                            {{"photos/2024/c.mkv", "out/2024/c.mkv"}}}),
    [](const auto& param) { return std::string(param.param.name); });

// The -o folder itself is the user's to name, and may be a link.
TEST_F(SkinmarkTest, OutputFolderMayItselfBeALink) {
  const cv::Mat picture = variedPicture(12, 10, 3);
  writePicture("photos/2024/a.png", picture);
  fs::create_directories(work_ / "real");
  fs::create_directory_symlink("real", work_ / "out");
  const ProcessResult result = run({"-r", "-o", "out", "photos"});
  EXPECT_TRUE(result.exitedWith(0)) << result.exitCode << result.err;
  EXPECT_TRUE(
      sameBytes(cv::imread((work_ / "real/2024/a.png").string(), -1), referenceMarked(picture)));
}

TEST_F(SkinmarkTest, ExistingOutputIsKeptUnlessForced) {
  const cv::Mat picture = variedPicture(24, 12, 2);
  writePicture("in.png", picture);
  fs::create_directories(work_ / "out");
  // Text that is no picture, so the kept file cannot be mistaken for one the program wrote.
  writeFile(work_ / "out/in.png", "keep me");

  const ProcessResult kept = run({"-o", "out", "in.png"});
  EXPECT_TRUE(kept.exitedWith(1)) << kept.exitCode << kept.err;
  EXPECT_EQ(kept.err,
            "skinmark: error: out/in.png (output of in.png): the output exists (use --force to "
            "replace it, or --skip-existing)\n");
  // The refusal must leave the old content as it was, not merely return an error.
  EXPECT_EQ(readFile(work_ / "out/in.png"), "keep me");

  const ProcessResult forced = run({"--force", "-o", "out", "in.png"});
  EXPECT_TRUE(forced.exitedWith(0)) << forced.err;
  EXPECT_TRUE(sameBytes(cv::imread((work_ / "out/in.png").string(), -1), referenceMarked(picture)));
  // The replaced output stands alone: a temporary file left beside it would appear in this set.
  EXPECT_EQ(filesBelow(work_ / "out"), (std::set<std::string>{"in.png"}));
}

// The stems are equal and the output is PNG for both, so a/x.png and b/x.bmp both lead to
// out/x.png. The pictures are made with different arguments, and the comparison at the end shows
// that the first input's result is the one kept.
TEST_F(SkinmarkTest, SecondInputWithTheSameOutputIsAnError) {
  const cv::Mat first = variedPicture(10, 10, 1);
  writePicture("a/x.png", first);
  writePicture("b/x.bmp", variedPicture(10, 10, 2));
  const ProcessResult result = run({"-o", "out", "a/x.png", "b/x.bmp"});
  EXPECT_TRUE(result.exitedWith(1)) << result.exitCode << result.err;
  EXPECT_EQ(result.err,
            "skinmark: error: b/x.bmp: its output out/x.png is already the output of a/x.png "
            "(--keep-paths keeps the inputs' folders in the names)\n");
  EXPECT_TRUE(sameBytes(cv::imread((work_ / "out/x.png").string(), -1), referenceMarked(first)));
}

// Bad inputs among good ones: each is named once, the good ones are done, no
// temporary or partial file is left, and the status is 1.
TEST_F(SkinmarkTest, BadInputsAreNamedAndTheRestAreDone) {
  const cv::Mat good = variedPicture(32, 16, 9);
  writePicture("good1.png", good);
  // Stored as JPEG, which loses detail, so this one is checked below only by its output's name and
  // not against `good`.
  writePicture("dir/good2.jpg", good);
  // Written only to get the bytes of a valid PNG; the file is then removed, and half of those
  // bytes make cut.png.
  const std::string png = readFile(writePicture("whole.png", variedPicture(64, 64, 3)));
  fs::remove(work_ / "whole.png");
  writeFile(work_ / "empty.png", "");
  writeFile(work_ / "text.png", "hello, I am text\n");
  // The first half keeps the PNG signature and header, so the file is recognised as a PNG and
  // reported as damaged rather than as unsupported.
  writeFile(work_ / "cut.png", png.substr(0, png.size() / 2));
  // The content starts with a GIF signature under a .png name, and the expected reason is that of
  // an unsupported format: the extension does not decide.
  writeFile(work_ / "gif.png", "GIF89a\x01\x00\x01\x00\x00\x00\x00;");
  writeFile(work_ / "dir/blank.bmp", "");
  // A folder with a picture's name. Given without a trailing slash it is an error, while dir, also
  // given without one, is walked.
  fs::create_directories(work_ / "folder.png");

  const std::string unsupported =
      "not a picture of a supported format (BMP, JPEG, JPEG 2000, PNG, PNM, PAM, PFM, Radiance "
      "HDR, Sun raster, TIFF, WebP or OpenEXR)";
  const std::map<std::string, std::string> bad = {
      {"empty.png", "the file is empty"},
      {"text.png", unsupported},
      {"cut.png", "the picture is damaged: the data ends early"},
      {"gif.png", unsupported},
      {"missing.png", "no such file or folder"},
      {"folder.png", "a folder, not a picture or video (add a '/' to walk it)"},
      {"dir/blank.bmp", "the file is empty"}};
  const ProcessResult result = run({"-o", "out", "empty.png", "good1.png", "text.png", "cut.png",
                                    "gif.png", "missing.png", "folder.png", "dir"});
  EXPECT_TRUE(result.exitedWith(1)) << result.exitCode << result.err;
  // The decoders' own complaints (libpng) may stand between the messages.
  std::set<std::string> errors;
  std::istringstream lines(result.err);
  for (std::string line; std::getline(lines, line);) {
    // Keeps only the program's own lines. Being a set, it ignores order and also hides repeats,
    // which is why the messages are counted separately below.
    if (line.rfind("skinmark: error: ", 0) == 0) errors.insert(line);
  }
  std::set<std::string> expected;
  for (const auto& [name, reason] : bad)
    expected.insert("skinmark: error: " + name + ": " + reason);
  EXPECT_EQ(errors, expected) << result.err;
  // One message per bad input.
  std::size_t messages = 0;
  // Stepping one past each match lets the next search go on from there; without it the same
  // message would be found for ever.
  for (std::size_t at = 0; (at = result.err.find("skinmark: error: ", at)) != std::string::npos;
       ++at) {
    ++messages;
  }
  // Seven entries in `bad`, so seven messages: one given twice would pass the set comparison but
  // fail here.
  EXPECT_EQ(messages, bad.size()) << result.err;
  EXPECT_EQ(filesBelow(work_ / "out"), (std::set<std::string>{"good1.png", "good2.png"}));
  EXPECT_TRUE(sameBytes(cv::imread((work_ / "out/good1.png").string(), -1), referenceMarked(good)));
}

// A playlist dressed as a video must not make FFmpeg read another file (or
// a URL) and mark its frames into the output.
TEST_F(SkinmarkTest, PlaylistDressedAsAVideoIsRefused) {
  // A real clip that can be read, so following the playlist would succeed and leave an output,
  // which the last check would notice.
  writeClip(work_ / "secret.mkv", 32, 24, 3);
  writeFile(work_ / "evil.avi", "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1.0,\n" +
                                    (work_ / "secret.mkv").string() + "\n#EXT-X-ENDLIST\n");
  // The same bytes without an extension. This copy is expected to fail with the picture message,
  // where evil.avi gets the video one.
  writeFile(work_ / "evil", readFile(work_ / "evil.avi"));  // told by content
  const ProcessResult result = run({"-o", "out", "evil.avi", "evil", "secret.mkv"});
  EXPECT_TRUE(result.exitedWith(1)) << result.exitCode << result.err;
  EXPECT_EQ(errorLines(result.err),
            (std::set<std::string>{
                "skinmark: error: evil.avi: not a video this program can read",
                "skinmark: error: evil: not a picture of a supported format (BMP, JPEG, JPEG 2000, "
                "PNG, PNM, PAM, PFM, Radiance HDR, Sun raster, TIFF, WebP or OpenEXR)"}))
      << result.err;
  // The clip given directly is marked, which shows it was readable; neither playlist may add a
  // file of its own.
  EXPECT_EQ(filesBelow(work_ / "out"), (std::set<std::string>{"secret.mkv"}));
}

}  // namespace
}  // namespace skinmark::test
