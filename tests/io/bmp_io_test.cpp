// The direct BMP paths against OpenCV's own codec: a picture read must be
// what cv::imread gives and a picture written the bytes cv::imencode gives,
// and the files and pictures meant for the direct paths must take them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "io/crafted_pictures.h"
#include "io/picture_io.h"
#include "oracle/reference_oracle.h"
#include "plain_bmp.h"
#include "support/fixtures.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using skinmark::Status;
using skinmark::io::kDefaultMaxPixels;
using skinmark::io::readPicture;
using skinmark::io::writePictureAtomically;
using skinmark::test::TempDir;

// Values stay between 0 and 255 for every type, 16-bit pictures included.
cv::Mat noise(int width, int height, int type) {
  cv::Mat image(height, width, type);
  cv::randu(image, 0, 256);
  return image;
}

// The reference bytes for the write tests, and a source of bottom-up files for the read tests.
// EXPECT is used because ASSERT cannot stand in a function that returns a value.
std::string encoded(const cv::Mat& image) {
  std::vector<unsigned char> bytes;
  EXPECT_TRUE(cv::imencode(".bmp", image, bytes));
  return std::string(bytes.begin(), bytes.end());
}

// Where two byte strings first differ, for a readable failure on 48 MB.
::testing::AssertionResult sameFileBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  // If one string is the start of the other, the loop stops at the shorter length: "abc" against
  // "abcd" reports sizes 3 and 4 and a first difference at byte 3.
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                       << ", first difference at byte " << at;
}

// A noise picture saved by ImageMagick in the given BMP flavour.
void imageMagickBmp(const fs::path& file, const char* flavour, int width, int height) {
  // The picture goes through a PNG beside the target, which convert then reads. The prefix before
  // the colon picks the BMP flavour whatever the file's extension, and TrueColor asks for full
  // colour even where a small picture has few enough colours for a palette. A failed ASSERT leaves
  // only this helper, so the test has to look for it after calling `make`.
  const fs::path png = file.parent_path() / "source.png";
  ASSERT_TRUE(cv::imwrite(png.string(), noise(width, height, CV_8UC3)));
  const auto result = skinmark::test::runProcess(
      {"convert", png.string(), "-type", "TrueColor", std::string(flavour) + ":" + file.string()});
  ASSERT_TRUE(result.exitedWith(0)) << "ImageMagick's convert: " << result.err;
  fs::remove(png);
}

// The info header follows the 14-byte file header and starts with its own size, low byte first.
// Two of the four size bytes are enough for the 40 and 124 expected here. The string must hold at
// least 16 bytes.
std::uint32_t infoHeaderSize(const std::string& bmp) {
  return static_cast<unsigned char>(bmp[14]) | static_cast<unsigned char>(bmp[15]) << 8;
}

// One file and the two answers expected for it. In the table `direct` is set only together with
// `decodes`; a picture with `direct` unset is one that OpenCV has to read.
struct ReadCase {
  std::string name;
  std::function<void(const fs::path&)> make;  // writes the file
  bool decodes;                               // cv::imread gives a picture
  bool direct;                                // read without OpenCV
};

// GoogleTest finds this by the argument's type, so it must stay in the same namespace as the
// struct. Without it a failure would print the struct's raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

void writeBytes(const fs::path& file, const std::string& bytes) {
  skinmark::test::writeFile(file, bytes);
}

