// Checked reading from real files: special files, the pixel limit, a pixel
// bomb in a child process whose peak memory is measured, and decoding that
// must equal cv::imread's.
#include "io/picture_io.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <thread>
#include <vector>

#include "io/crafted_pictures.h"
#include "modules.h"
#include "modules/decode_pixel_limit.h"
#include "oracle/reference_oracle.h"
#include "support/fixtures.h"
#include "support/isolation.h"
#include "support/process.h"
#include "temporary_folder.h"

namespace {

namespace fs = std::filesystem;
namespace modules = skinmark::modules;
using skinmark::Status;
using skinmark::io::checkPictureFile;
using skinmark::io::decodePicture;
using skinmark::io::kDefaultMaxPixels;
using skinmark::io::readPicture;
using skinmark::test::TempDir;

std::vector<unsigned char> bytesOf(const std::string& text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

struct SpecialCase {
  const char* name;
  const char* reason;
};

class SpecialFile : public ::testing::TestWithParam<SpecialCase> {
 protected:
  // Lays out the case, in a folder of its own, and returns the path to
  // check.
  std::string makeCase(const std::string& name) {
    dir_ = std::make_unique<TempDir>();
    const fs::path path = *dir_ / "picture.png";
    if (name == "Fifo") {
      EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else if (name == "Folder") {
      fs::create_directory(path);
    } else if (name == "Device") {
      return "/dev/zero";
    } else if (name == "Empty") {
      skinmark::test::writeFile(path, "");
    } else if (name == "Missing") {
      // nothing there
    } else if (name == "Unreadable") {
      skinmark::test::writeFile(path, skinmark::test::zeroPng(4, 4, true));
      fs::permissions(path, fs::perms::none);
    }
    return path.string();
  }

  std::unique_ptr<TempDir> dir_;
};

// A FIFO with no writer and an endless device must be refused at once: a
// read would wait, or go on, for ever. A file without read permission is
// checked as a user who lacks it (root's rights pass over it).
TEST_P(SpecialFile, IsRefusedAtOnceWithAReason) {
  const SpecialCase& c = GetParam();
  const auto check = [&] {
    const std::string path = makeCase(c.name);
    const Status status = checkPictureFile(path, kDefaultMaxPixels);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.reason(), c.reason);

    cv::Mat image(2, 2, CV_8UC3);
    const Status read = readPicture(path, kDefaultMaxPixels, image);
    EXPECT_FALSE(read);
    EXPECT_EQ(read.reason(), c.reason);
    EXPECT_TRUE(image.empty());
  };
  if (std::string(c.name) == "Unreadable") {
    skinmark::test::runUnprivileged(check);
  } else {
    check();
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialFile,
                         ::testing::Values(SpecialCase{"Fifo", "not a regular file (a FIFO)"},
                                           SpecialCase{"Folder", "not a regular file (a folder)"},
                                           SpecialCase{"Device", "not a regular file (a device)"},
                                           SpecialCase{"Empty", "the file is empty"},
                                           SpecialCase{"Missing", "no such file or folder"},
                                           SpecialCase{"Unreadable",
                                                       "cannot be opened: permission denied"}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct LimitCase {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  std::uint64_t maxPixels;
  const char* reason;  // empty: accepted
};

class PixelLimit : public ::testing::TestWithParam<LimitCase> {};

// The pictures are headers alone: within the limit the check passes, and
// the decoder then refuses a file far too small for the size it declares.
TEST_P(PixelLimit, IsCheckedOnTheDeclaredSize) {
  const LimitCase& c = GetParam();
  TempDir dir;
  const std::string header = skinmark::test::zeroPng(c.width, c.height, false);
  skinmark::test::writeFile(dir / "picture.png", header);
  const Status status = checkPictureFile((dir / "picture.png").string(), c.maxPixels);
  const bool accepted = *c.reason == '\0';
  EXPECT_EQ(status.ok(), accepted);
  EXPECT_EQ(status.reason(), c.reason);

  cv::Mat image;
  const Status decoded = decodePicture(bytesOf(header), c.maxPixels, image);
  EXPECT_FALSE(decoded);
  EXPECT_EQ(decoded.reason(),
            accepted ? "the picture is damaged: " + std::to_string(header.size()) +
                           " bytes cannot hold the " + std::to_string(c.width) + " x " +
                           std::to_string(c.height) + " pixels the header declares"
                     : std::string(c.reason));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PixelLimit,
    ::testing::Values(
        LimitCase{"Bomb", 20000, 20000, kDefaultMaxPixels,
                  "the picture declares 20000 x 20000 pixels, more than the limit of 250000000"},
        LimitCase{"AtTheLimit", 1000, 500, 500000, ""},
        LimitCase{"OnePixelOver", 1000, 500, 499999,
                  "the picture declares 1000 x 500 pixels, more than the limit of 499999"},
        // Neither side alone is over the limit, the product is, and it does
        // not fit in 32 bits.
        LimitCase{"ProductAbove32Bits", 0x7fffffff, 0x7fffffff, kDefaultMaxPixels,
                  "the picture declares 2147483647 x 2147483647 pixels, more than the limit of "
                  "250000000"},
        LimitCase{"OneSideOver", 300000000, 1, kDefaultMaxPixels,
                  "the picture declares 300000000 x 1 pixels, more than the limit of 250000000"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

struct ChildRead {
  std::string outcome;
  long peakKiB = -1;
};

ChildRead readInChild(const std::string& path) {
  skinmark::test::ProcessOptions options;
  options.timeoutSeconds = 120;
  const auto result = skinmark::test::runProcess({READ_PICTURE_PROBE_PATH, path}, options);
  EXPECT_TRUE(result.exitedWith(0)) << result.err;
  ChildRead read;
  const std::size_t outcome = result.out.find("outcome: ");
  const std::size_t peak = result.out.find("peak: ");
  if (outcome != std::string::npos && peak != std::string::npos) {
    read.outcome = result.out.substr(outcome + 9, result.out.find('\n', outcome) - outcome - 9);
    read.peakKiB = std::atol(result.out.c_str() + peak + 6);
  }
  return read;
}

// A real, complete PNG of 20000 x 20000 zero pixels (about 400 kB). The
// decoder alone would allocate 1.2 GB for it; refused, the child stays near
// the size it has when it decodes a tiny picture.
TEST(PixelBomb, IsRefusedWithBoundedMemory) {
  TempDir dir;
  const std::string bomb = (dir / "bomb.png").string();
  skinmark::test::writeFile(bomb, skinmark::test::zeroPng(20000, 20000, true));
  const std::string small = (dir / "small.png").string();
  skinmark::test::writeFile(small, skinmark::test::zeroPng(64, 64, true));

  const ChildRead refused = readInChild(bomb);
  EXPECT_EQ(refused.outcome,
            "the picture declares 20000 x 20000 pixels, more than the limit of 250000000");
  const ChildRead baseline = readInChild(small);
  EXPECT_EQ(baseline.outcome, "decoded");

  std::printf("peak memory: bomb refused %ld KiB, 64 x 64 picture decoded %ld KiB\n",
              refused.peakKiB, baseline.peakKiB);
  ASSERT_GT(refused.peakKiB, 0);
  EXPECT_LT(refused.peakKiB, baseline.peakKiB + 8 * 1024);
  // AddressSanitizer's shadow memory alone is more than the bound.
  if (!kAddressSanitizer) {
    EXPECT_LT(refused.peakKiB, 100 * 1024);
  }
}

// A header a careless reading takes for another size than the decoder: the
// limit holds on the decoder's size, 64 x 64, from a path and from bytes (as
// standard input is read), and a limit that admits it gives imread's pixels.
class LimitAtTheDecoder : public ::testing::TestWithParam<skinmark::test::MisreadHeader> {};

TEST_P(LimitAtTheDecoder, HoldsOnTheSizeTheDecoderReads) {
  TempDir dir;
  const std::string path = (dir / ("in" + skinmark::test::extensionOf(GetParam()))).string();
  const std::string bytes = skinmark::test::misreadHeaderPicture(GetParam(), 64, 64, true);
  skinmark::test::writeFile(path, bytes);
  const cv::Mat expected = cv::imread(path, cv::IMREAD_COLOR);
  ASSERT_EQ(expected.size(), cv::Size(64, 64)) << "the decoder must see 64 x 64";

  cv::Mat image;
  const Status fromPath = readPicture(path, 4095, image);
  EXPECT_EQ(fromPath.reason(), "the picture declares 64 x 64 pixels, more than the limit of 4095");
  EXPECT_TRUE(image.empty());
  const Status fromBytes = decodePicture(bytesOf(bytes), 4095, image);
  EXPECT_EQ(fromBytes.reason(), "the picture declares 64 x 64 pixels, more than the limit of 4095");
  EXPECT_TRUE(image.empty());

  ASSERT_TRUE(readPicture(path, 4096, image));
  EXPECT_TRUE(skinmark::test::sameBytes(image, expected));
  ASSERT_TRUE(decodePicture(bytesOf(bytes), 4096, image));
  EXPECT_TRUE(skinmark::test::sameBytes(image, expected));
}

INSTANTIATE_TEST_SUITE_P(Headers, LimitAtTheDecoder,
                         ::testing::ValuesIn(skinmark::test::kMisreadHeaders),
                         [](const auto& param) { return skinmark::test::nameOf(param.param); });

// The limit at OpenCV's decoders, on its own (the header check above comes
// first and reads these headers as the decoders do): a decode that would
// make more pixels than the limit is refused before they are allocated,
// with the size the decoder asked for, through the imgcodecs module from
// bytes and from a file, and under a DecodePixelLimit as skin-detector
// holds cv::imread; other threads are not held.
TEST(LimitAtTheDecoder, HoldsBelowTheHeaderCheck) {
  TempDir dir;
  const cv::Mat picture(48, 64, CV_8UC3, cv::Scalar(30, 60, 90));
  cv::Mat floating;
  picture.convertTo(floating, CV_32FC3, 1.0 / 255);
  modules::PictureCodecs* codecs = nullptr;
  ASSERT_TRUE(skinmark::io::pictureCodecs(codecs));
  std::string folder;
  ASSERT_TRUE(skinmark::io::detail::privateTemporaryFolder(folder));
  for (const char* extension : {".ppm", ".pam", ".pfm", ".hdr", ".exr"}) {
    SCOPED_TRACE(extension);
    const bool floats = std::string(extension) == ".pfm" || std::string(extension) == ".exr";
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(cv::imencode(extension, floats ? floating : picture, bytes));
    const std::string path = (dir / (std::string("in") + extension)).string();
    skinmark::test::writeFile(path, std::string(bytes.begin(), bytes.end()));
    const cv::Mat expected = cv::imread(path, cv::IMREAD_COLOR);
    ASSERT_EQ(expected.size(), picture.size());

    for (const bool fromFile : {false, true}) {
      for (const std::uint64_t maxPixels : {3071u, 3072u}) {
        modules::DecodeLimit limit;
        limit.maxPixels = maxPixels;
        cv::Mat image;
        std::string why;
        const bool decoded =
            fromFile ? codecs->readFile(path, true, limit, image, why)
                     : codecs->decode(bytes.data(), bytes.size(), true, folder, limit, image, why);
        EXPECT_EQ(decoded, maxPixels == 3072) << why;
        EXPECT_EQ(limit.refused, maxPixels == 3071);
        if (limit.refused) {
          EXPECT_EQ(limit.width, 64u);
          EXPECT_EQ(limit.height, 48u);
          EXPECT_TRUE(image.empty());
        } else {
          EXPECT_TRUE(skinmark::test::sameBytes(image, expected));
        }
      }
    }

    cv::Mat image;
    std::uint64_t width = 0, height = 0;
    {
      const modules::DecodePixelLimit held(3071);
      try {
        image = cv::imread(path, cv::IMREAD_COLOR);
      } catch (const std::exception&) {
        image.release();
      }
      EXPECT_TRUE(held.refused(width, height));
      EXPECT_TRUE(image.empty());
      cv::Mat elsewhere;
      std::thread([&] { elsewhere.create(100, 100, CV_8UC3); }).join();
      EXPECT_FALSE(elsewhere.empty());
    }
    EXPECT_EQ(width, 64u);
    EXPECT_EQ(height, 48u);
    {
      const modules::DecodePixelLimit held(3072);
      image = cv::imread(path, cv::IMREAD_COLOR);
      EXPECT_FALSE(held.refused(width, height));
    }
    EXPECT_TRUE(skinmark::test::sameBytes(image, expected));
  }
}

// The same headers declaring 20000 x 20000 to the decoder, in a child whose
// peak memory is measured: refused before the pixels are allocated.
TEST(PixelBomb, MisreadHeadersAreRefusedWithBoundedMemory) {
  TempDir dir;
  for (const auto kind : skinmark::test::kMisreadHeaders) {
    SCOPED_TRACE(skinmark::test::nameOf(kind));
    const std::string bomb = (dir / ("bomb" + skinmark::test::extensionOf(kind))).string();
    skinmark::test::writeFile(bomb,
                              skinmark::test::misreadHeaderPicture(kind, 20000, 20000, false));
    const ChildRead refused = readInChild(bomb);
    EXPECT_EQ(refused.outcome,
              "the picture declares 20000 x 20000 pixels, more than the limit of 250000000");
    std::printf("peak memory: %s refused %ld KiB\n", skinmark::test::nameOf(kind).c_str(),
                refused.peakKiB);
    ASSERT_GT(refused.peakKiB, 0);
    if (!kAddressSanitizer) {
      EXPECT_LT(refused.peakKiB, 100 * 1024);
    }
  }
}

// OpenCV's temporary files (imdecode and imencode of the formats without a
// memory reader or writer) go to the process's private folder, mode 0700,
// and every call leaves it empty, whether the codec succeeded or threw.
TEST(PrivateTemporaryFolder, TakesOpenCvsFilesAndIsLeftEmpty) {
  const cv::Mat picture(16, 16, CV_8UC3, cv::Scalar(10, 80, 200));
  std::vector<unsigned char> hdr;
  ASSERT_TRUE(skinmark::io::encodePicture(".hdr", picture, {}, hdr));
  const char* named = std::getenv("OPENCV_TEMP_PATH");
  ASSERT_NE(named, nullptr) << "OpenCV's temporary files would go to /tmp";
  const std::string folder = named;
  struct stat info {};
  ASSERT_EQ(::lstat(folder.c_str(), &info), 0) << folder;
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(info.st_uid, ::geteuid());
  EXPECT_TRUE(fs::is_empty(folder));

  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
  const auto encoded = [&](const char* extension, const cv::Mat& image) {
    std::vector<unsigned char> bytes;
    return static_cast<bool>(skinmark::io::encodePicture(extension, image, {}, bytes));
  };
  cv::Mat image;
  struct Step {
    const char* what;
    std::function<bool()> run;
    bool succeeds;
  };
  const std::vector<Step> steps = {
      {"encode .hdr", [&] { return encoded(".hdr", picture); }, true},
      {"encode .pfm", [&] { return encoded(".pfm", picture); }, true},
      {"encode .jp2", [&] { return encoded(".jp2", cv::Mat(64, 64, CV_8UC3, cv::Scalar(9))); },
       true},
      // OpenJPEG cannot start on one pixel; the PFM encoder takes no alpha.
      {"encode .jp2, refused", [&] { return encoded(".jp2", cv::Mat(1, 1, CV_8UC3)); }, false},
      {"encode .pfm, refused", [&] { return encoded(".pfm", cv::Mat(4, 4, CV_8UC4)); }, false},
      {"decode .hdr",
       [&] { return static_cast<bool>(decodePicture(hdr, kDefaultMaxPixels, image)); }, true},
      {"decode .exr",
       [&] {
         const std::string exr = skinmark::test::misreadHeaderPicture(
             skinmark::test::MisreadHeader::kExrTwoDataWindows, 64, 64, true);
         return static_cast<bool>(decodePicture(bytesOf(exr), 4096, image));
       },
       true},
      // Refused by the limit as the decoder allocates, below the header
      // check: imdecode throws with its temporary file in place.
      {"decode .exr in the module, refused",
       [&] {
         const std::string exr = skinmark::test::misreadHeaderPicture(
             skinmark::test::MisreadHeader::kExrTwoDataWindows, 64, 64, true);
         modules::PictureCodecs* codecs = nullptr;
         if (!skinmark::io::pictureCodecs(codecs)) return true;
         modules::DecodeLimit limit;
         limit.maxPixels = 4095;
         std::string why;
         return codecs->decode(reinterpret_cast<const unsigned char*>(exr.data()), exr.size(), true,
                               folder, limit, image, why) ||
                !limit.refused;
       },
       false},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(step.run(), step.succeeds) << step.what;
    EXPECT_TRUE(fs::is_empty(folder)) << step.what << " left a file";
  }
  char events[4096];
  EXPECT_GT(::read(watch, events, sizeof(events)), 0) << "OpenCV made nothing in the folder";
  ::close(watch);
}

// Decoding must give exactly what cv::imread(path, IMREAD_COLOR) gives:
// grey, paletted, paletted with alpha and 16-bit files all become 8-bit BGR.
class SameAsImread : public ::testing::TestWithParam<std::string> {};

TEST_P(SameAsImread, FromPathAndFromBytes) {
  const std::string path = GetParam();
  const cv::Mat expected = cv::imread(path, cv::IMREAD_COLOR);
  ASSERT_FALSE(expected.empty());

  cv::Mat fromPath;
  const Status read = readPicture(path, kDefaultMaxPixels, fromPath);
  ASSERT_TRUE(read) << read.reason();
  EXPECT_EQ(fromPath.type(), CV_8UC3);
  EXPECT_TRUE(skinmark::test::sameBytes(fromPath, expected));

  cv::Mat fromBytes;
  const Status decoded =
      decodePicture(bytesOf(skinmark::test::readFile(path)), kDefaultMaxPixels, fromBytes);
  ASSERT_TRUE(decoded) << decoded.reason();
  EXPECT_TRUE(skinmark::test::sameBytes(fromBytes, expected));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, SameAsImread,
    ::testing::Values(SKINMARK_SAMPLE_IMAGE, skinmark::test::testData("camera.png").string(),
                      skinmark::test::testData("palette_gray.png").string(),
                      skinmark::test::testData("palette_color.png").string(),
                      skinmark::test::testData("foo3x5x4indexed.png").string(),
                      skinmark::test::testData("chessboard_GRAY_U16.tif").string()),
    [](const auto& testInfo) {
      std::string name = fs::path(testInfo.param).stem().string();
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

struct UndecodableCase {
  const char* name;
  std::string bytes;
  const char* reason;
};

class Undecodable : public ::testing::TestWithParam<UndecodableCase> {};

// Files whose header passes but whose data does not decode.
TEST_P(Undecodable, GivesAPlainReasonAndNoPicture) {
  const UndecodableCase& c = GetParam();
  TempDir dir;
  skinmark::test::writeFile(dir / "picture", c.bytes);
  cv::Mat image;
  const Status status = readPicture((dir / "picture").string(), kDefaultMaxPixels, image);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.reason(), c.reason);
  EXPECT_TRUE(image.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, Undecodable,
    ::testing::Values(UndecodableCase{"PngCutAfterFirstRow", skinmark::test::zeroPng(64, 64, false),
                                      "the picture is damaged: Not enough image data"},
                      UndecodableCase{
                          "JpegCutInHeader",
                          skinmark::test::readFile(skinmark::test::testData("truncated.jpg")),
                          "the picture is damaged: the data ends early"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
