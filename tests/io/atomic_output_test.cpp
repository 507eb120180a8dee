// Atomic outputs on real folders: replacing or keeping, what is left behind
// after success and failure, missing and read-only folders, a full tmpfs.
#include "io/atomic_output.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "io/picture_io.h"
#include "oracle/reference_oracle.h"
#include "support/fixtures.h"
#include "support/isolation.h"

namespace {

namespace fs = std::filesystem;
using skinmark::Status;
using skinmark::io::AtomicOutput;
using skinmark::io::writePictureAtomically;
using skinmark::test::TempDir;

// The tests compare refusals with this whole text, both when the output is there from the start
// and when it turns up just before commit(), so both paths must give the same wording.
const char kExists[] = "the output exists";

// cv::randu leaves out its upper bound, so 256 gives bytes from 0 to 255. cv::Mat takes rows
// before columns, hence the swapped order.
cv::Mat noisePicture(int width, int height) {
  cv::Mat image(height, width, CV_8UC3);
  cv::randu(image, 0, 256);
  return image;
}

// Sorted, because a directory iterator promises no order. Hidden names are listed too, so a
// temporary file left behind, whose name starts with a dot, makes the comparisons with this list
// fail.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// One starting state of the folder and what must come of it. With `existing` set, a text file
// stands at the output path before the write.
struct ReplaceCase {
  const char* name;
  bool existing;
  bool replaceExisting;
  bool written;  // the new picture is in place afterwards
  // BMP is written straight from the rows, other formats encoded first.
  const char* file = "out.png";
};

class PictureWrite : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(PictureWrite, ReplacesOrKeepsAndLeavesNoTemporaryFile) {
  const ReplaceCase& c = GetParam();
  TempDir dir;
  const fs::path path = dir / c.file;
  if (c.existing) skinmark::test::writeFile(path, "the old output");
  const cv::Mat picture = noisePicture(31, 17);