// The lambdas make their files when a test runs, not when the table is built. The cut-off cases
// differ: their whole files are made here once, and the lambdas carry copies, since they outlive
// this function.
std::vector<ReadCase> readCases() {
  std::vector<ReadCase> cases;
  // Every row padding (0 to 3 bytes) and both row orders.
  for (int width = 1; width <= 9; ++width) {
    // A row of 3 * width bytes is padded to a multiple of 4, so width 1 needs 1 byte, width 2
    // needs 2, width 3 needs 3 and width 4 none, and then the pattern repeats. cv::imencode stores
    // the bottom row first.
    cases.push_back(
        {"BottomUpWidth" + std::to_string(width),
         [width](const fs::path& f) { writeBytes(f, encoded(noise(width, 3, CV_8UC3))); }, true,
         true});
    // After the picture, rgbBmp is given the info header's size, whether the top row comes first,
    // the gap before the pixels and the number of bytes after them.
    cases.push_back({"TopDownWidth" + std::to_string(width),
                     [width](const fs::path& f) {
                       writeBytes(f,
                                  skinmark::test::rgbBmp(noise(width, 4, CV_8UC3), 40, true, 0, 0));
                     },
                     true, true});
  }
  // 108 and 124 bytes are the sizes of the V4 and V5 info headers. Both are longer than the common
  // 40, so the pixels start later in the file.
  cases.push_back({"V4Header",
                   [](const fs::path& f) {
                     writeBytes(f, skinmark::test::rgbBmp(noise(7, 5, CV_8UC3), 108, false, 0, 0));
                   },
                   true, true});
  cases.push_back({"V5HeaderTopDown",
                   [](const fs::path& f) {
                     writeBytes(f, skinmark::test::rgbBmp(noise(7, 5, CV_8UC3), 124, true, 0, 0));
                   },
                   true, true});
  cases.push_back({"ImageMagickV5Header",
                   [](const fs::path& f) {
                     imageMagickBmp(f, "BMP", 37, 11);
                     // Makes sure that convert wrote the header the case is named after; with
                     // another one the case would pass without testing it.
                     EXPECT_EQ(infoHeaderSize(skinmark::test::readFile(f)), 124u);
                   },
                   true, true});
  cases.push_back({"ImageMagickBmp3",
                   [](const fs::path& f) {
                     imageMagickBmp(f, "BMP3", 37, 11);
                     EXPECT_EQ(infoHeaderSize(skinmark::test::readFile(f)), 40u);
                   },
                   true, true});
  cases.push_back(
      {"AllColours",
       [](const fs::path& f) { writeBytes(f, encoded(skinmark::test::allColoursImage())); }, true,
       true});
  cases.push_back(
      {"AllColoursTopDown",
       [](const fs::path& f) {
         writeBytes(f, skinmark::test::rgbBmp(skinmark::test::allColoursImage(), 40, true, 0, 0));
       },
       true, true});
  // The five rows take 120 bytes, and 101 more follow. A file larger than its picture must still
  // be read directly.
  cases.push_back({"TrailingBytes",
                   [](const fs::path& f) {
                     writeBytes(f, skinmark::test::rgbBmp(noise(7, 5, CV_8UC3), 40, false, 0, 101));
                   },
                   true, true});
  // With the gap the pixels start at byte 54 + 37 = 91, so a reader that assumed they follow the
  // headers would take the gap for colours.
  cases.push_back({"PixelsAfterAGap",
                   [](const fs::path& f) {
                     writeBytes(f, skinmark::test::rgbBmp(noise(7, 5, CV_8UC3), 40, false, 37, 0));
                   },
                   true, true});
  // bfOffBits inside the info header: OpenCV reads pixels from there.
  cases.push_back({"PixelsInsideTheHeaders",
                   [](const fs::path& f) {
                     std::string bmp =
                         skinmark::test::rgbBmp(noise(7, 5, CV_8UC3), 40, false, 0, 0);
                     // Byte 10 is the low byte of bfOffBits. Changing it from 54 to 50 makes the
                     // last four header bytes count as the first pixel bytes, and the file is
                     // still long enough for all rows.
                     bmp[10] = 50;
                     writeBytes(f, bmp);
                   },
                   true, false});
  // Other BMPs, left to OpenCV.
  cases.push_back({"Grey8BitPalette",
                   [](const fs::path& f) { writeBytes(f, encoded(noise(7, 5, CV_8UC1))); }, true,
                   false});
  cases.push_back({"Bgra32Bit",
                   [](const fs::path& f) { writeBytes(f, encoded(noise(7, 5, CV_8UC4))); }, true,
                   false});
  cases.push_back({"CoreHeader",
                   [](const fs::path& f) { writeBytes(f, skinmark::test::coreHeaderBmp(7, 5)); },
                   true, false});
  cases.push_back(
      {"ImageMagickBmp2", [](const fs::path& f) { imageMagickBmp(f, "BMP2", 7, 5); }, true, false});
  // Cut off: in the file header, in the info header, after the headers, in
  // a row, in the last row's pixels and in its padding alone. OpenCV
  // refuses every one.
  const std::string whole = encoded(noise(7, 5, CV_8UC3));  // rows of 21 + 3 bytes
  // The whole file has 54 + 5 * 24 = 174 bytes. A cut at 83 ends five bytes into the second stored
  // row. A cut at 170 takes the last row's 3 padding bytes and one pixel byte, and a cut at 173
  // takes a single padding byte. The length is part of the test's name, so no two cuts may be
  // equal.
  for (std::size_t cut : {std::size_t{10}, std::size_t{30}, std::size_t{54},
                          std::size_t{54 + 24 + 5}, whole.size() - 4, whole.size() - 1}) {
    cases.push_back({"CutAt" + std::to_string(cut),
                     [whole, cut](const fs::path& f) { writeBytes(f, whole.substr(0, cut)); },
                     false, false});
  }
  // With the top row stored first, the missing 10 bytes are the bottom row's 3 padding bytes and
  // its last 7 colour bytes.
  const std::string topDown = skinmark::test::rgbBmp(noise(7, 5, CV_8UC3), 124, true, 0, 0);
  cases.push_back(
      {"TopDownCutInTheLastRow",
       [topDown](const fs::path& f) { writeBytes(f, topDown.substr(0, topDown.size() - 10)); },
       false, false});
  return cases;
}

