// The io layer's Windows side, under Wine: atomic outputs (replacing or
// keeping, a file that appears before the rename, hidden temporary files
// that never outlive a failure), UTF-8 file names as UTF-16 (a Japanese
// folder and file names in every picture format, decoded as cv::imdecode
// decodes the same bytes), standard output in binary mode, and video's
// refusal in this build, and Ctrl+C noted as SIGINT.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <thread>
#include <vector>

#include "io/atomic_output.h"
#include "io/interrupt.h"
#include "io/picture_io.h"
#include "io/standard_output.h"
#include "io/video_io.h"
#include "oracle/reference_oracle.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using skinmark::Status;
using skinmark::io::AtomicOutput;
using skinmark::test::TempDir;

// A UTF-8 path of the project's kind, from a path of the test's.
std::string utf8(const fs::path& path) { return path.u8string(); }

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(utf8(entry.path().filename()));
  }
  return names;
}

bool hidden(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
}

cv::Mat noisePicture(int width, int height) {
  cv::Mat image(height, width, CV_8UC3);
  cv::randu(image, 0, 256);
  return image;
}

std::string bytesOf(const fs::path& path) { return skinmark::test::readFile(path); }

TEST(WindowsAtomicOutput, ReplacesOrKeepsTheFinalFileAndLeavesOnlyIt) {
  struct Case {
    const char* name;
    bool existing;
    bool replace;
    bool written;  // the new content is at the final name afterwards
  };
  const Case cases[] = {
      {"new file", false, false, true},
      {"existing file kept", true, false, false},
      {"existing file replaced", true, true, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path final = dir / "out.bin";
    if (c.existing) skinmark::test::writeFile(final, "old");
    AtomicOutput out;
    const Status created = AtomicOutput::create(utf8(final), c.replace, out);
    if (!c.written) {
      EXPECT_FALSE(created) << c.name;
      EXPECT_EQ(created.reason(), skinmark::io::kOutputExists) << c.name;
    } else {
      ASSERT_TRUE(created) << c.name << ": " << created.reason();
      // Hidden in the same folder while it is written.
      EXPECT_TRUE(hidden(fs::u8path(out.tempPath()))) << c.name;
      EXPECT_EQ(fs::u8path(out.tempPath()).parent_path(), final.parent_path()) << c.name;
      ASSERT_TRUE(out.write("new", 3)) << c.name;
      const Status committed = out.commit();
      ASSERT_TRUE(committed) << c.name << ": " << committed.reason();
      EXPECT_FALSE(hidden(final)) << c.name;
    }
    EXPECT_EQ(bytesOf(final), c.written ? "new" : "old") << c.name;
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.bin"}) << c.name;
  }
}

// A file that appears at the final name after create() is never
// overwritten by a commit that does not replace, and the temporary file goes.
TEST(WindowsAtomicOutput, NeverOverwritesAFileThatAppearedMeanwhile) {
  TempDir dir;
  const fs::path final = dir / "late.png";
  AtomicOutput out;
  ASSERT_TRUE(AtomicOutput::create(utf8(final), false, out));
  ASSERT_TRUE(out.write("mine", 4));
  skinmark::test::writeFile(final, "theirs");
  const Status committed = out.commit();
  EXPECT_FALSE(committed);
  EXPECT_EQ(committed.reason(), skinmark::io::kOutputExists);
  EXPECT_EQ(bytesOf(final), "theirs");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"late.png"});
}

TEST(WindowsAtomicOutput, AnOutputDroppedOrRefusedLeavesNothing) {
  TempDir dir;
  {
    AtomicOutput out;
    ASSERT_TRUE(AtomicOutput::create(utf8(dir / "dropped.bmp"), true, out));
    ASSERT_TRUE(out.write("partial", 7));
  }
  EXPECT_TRUE(namesIn(dir.path()).empty());
  AtomicOutput out;
  const Status missing = AtomicOutput::create(utf8(dir / "no" / "x.png"), true, out);
  EXPECT_EQ(missing.reason(), "the folder " + utf8(dir / "no") + " does not exist");
  // An encoder failure happens before any file is made.
  const Status unencodable = skinmark::io::writePictureAtomically(utf8(dir / "x.nosuchformat"),
                                                                  noisePicture(4, 4), {}, true);
  EXPECT_FALSE(unencodable);
  EXPECT_TRUE(namesIn(dir.path()).empty());
}