  const Status status = writePictureAtomically(path.string(), picture, {}, c.replaceExisting);
  EXPECT_EQ(status.ok(), c.written) << status.reason();
  if (c.written) {
    // PNG and BMP lose nothing, so the picture read back must equal the noise byte for byte.
    EXPECT_TRUE(
        skinmark::test::sameBytes(cv::imread(path.string(), cv::IMREAD_UNCHANGED), picture));
  } else {
    EXPECT_EQ(status.reason(), kExists);
    EXPECT_EQ(skinmark::test::readFile(path), "the old output");
  }
  // The same list holds for a write and for a refusal: the one output name, and no temporary file
  // beside it.
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{c.file});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PictureWrite,
    ::testing::Values(ReplaceCase{"New", false, false, true},
                      ReplaceCase{"NewWithReplace", false, true, true},
                      ReplaceCase{"ExistingKept", true, false, false},
                      ReplaceCase{"ExistingReplaced", true, true, true},
                      ReplaceCase{"NewBmp", false, false, true, "out.bmp"},
                      ReplaceCase{"ExistingBmpKept", true, false, false, "out.bmp"},
                      ReplaceCase{"ExistingBmpReplaced", true, true, true, "out.bmp"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(PictureWriteFailure, MissingFolderIsNamedAndNothingIsCreated) {
  TempDir dir;
  // The path has no trailing slash, as the message repeats it exactly. The empty parent afterwards
  // shows that the writer does not create missing folders.
  const std::string folder = (dir / "absent").string();
  const Status status = writePictureAtomically(folder + "/out.png", noisePicture(4, 4), {}, false);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.reason(), "the folder " + folder + " does not exist");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// As a user without write permission on the folder (root's rights pass
// over it).
TEST(PictureWriteFailure, ReadOnlyFolderIsRefusedAndLeftEmpty) {
  skinmark::test::runUnprivileged([] {
    TempDir dir;
    // Reading and searching stay allowed, so the folder can still be examined and only making a
    // file in it fails.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    const Status status =
        writePictureAtomically((dir / "out.png").string(), noisePicture(4, 4), {}, false);
    // Write permission comes back before the first ASSERT, which would leave the lambda at once
    // and keep the folder read-only when TempDir goes.
    fs::permissions(dir.path(), fs::perms::owner_all);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.reason(), "no permission to write in the folder " + dir.path().string());
    EXPECT_TRUE(fs::is_empty(dir.path()));
  });
}

TEST(PictureWriteFailure, UnknownExtensionFailsBeforeAnyFileIsMade) {
  TempDir dir;
  // One name has an extension no encoder knows, the other has none at all. Replacing is on, so the
  // refusal cannot be about an existing output.
  for (const char* name : {"out.unknownformat", "no_extension"}) {
    SCOPED_TRACE(name);
    const Status status =
        writePictureAtomically((dir / name).string(), noisePicture(4, 4), {}, true);
    EXPECT_FALSE(status);
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

// A 2 MB tmpfs and a 3 MB BMP: the disk fills during the write. The tmpfs
// is mounted in a mount namespace of the check's own.
TEST(PictureWriteFailure, FullDiskIsReportedAndTheFolderIsLeftEmpty) {
  // The picture's 1000 rows of 3000 bytes need no padding and make 3,000,000 bytes of pixels,
  // against 2,097,152 bytes in the tmpfs. BMP is not compressed, so the noise cannot shrink to
  // fit. The second picture needs about 480,000 bytes, which fit only if the failed write gave its
  // space back.
  skinmark::test::runWithOwnMounts([] {
    TempDir dir;
    const fs::path mountPoint = dir / "small";
    fs::create_directory(mountPoint);
    ASSERT_EQ(::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=2m"), 0)
        << "tmpfs mount refused: " << std::strerror(errno);
    const Status status = writePictureAtomically((mountPoint / "out.bmp").string(),
                                                 noisePicture(1000, 1000), {}, true);
    // The names are collected while the tmpfs is mounted, since after the unmount the path shows
    // the bare folder underneath.
    const std::vector<std::string> left = namesIn(mountPoint);
    // Fits once the disk is free again: nothing was kept on it.
    const Status small = writePictureAtomically((mountPoint / "small.bmp").string(),
                                                noisePicture(400, 400), {}, true);
    const std::vector<std::string> afterSmall = namesIn(mountPoint);
    ::umount(mountPoint.c_str());

    // The checks wait until after the unmount, so that a failing ASSERT cannot return with the
    // tmpfs still in place.
    ASSERT_FALSE(status);
    EXPECT_EQ(status.reason(), "no space left on the device");
    EXPECT_TRUE(left.empty()) << left.front();
    EXPECT_TRUE(small) << small.reason();
    EXPECT_EQ(afterSmall, std::vector<std::string>{"small.bmp"});
  });
}

TEST(AtomicOutputFile, TemporaryNameIsHiddenBesideTheOutputWithItsExtension) {
  TempDir dir;
  AtomicOutput output;
  ASSERT_TRUE(AtomicOutput::create((dir / "clip.final.mkv").string(), false, output));
  const fs::path temp = output.tempPath();
  // The same folder means the same file system, where a rename can put the finished file in place
  // in one step.
  EXPECT_EQ(temp.parent_path(), dir.path());
  EXPECT_EQ(temp.extension(), ".mkv");
  // Only the last extension is split off: the name starts with ".clip.final.", and what follows up
  // to ".mkv" is left open here.
  EXPECT_EQ(temp.filename().string().rfind(".clip.final.", 0), 0u) << temp;
  EXPECT_TRUE(fs::exists(temp));
  EXPECT_FALSE(fs::exists(dir / "clip.final.mkv"));
}

TEST(AtomicOutputFile, GoingWithoutCommitRemovesTheTemporaryFile) {
  TempDir dir;
  {
    AtomicOutput output;
    ASSERT_TRUE(AtomicOutput::create((dir / "out.txt").string(), false, output));
    ASSERT_TRUE(output.write("partial", 7));
    // The move hands the temporary file to `moved` and leaves `output` with an empty path. At the
    // end of the block `moved` is destroyed first and removes the file, and `output` has nothing
    // left to remove.
    AtomicOutput moved = std::move(output);
    EXPECT_TRUE(output.tempPath().empty());
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Below a root the output's folder is held from create() to commit(): a
// folder swapped for a link meanwhile redirects neither the writer that
// opens the file by name (as FFmpeg does) nor the rename.
TEST(AtomicOutputFile, FolderSwappedForALinkMeanwhileRedirectsNothing) {
  TempDir dir;
  fs::create_directories(dir / "out/2024");
  fs::create_directories(dir / "outside");
  AtomicOutput output;
  ASSERT_TRUE(AtomicOutput::create((dir / "out/2024/a.txt").string(), false, output,
                                   (dir / "out").string()));
  fs::rename(dir / "out/2024", dir / "out/moved");
  fs::create_directory_symlink("../outside", dir / "out/2024");
  {
    std::FILE* file = std::fopen(output.openablePath().c_str(), "wb");
    ASSERT_NE(file, nullptr) << output.openablePath();
    EXPECT_EQ(std::fwrite("mine", 1, 4, file), 4u);
    EXPECT_EQ(std::fclose(file), 0);
  }
  EXPECT_TRUE(output.commit());
  EXPECT_EQ(skinmark::test::readFile(dir / "out/moved/a.txt"), "mine");
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

// An output that appears between create() and commit() is never clobbered.
TEST(AtomicOutputFile, OutputThatAppearsMeanwhileIsKept) {
  TempDir dir;
  const fs::path path = dir / "out.txt";
  AtomicOutput output;
  // Nothing stands at the path yet, so create() succeeds; the refusal has to come from a check
  // that commit() makes itself.
  ASSERT_TRUE(AtomicOutput::create(path.string(), false, output));
  ASSERT_TRUE(output.write("mine", 4));
  skinmark::test::writeFile(path, "someone else's");
  const Status status = output.commit();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.reason(), kExists);
  EXPECT_EQ(skinmark::test::readFile(path), "someone else's");
  // `output` is still alive here, so the refused commit() must already have removed the temporary
  // file without waiting for the destructor.
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.txt"});
}

// More pieces than one writev takes, empty ones among them (leading ones
// too), arrive whole and in order.
TEST(AtomicOutputFile, GatheredPiecesArriveInOrder) {
  TempDir dir;
  const fs::path path = dir / "out.txt";
  std::string expected;
  std::vector<std::string> texts;
  // Lengths run 0, 1, 2, 3, 4 and start again, so every fifth piece is empty, the first included,
  // and the 3000 pieces hold 6000 bytes. Linux takes at most 1024 pieces in one writev.
  for (int i = 0; i < 3000; ++i)
    texts.push_back(std::string(i % 5, static_cast<char>('a' + i % 26)));
  std::vector<struct iovec> pieces;
  // By reference, as each piece points into the string held by `texts`; a loop copy would be gone
  // before the write.
  for (std::string& text : texts) {
    pieces.push_back({text.data(), text.size()});
    expected += text;
  }
  AtomicOutput output;
  ASSERT_TRUE(AtomicOutput::create(path.string(), false, output));
  ASSERT_TRUE(output.writeGathered(pieces.data(), pieces.size()));
  // A plain write after the gathered one must continue at the end of the file.
  ASSERT_TRUE(output.write("!", 1));
  ASSERT_TRUE(output.commit());
  EXPECT_EQ(skinmark::test::readFile(path), expected + "!");
  EXPECT_EQ(pieces[1].iov_len, 1u);  // the caller's array is left as it was
}

TEST(AtomicOutputFile, ContentWrittenByPathIsCommitted) {
  TempDir dir;
  const fs::path path = dir / "out.txt";
  AtomicOutput output;
  ASSERT_TRUE(AtomicOutput::create(path.string(), false, output));
  // The content goes in through the path, not through write(), and commit() must publish what the
  // file then holds.
  skinmark::test::writeFile(output.tempPath(), "written by another writer");
  ASSERT_TRUE(output.commit());
  EXPECT_EQ(skinmark::test::readFile(path), "written by another writer");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.txt"});
}

// A name at the file system's limit still gets a temporary name that fits.
TEST(AtomicOutputFile, LongestNameStillWorks) {
  TempDir dir;
  // 251 letters and ".png" make 255 bytes, the usual limit for a name on Linux. A temporary name
  // that only added characters to this one would be too long.
  const std::string name = std::string(251, 'n') + ".png";
  const Status status =
      writePictureAtomically((dir / name).string(), noisePicture(3, 3), {}, false);
  ASSERT_TRUE(status) << status.reason();
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{name});
}

TEST(AtomicOutputFile, OutputThatIsAFolderIsRefused) {
  TempDir dir;
  fs::create_directory(dir / "out.png");
  // Replacing is allowed here, yet it covers files only: the folder must stay, with no temporary
  // file beside it.
  const Status status =
      writePictureAtomically((dir / "out.png").string(), noisePicture(3, 3), {}, true);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.reason(), "the output is a folder");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.png"});
}

}  // namespace