// GoogleTest builds a new fixture for each case, so each one works in a folder of its own.
class BmpRead : public ::testing::TestWithParam<ReadCase> {
 protected:
  TempDir dir_;
};

TEST_P(BmpRead, GivesWhatImreadGives) {
  const ReadCase& c = GetParam();
  const fs::path file = dir_ / "picture.bmp";
  c.make(file);
  // A fatal failure inside `make` returns only from the function it happened in, so the test must
  // stop here itself.
  if (HasFatalFailure()) return;
  const cv::Mat expected = cv::imread(file.string(), cv::IMREAD_COLOR);
  // Checks the table against OpenCV first, so that a wrong expectation shows up here and is not
  // blamed on readPicture.
  ASSERT_EQ(!expected.empty(), c.decodes);

  cv::Mat image;
  const Status status = readPicture(file.string(), kDefaultMaxPixels, image);
  if (c.decodes) {
    ASSERT_TRUE(status) << status.reason();
    EXPECT_TRUE(skinmark::test::sameBytes(image, expected));
  } else {
    EXPECT_FALSE(status);
    // A refused file must not leave a partly filled picture with the caller.
    EXPECT_TRUE(image.empty());
  }

  // Which path the file takes.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // readPicture does not tell which path it took, so the file is opened again and given to the
  // direct reader alone.
  ASSERT_GE(fd, 0);
  struct stat info {};
  ASSERT_EQ(::fstat(fd, &info), 0);
  cv::Mat direct;
  // Starts as an error, so a reader that claims the file without setting the status fails the
  // check below.
  Status directStatus = Status::error("not set");
  const bool handled = skinmark::io::detail::readPlainBmp(
      fd, static_cast<std::uint64_t>(info.st_size), direct, directStatus);
  ::close(fd);
  EXPECT_EQ(handled, c.direct);
  if (handled) {
    EXPECT_TRUE(directStatus) << directStatus.reason();
    EXPECT_TRUE(skinmark::test::sameBytes(direct, expected));
  } else {
    // A file the direct reader declines must leave the picture empty, even if the reader had
    // already looked at its headers.
    EXPECT_TRUE(direct.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Files, BmpRead, ::testing::ValuesIn(readCases()),
                         [](const auto& testInfo) { return testInfo.param.name; });

// OpenCV's size limits can be lowered through the environment; it reads
// them once, when it loads, and then refuses larger pictures. With any of
// them set, every file is left to it. Read in a probe process, where the
// variable is set before OpenCV loads.
TEST(BmpReadLimits, OpenCvLimitsSetInTheEnvironmentStillHold) {
  TempDir dir;
  const fs::path file = dir / "picture.bmp";
  // 64 * 64 is 4096 pixels: one more than the first limit allows and exactly the second, which
  // still passes because the limit itself is included.
  skinmark::test::writeFile(file, encoded(noise(64, 64, CV_8UC3)));
  struct Case {
    const char* limit;
    const char* outcome;
  };
  // OpenCV's own check names the limit it failed.
  for (const Case& c :
       {Case{"4095", "outcome: the decoder gave up: pixels <= CV_IO_MAX_IMAGE_PIXELS"},
        Case{"4096", "outcome: decoded"}}) {
    SCOPED_TRACE(c.limit);
    skinmark::test::ProcessOptions options;
    options.env["OPENCV_IO_MAX_IMAGE_PIXELS"] = std::string(c.limit);
    const auto result =
        skinmark::test::runProcess({READ_PICTURE_PROBE_PATH, file.string()}, options);
    // The probe exits with 0 even when the decoder gives up; the result is in its first line of
    // output, the only line compared.
    EXPECT_TRUE(result.exitedWith(0)) << result.err;
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')), c.outcome) << result.out;
  }
}

// The picture is made by a function, so building the table does not hold every picture in memory.
struct WriteCase {
  std::string name;
  std::function<cv::Mat()> image;
  std::string file = "out.bmp";
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

std::vector<WriteCase> writeCases() {
  std::vector<WriteCase> cases;
  // Colour rows need 1, 2, 3 and 0 padding bytes for widths 1 to 4, mask rows 3, 2, 1 and 0; both
  // patterns repeat after that.
  for (int width = 1; width <= 9; ++width) {
    cases.push_back(
        {"ColourWidth" + std::to_string(width), [width] { return noise(width, 4, CV_8UC3); }});
    cases.push_back(
        {"MaskWidth" + std::to_string(width), [width] { return noise(width, 4, CV_8UC1); }});
  }
  // Views whose rows are not contiguous in memory.
  cases.push_back({"ColourView", [] { return noise(40, 30, CV_8UC3)(cv::Rect(3, 2, 13, 7)); }});
  // Rows of 13 bytes lie 40 bytes apart in the larger picture. A writer that ran straight on from
  // one row to the next would pick up pixels outside the view. The view shares ownership of the
  // pixels, so they outlive the temporary parent.
  cases.push_back({"MaskView", [] { return noise(40, 30, CV_8UC1)(cv::Rect(3, 2, 13, 7)); }});
  // More rows, with their padding, than one writev takes.
  cases.push_back({"TallMask", [] { return noise(1, 3000, CV_8UC1); }});
  cases.push_back({"AllColours", [] { return skinmark::test::allColoursImage(); }});
  // The extension check must ignore case, or this picture would be left to OpenCV.
  cases.push_back({"UpperCaseExtension", [] { return noise(5, 3, CV_8UC3); }, "OUT.BMP"});
  return cases;
}

class BmpWrite : public ::testing::TestWithParam<WriteCase> {
 protected:
  TempDir dir_;
};

TEST_P(BmpWrite, WritesTheBytesImencodeGives) {
  const WriteCase& c = GetParam();
  const cv::Mat image = c.image();
  const fs::path file = dir_ / c.file;
  // OpenCV's encoder would give the same bytes, so the comparison below could not show that the
  // direct path was skipped; this check does.
  ASSERT_TRUE(skinmark::io::detail::canWriteBmp(file.extension().string(), image, {}));
  const Status status = writePictureAtomically(file.string(), image, {}, false);
  ASSERT_TRUE(status) << status.reason();
  EXPECT_TRUE(sameFileBytes(skinmark::test::readFile(file), encoded(image)));
  // One entry in the folder means the output alone, with no temporary file left.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(Pictures, BmpWrite, ::testing::ValuesIn(writeCases()),
                         [](const auto& testInfo) { return testInfo.param.name; });

// A picture, or encoder parameters, that the direct path must decline.
struct EncodedCase {
  const char* name;
  std::function<cv::Mat()> image;
  std::vector<int> params;
};

void PrintTo(const EncodedCase& c, std::ostream* os) { *os << c.name; }

class BmpWriteByOpenCv : public ::testing::TestWithParam<EncodedCase> {};

// Pictures the direct path does not take still get cv::imencode's bytes.
TEST_P(BmpWriteByOpenCv, WritesTheBytesImencodeGives) {
  const EncodedCase& c = GetParam();
  const cv::Mat image = c.image();
  // Without this the case could take the direct path unnoticed and no longer test the fallback.
  EXPECT_FALSE(skinmark::io::detail::canWriteBmp(".bmp", image, c.params));
  TempDir dir;
  const fs::path file = dir / "out.bmp";
  const Status status = writePictureAtomically(file.string(), image, c.params, false);
  ASSERT_TRUE(status) << status.reason();
  std::vector<unsigned char> expected;
  // The parameters go to the reference encoder too, so both sides encode under the same settings.
  ASSERT_TRUE(cv::imencode(".bmp", image, expected, c.params));
  EXPECT_TRUE(
      sameFileBytes(skinmark::test::readFile(file), std::string(expected.begin(), expected.end())));
}

// The last case uses the same kind of picture that BmpWrite sends down the direct path; only the
// parameter list makes the difference.
INSTANTIATE_TEST_SUITE_P(
    Pictures, BmpWriteByOpenCv,
    ::testing::Values(EncodedCase{"FourChannels", [] { return noise(7, 5, CV_8UC4); }, {}},
                      EncodedCase{"SixteenBit", [] { return noise(7, 5, CV_16UC3); }, {}},
                      EncodedCase{"WithParameters",
                                  [] { return noise(7, 5, CV_8UC3); },
                                  {cv::IMWRITE_JPEG_QUALITY, 90}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