// Every format written to and read back from a Japanese folder and name,
// as cv::imdecode decodes the same file's bytes (imgcodecs itself cannot
// open such a name through the ANSI code page).
TEST(WindowsFileNames, JapaneseNamesInEveryFormat) {
  TempDir dir;
  const fs::path folder = dir.path() / fs::u8path(u8"出力フォルダ");
  std::string made;
  ASSERT_TRUE(skinmark::io::makeParentFolders({}, utf8(folder / "x"), made));
  const cv::Mat picture = noisePicture(37, 23);
  for (const char* extension : {".png", ".bmp", ".jpg", ".tiff", ".webp", ".ppm"}) {
    const fs::path path = folder / fs::u8path(std::string(u8"肌色の写真") + extension);
    const Status written = skinmark::io::writePictureAtomically(utf8(path), picture, {}, false);
    ASSERT_TRUE(written) << extension << ": " << written.reason();
    const std::string bytes = bytesOf(path);
    const cv::Mat expected =
        cv::imdecode(std::vector<unsigned char>(bytes.begin(), bytes.end()), cv::IMREAD_COLOR);
    ASSERT_FALSE(expected.empty()) << extension;
    cv::Mat image;
    const Status read = skinmark::io::readPicture(utf8(path), 1u << 30, image);
    ASSERT_TRUE(read) << extension << ": " << read.reason();
    EXPECT_TRUE(skinmark::test::sameBytes(image, expected)) << extension;
  }
  cv::Mat image;
  EXPECT_EQ(
      skinmark::io::readPicture(utf8(folder / fs::u8path(u8"ない.png")), 1u << 30, image).reason(),
      "no such file or folder");
  EXPECT_EQ(skinmark::io::readPicture(utf8(folder), 1u << 30, image).reason(),
            "not a regular file (a folder)");
}

// Bytes that text mode would change (a line feed, a carriage return, the
// end-of-file mark) reach standard output as they are.
TEST(WindowsStandardOutput, IsBinary) {
  TempDir dir;
  const fs::path captured = dir / "stdout.bin";
  std::fflush(stdout);
  const int saved = ::_dup(1);
  const int file = ::_wopen(captured.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
  ASSERT_GE(file, 0);
  ::_dup2(file, 1);
  ::_close(file);
  skinmark::io::guardStandardStreams();
  const std::string bytes(
      "a\nb\r\nc\x1a"
      "d",
      8);
  skinmark::io::writeStandardOutput(bytes);
  const Status finished = skinmark::io::finishStandardOutput();
  std::fflush(stdout);
  ::_dup2(saved, 1);
  ::_close(saved);
  EXPECT_TRUE(finished) << finished.reason();
  EXPECT_EQ(bytesOf(captured), bytes);
}

TEST(WindowsVideo, EveryVideoInputAndOutputSaysItIsNotInThisBuild) {
  TempDir dir;
  const fs::path clip = dir / "clip.mkv";
  skinmark::test::writeFile(clip, std::string(64, 'x'));
  skinmark::io::VideoJobResult result;
  skinmark::io::markVideo(utf8(clip), utf8(dir / "out.mkv"), {}, nullptr, result);
  EXPECT_EQ(result.error.reason(), "video is not in the Windows build");
  EXPECT_EQ(result.errorPath, utf8(clip));
  skinmark::io::VideoFrames frames;
  EXPECT_EQ(frames.open(utf8(clip), 1u << 30, 1).reason(), "video is not in the Windows build");
  EXPECT_TRUE(fs::exists(clip));
  EXPECT_FALSE(fs::exists(dir / "out.mkv"));
}

// Ctrl+C on the console is noted as SIGINT is on Linux: the flag the loops
// poll, and nothing ends. Wine gives a program a console only on a
// terminal, so CTest runs this one on a pseudo-terminal of its own, with
// SKINMARK_CONSOLE_TEST set (a console is required then); elsewhere it
// skips.
TEST(WindowsInterrupt, CtrlCIsNotedAsSigint) {
  skinmark::io::installInterruptHandlers();
  ASSERT_EQ(skinmark::io::interruptSignal(), 0);
  if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    if (std::getenv("SKINMARK_CONSOLE_TEST") != nullptr) FAIL() << "no console";
    GTEST_SKIP() << "no console";
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (skinmark::io::interruptSignal() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(skinmark::io::interruptSignal(), SIGINT);
}

}  // namespace
