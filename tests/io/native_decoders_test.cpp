// The decoders built on each format's own library give cv::imread's pixels,
// name damaged files as such, and refuse what cannot be what it declares.
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "io/picture_io.h"
#include "modules/bgr_picture.h"
#include "oracle/reference_oracle.h"
#include "picture_decoders.h"
#include "support/fixtures.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using skinmark::Status;
using skinmark::io::PictureReadOptions;
using skinmark::test::TempDir;

// Gradients under noise: something like a photo for the lossy encoders,
// at a size that is no multiple of any block or tile.
cv::Mat busyPicture(int width, int height) {
  cv::Mat picture(height, width, CV_8UC3);
  // The noise comes from OpenCV's default generator, whose state moves on with each call, so two
  // pictures of the same size made one after the other differ in their pixels.
  cv::randu(picture, 0, 256);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      cv::Vec3b& p = picture.at<cv::Vec3b>(y, x);
      // Dividing by 8 leaves noise of 0 to 31 on top of the gradient, and the mask wraps the sum:
      // noise 255 at x = 100 gives 31 + 200 = 231, while at x = 120 the sum 271 wraps to 15. The
      // wrap adds hard edges to the smooth slopes.
      p[0] = static_cast<unsigned char>((p[0] / 8 + x * 2) & 255);
      p[1] = static_cast<unsigned char>((p[1] / 8 + y * 2) & 255);
      p[2] = static_cast<unsigned char>((p[2] / 8 + x + y) & 255);
    }
  }
  return picture;
}

// The picture as floats in [0, 1], for the float-only formats.
cv::Mat floats(const cv::Mat& picture) {
  cv::Mat out;
  // The number of channels is kept, so the same helper serves colour and grey sources. The scale
  // maps 255 to 1.0 and 0 to 0.0.
  picture.convertTo(out, CV_MAKETYPE(CV_32F, picture.channels()), 1.0 / 255);
  return out;
}

// Gives a file's content in the form decodePicture takes, so that a test can read the same bytes
// once by path and once from memory.
std::vector<unsigned char> fileBytes(const fs::path& path) {
  const std::string text = skinmark::test::readFile(path);
  return std::vector<unsigned char>(text.begin(), text.end());
}

// By default damage is refused and orientation is applied, so a test names only what it changes.
// The image and the warnings are the caller's own objects, and nothing here clears them before the
// call; tests can therefore look at what a refused read left in them.
Status readNative(const fs::path& path, cv::Mat& image, std::vector<std::string>& warnings,
                  bool acceptDamaged = false, bool applyOrientation = true) {
  PictureReadOptions options;
  options.acceptDamaged = acceptDamaged;
  options.applyOrientation = applyOrientation;
  return skinmark::io::readPicture(path.string(), options, image, warnings);
}

// Runs ImageMagick's convert on the busy picture.
fs::path converted(const TempDir& dir, const std::string& name,
                   const std::vector<std::string>& args) {
  // The source is written once per directory and then reused, so all conversions in one test start
  // from the same pixels. The cut-file test relies on one directory for several formats; a test
  // that makes a new directory gets a new source.
  const fs::path source = dir / "source.png";
  if (!fs::exists(source)) {
    EXPECT_TRUE(cv::imwrite(source.string(), busyPicture(203, 117)));
  }
  std::vector<std::string> argv = {"convert", source.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const fs::path out = dir / name;
  // A last argument such as "PNG8:" names the encoder's variant.
  std::string prefix;
  // The variant has to stand in front of the output path, not before it as an argument of its own:
  // "PNG8:" is taken off the list and the last argument becomes "PNG8:" followed by the path. With
  // no extra arguments the last one is the source path, which ends in ".png" and stays where it
  // is.
  if (!argv.empty() && argv.back().back() == ':') {
    prefix = argv.back();
    argv.pop_back();
  }
  argv.push_back(prefix + out.string());
  const auto result = skinmark::test::runProcess(argv);
  // A fatal assertion needs a function that returns void, so a failed conversion is only recorded
  // here. The caller still gets the path and has to notice that the file is not usable.
  EXPECT_TRUE(result.exitedWith(0)) << name << ": " << result.err;
  return out;
}

// One run of convert: the arguments go between the source and the output, and a last one that ends
// in a colon is joined to the output path by converted().
struct ConvertedCase {
  const char* name;  // the file name, whose extension picks the format
  std::vector<std::string> args;
};

class NativeSameAsImread : public testing::TestWithParam<ConvertedCase> {};

// cv::imread is the reference here, so no expected pixels are stored. Each file is read twice,
// with its orientation applied and as stored; for the files with an orientation tag the two
// readings check different paths through the decoder.
TEST_P(NativeSameAsImread, GivesTheSamePixels) {
  TempDir dir;
  const fs::path file = converted(dir, GetParam().name, GetParam().args);
  const cv::Mat expected = cv::imread(file.string(), cv::IMREAD_COLOR);
  // Without this check, a file that imread cannot read would leave nothing to compare the decoder
  // against.
  ASSERT_FALSE(expected.empty()) << GetParam().name;
  cv::Mat image;
  std::vector<std::string> warnings;
  const Status status = readNative(file, image, warnings);
  ASSERT_TRUE(status.ok()) << GetParam().name << ": " << status.reason();
  EXPECT_TRUE(skinmark::test::sameBytes(image, expected)) << GetParam().name;

  // Without orientation: as imread with IMREAD_IGNORE_ORIENTATION.
  const cv::Mat stored =
      cv::imread(file.string(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
  // The two flags are acceptDamaged and applyOrientation, in that order. Damage stays refused, so
  // the decoder must find the file whole in this mode too.
  ASSERT_TRUE(readNative(file, image, warnings, false, false).ok());
  EXPECT_TRUE(skinmark::test::sameBytes(image, stored)) << GetParam().name << " (as stored)";
}

// The names must stay distinct even after every character other than a letter or digit has become
// an underscore, because they also name the tests: "a-b.png" and "a_b.png" would clash. Rows with
// a tile or strip geometry use sizes that do not divide 203 x 117, which leaves partly filled
// tiles and a short last strip.
const ConvertedCase kConvertedCases[] = {
    {"baseline.jpg", {"-quality", "90"}},
    {"grey.jpg", {"-colorspace", "Gray"}},
    {"cmyk.jpg", {"-colorspace", "CMYK"}},
    {"progressive.jpg", {"-interlace", "JPEG"}},
    {"arithmetic.jpg", {"-define", "jpeg:arithmetic-coding=true"}},
    {"subsampled444.jpg", {"-sampling-factor", "1x1"}},
    {"subsampled422.jpg", {"-sampling-factor", "2x1"}},
    {"rgb.png", {}},
    {"grey.png", {"-colorspace", "Gray"}},
    {"grey2bit.png", {"-colorspace", "Gray", "-depth", "2"}},
    {"deep.png", {"-depth", "16"}},
    {"deep-grey.png", {"-colorspace", "Gray", "-depth", "16"}},
    {"palette.png", {"-colors", "50", "PNG8:"}},
    {"alpha.png", {"-alpha", "set", "-channel", "A", "-evaluate", "set", "60%", "PNG32:"}},
    {"grey-alpha.png",
     {"-colorspace", "Gray", "-alpha", "set", "-channel", "A", "-evaluate", "set", "50%", "-type",
      "GrayscaleAlpha"}},
    {"interlaced.png", {"-interlace", "PNG"}},
    {"lossy.webp", {"-quality", "80"}},
    {"lossless.webp", {"-define", "webp:lossless=true"}},
    {"alpha.webp", {"-alpha", "set", "-channel", "A", "-evaluate", "set", "70%"}},
    {"strips.tiff", {"-define", "tiff:rows-per-strip=10"}},
    {"tiles.tiff", {"-define", "tiff:tile-geometry=64x48"}},
    {"lzw-predictor.tiff", {"-compress", "LZW", "-define", "tiff:predictor=2"}},
    {"zip.tiff", {"-compress", "Zip"}},
    {"packbits.tiff", {"-compress", "RLE"}},
    {"jpeg.tiff", {"-compress", "JPEG"}},
    {"planar.tiff", {"-interlace", "Plane"}},
    {"deep.tiff", {"-depth", "16"}},
    {"grey.tiff", {"-colorspace", "Gray"}},
    {"palette.tiff", {"-colors", "40", "-type", "Palette"}},
    {"alpha.tiff", {"-alpha", "set", "-channel", "A", "-evaluate", "set", "60%"}},
    {"cmyk.tiff", {"-colorspace", "CMYK"}},
    {"top-right.tiff", {"-orient", "TopRight"}},
    {"bottom-right.tiff", {"-orient", "BottomRight"}},
    {"bottom-left.tiff", {"-orient", "BottomLeft"}},
    {"left-top.tiff", {"-orient", "LeftTop"}},
    {"right-top.tiff", {"-orient", "RightTop"}},
    {"right-bottom.tiff", {"-orient", "RightBottom"}},
    {"left-bottom-tiles.tiff", {"-orient", "LeftBottom", "-define", "tiff:tile-geometry=64x48"}},
    {"right-top-strips.tiff", {"-orient", "RightTop", "-define", "tiff:rows-per-strip=7"}},
};

INSTANTIATE_TEST_SUITE_P(Formats, NativeSameAsImread, testing::ValuesIn(kConvertedCases),
                         [](const testing::TestParamInfo<ConvertedCase>& param) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "deep-grey.png" becomes "deep_grey_png".
                           std::string name = param.param.name;
                           for (char& c : name) {
                             // The cast matters because isalnum is undefined for negative values,
                             // which a plain char can hold.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST(NativeDecoders, FixturesGiveTheSamePixels) {
  for (const char* name : {"camera.png", "chessboard_GRAY_U16.tif", "foo3x5x4indexed.png",
                           "palette_color.png", "palette_gray.png"}) {
    const fs::path file = skinmark::test::testData(name);
    cv::Mat image;
    std::vector<std::string> warnings;
    ASSERT_TRUE(readNative(file, image, warnings).ok()) << name;
    EXPECT_TRUE(skinmark::test::sameBytes(image, cv::imread(file.string(), cv::IMREAD_COLOR)))
        << name;
    // These files are whole and hold one picture, so a warning here would be a false alarm. The
    // converted files are not held to this.
    EXPECT_TRUE(warnings.empty()) << name;
  }
}

// Each file (named with its extension, or as a JPEG) read as cv::imread
// reads it, with its orientation applied and as stored.
void expectOrientedAsImread(
    const TempDir& dir,
    const std::vector<std::pair<std::string, std::vector<unsigned char>>>& files) {
  for (const auto& [name, bytes] : files) {
    const fs::path path = dir / (name.find('.') == std::string::npos ? name + ".jpg" : name);
    skinmark::test::writeFile(path, std::string(bytes.begin(), bytes.end()));
    const cv::Mat expected = cv::imread(path.string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(expected.empty()) << name;
    cv::Mat image;
    std::vector<std::string> warnings;
    ASSERT_TRUE(readNative(path, image, warnings).ok()) << name;
    EXPECT_TRUE(skinmark::test::sameBytes(image, expected)) << name;
    ASSERT_TRUE(readNative(path, image, warnings, false, false).ok()) << name;
    EXPECT_TRUE(skinmark::test::sameBytes(
        image, cv::imread(path.string(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION)))
        << name << " (as stored)";
  }
}

// Every EXIF orientation, and EXIF blocks OpenCV finds no orientation in:
// an XMP block first, a directory cut off inside the orientation entry, a
// string entry pointing past the end after the orientation (which ends
// OpenCV's reading but keeps the orientation), and values outside 1..8.
TEST(NativeDecoders, JpegOrientationsAreImreads) {
  TempDir dir;
  std::vector<unsigned char> plain;
  ASSERT_TRUE(cv::imencode(".jpg", busyPicture(53, 31), plain));
  std::vector<std::pair<std::string, std::vector<unsigned char>>> files;
  for (int orientation = 0; orientation <= 9; ++orientation) {
    files.emplace_back("orientation" + std::to_string(orientation),
                       skinmark::test::withExifOrientation(plain, orientation));
  }
  std::vector<unsigned char> cut = skinmark::test::withExifOrientation(plain, 6);
  cut[5] = 2 + 6 + 8 + 2 + 9;  // the APP1 segment ends inside the entry's value
  cut.erase(cut.begin() + 4 + cut[5], cut.begin() + 4 + 34);
  files.emplace_back("cut-entry", cut);
  std::vector<unsigned char> xmpFirst = skinmark::test::withExifOrientation(plain, 6);
  const std::string xmp = "http://ns.adobe.com/xap/1.0/";
  std::vector<unsigned char> segment = {0xFF, 0xE1, 0, static_cast<unsigned char>(xmp.size() + 3)};
  segment.insert(segment.end(), xmp.begin(), xmp.end());
  segment.push_back(0);
  xmpFirst.insert(xmpFirst.begin() + 2, segment.begin(), segment.end());
  files.emplace_back("xmp-first", xmpFirst);
  std::vector<unsigned char> badString = skinmark::test::withExifOrientation(plain, 6);
  // A second entry (make, ASCII, 100 bytes at offset 5000) after the
  // orientation: the count of entries becomes 2 and the entry takes the
  // place of the next-directory offset.
  badString[4 + 2 + 6 + 8] = 2;
  const std::vector<unsigned char> make = {0x0F, 0x01, 2, 0, 100, 0, 0, 0, 0x88, 0x13, 0, 0};
  badString.insert(badString.begin() + 4 + 2 + 6 + 8 + 2 + 12, make.begin(), make.end());
  badString[5] = static_cast<unsigned char>(badString[5] + make.size());
  files.emplace_back("bad-string", badString);

  expectOrientedAsImread(dir, files);
}

// Every EXIF orientation in the other containers that carry one: a PNG's
// eXIf chunk before the image data and after it, and a WebP's EXIF chunk
// (which OpenCV 4.6 leaves unapplied). TIFF's own Orientation tag is among
// the converted cases above.
TEST(NativeDecoders, ExifOrientationsInEveryContainerAreImreads) {
  TempDir dir;
  const cv::Mat picture = busyPicture(53, 31);
  std::vector<unsigned char> png, webp;
  ASSERT_TRUE(cv::imencode(".png", picture, png));
  ASSERT_TRUE(cv::imencode(".webp", picture, webp, {cv::IMWRITE_WEBP_QUALITY, 101}));
  std::vector<std::pair<std::string, std::vector<unsigned char>>> files;
  for (int orientation = 0; orientation <= 9; ++orientation) {
    const std::string n = std::to_string(orientation);
    files.emplace_back("orientation" + n + ".png",
                       skinmark::test::pngWithExifOrientation(png, orientation, false));
    files.emplace_back("after-data-orientation" + n + ".png",
                       skinmark::test::pngWithExifOrientation(png, orientation, true));
    files.emplace_back("orientation" + n + ".webp",
                       skinmark::test::webpWithExifOrientation(webp, 53, 31, orientation));
  }
  expectOrientedAsImread(dir, files);
}

// Each format cut short: an error naming the damage by default. JPEG and
// TIFF still decode with the rest left blank; with acceptDamaged that is
// imread's picture, and the damage becomes a warning.
TEST(NativeDecoders, CutFilesAreNamedDamaged) {
  TempDir dir;
  for (const char* name : {"cut.jpg", "cut.png", "cut.webp", "cut.tiff", "cut-progressive.jpg"}) {
    const std::string extension = fs::path(name).extension().string();
    const fs::path whole = converted(dir, std::string("whole") + name,
                                     std::string(name) == "cut-progressive.jpg"
                                         ? std::vector<std::string>{"-interlace", "JPEG"}
                                         : std::vector<std::string>{"-compress", "None"});
    const std::string bytes = skinmark::test::readFile(whole);
    const fs::path cut = dir / name;
    // Multiplying before dividing keeps the integer arithmetic exact enough: 1000 bytes leave 600.
    // The headers at the front survive, so the decoder starts normally and runs out of data later.
    skinmark::test::writeFile(cut, bytes.substr(0, bytes.size() * 6 / 10));
    cv::Mat image;
    std::vector<std::string> warnings;
    const Status status = readNative(cut, image, warnings);
    ASSERT_FALSE(status.ok()) << name;
    SCOPED_TRACE(std::string(name) + ": " + status.reason());
    // rfind with position 0 can match only at the very start, so this tests for a prefix. What
    // follows the prefix may differ between formats.
    EXPECT_EQ(status.reason().rfind("the picture is damaged: ", 0), 0u)
        << name << ": " << status.reason();
    EXPECT_TRUE(image.empty());

    const cv::Mat expected = cv::imread(cut.string(), cv::IMREAD_COLOR);
    const Status accepted = readNative(cut, image, warnings, true);
    // The reference decides which formats can be salvaged: where imread returns nothing, accepting
    // damage must not turn the file into a picture either.
    if (expected.empty()) {
      EXPECT_FALSE(accepted.ok()) << name;
      continue;
    }
    ASSERT_TRUE(accepted.ok()) << name << ": " << accepted.reason();
    EXPECT_TRUE(skinmark::test::sameBytes(image, expected)) << name;
    // The same vector went through the refused read before, so one entry after both calls also
    // shows that the damage is not reported twice.
    ASSERT_EQ(warnings.size(), 1u) << name;
    EXPECT_EQ(warnings[0].rfind("the picture is damaged: ", 0), 0u) << warnings[0];
  }
}

// A JPEG whose frame header declares 15000 x 15000 pixels but holds a few
// kilobytes of data: refused before 675 MB are allocated.
TEST(NativeDecoders, JpegFarTooSmallForItsSizeIsRefused) {
  std::vector<unsigned char> jpeg;
  ASSERT_TRUE(cv::imencode(".jpg", busyPicture(64, 64), jpeg));
  // Searches for the baseline frame header, marker FF C0. After the marker come 2 bytes of length
  // and 1 of precision, so the height is at i + 5 and the width at i + 7, both big-endian. 15000
  // is written as 58 and 152, since 58 * 256 + 152 = 15000. The search starts after the
  // start-of-image marker, and the bound keeps i + 8 inside the data.
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = 15000 >> 8;
      jpeg[i + 6] = 15000 & 255;
      jpeg[i + 7] = 15000 >> 8;
      jpeg[i + 8] = 15000 & 255;
      // Stopping at the first match keeps later bytes, such as the compressed data, unchanged.
      break;
    }
  }
  cv::Mat image;
  std::vector<std::string> warnings;
  PictureReadOptions options;
  // With damage accepted, the refusal cannot come merely from the default strictness about cut
  // files; the size check has to hold by itself.
  options.acceptDamaged = true;
  const Status status = skinmark::io::decodePicture(jpeg, options, image, warnings);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.reason().find("cannot hold the 15000 x 15000 pixels"), std::string::npos)
      << status.reason();
}

// Each decoder holds the pixel limit itself, for callers whose header check
// another parser made, and words a refusal as the header check does.
TEST(NativeDecoders, EachRefusesASizeOverThePixelLimitInTheHeaderChecksWords) {
  using Decode = Status (*)(const skinmark::io::detail::DecodeRequest&, cv::Mat&,
                            skinmark::io::detail::DecodeOutcome&);
  // The four decoders share one signature, so a table of function pointers can run the same two
  // checks on each. They are called directly, without readPicture or decodePicture in front, so
  // the refusal must come from the decoder itself.
  const struct {
    const char* extension;
    Decode decode;
  } decoders[] = {
      {".jpg", skinmark::io::detail::decodeJpeg},
      {".png", skinmark::io::detail::decodePng},
      {".webp", skinmark::io::detail::decodeWebp},
      {".tiff", skinmark::io::detail::decodeTiff},
  };
  for (const auto& d : decoders) {
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(cv::imencode(d.extension, busyPicture(40, 30), bytes)) << d.extension;
    skinmark::io::detail::DecodeRequest request;
    // The request holds only a pointer and a size, so `bytes` has to outlive both decode calls.
    request.data = bytes.data();
    request.size = bytes.size();
    // The limit is inclusive: 40 x 30 is 1200 pixels, which passes at 1200 and is refused at 1199.
    request.maxPixels = 40 * 30;
    cv::Mat image;
    skinmark::io::detail::DecodeOutcome outcome;
    EXPECT_TRUE(d.decode(request, image, outcome).ok()) << d.extension << " at the limit";
    request.maxPixels = 40 * 30 - 1;
    const Status status = d.decode(request, image, outcome);
    EXPECT_EQ(status.reason(), "the picture declares 40 x 30 pixels, more than the limit of 1199")
        << d.extension;
    // The first call filled this same matrix, so an empty one shows that a refusal also clears an
    // earlier result.
    EXPECT_TRUE(image.empty()) << d.extension;
  }
}

TEST(NativeDecoders, AnimatedWebpSaysAnimationIsNotSupported) {
  TempDir dir;
  const fs::path first = dir / "a.png", second = dir / "b.png";
  ASSERT_TRUE(cv::imwrite(first.string(), busyPicture(40, 30)));
  ASSERT_TRUE(cv::imwrite(second.string(), busyPicture(40, 30)));
  const fs::path animated = dir / "animated.webp";
  ASSERT_TRUE(skinmark::test::runProcess(
                  {"convert", "-delay", "10", first.string(), second.string(), animated.string()})
                  .exitedWith(0));
  cv::Mat image;
  std::vector<std::string> warnings;
  // Damage is accepted here, and the file must still be refused: animation counts as unsupported
  // content, not as damage to be worked around.
  const Status status = readNative(animated, image, warnings, true);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.reason().find("animation is not supported"), std::string::npos)
      << status.reason();
}

TEST(NativeDecoders, MultiPageTiffWarnsThatOnlyTheFirstPageIsRead) {
  TempDir dir;
  const fs::path first = dir / "a.png", second = dir / "b.png";
  ASSERT_TRUE(cv::imwrite(first.string(), busyPicture(40, 30)));
  // The second page has another shape, 20 x 50 against 40 x 30, so reading the wrong page could
  // not pass for the first.
  ASSERT_TRUE(cv::imwrite(second.string(), busyPicture(20, 50)));
  const fs::path pages = dir / "pages.tiff";
  ASSERT_TRUE(
      skinmark::test::runProcess({"convert", first.string(), second.string(), pages.string()})
          .exitedWith(0));
  cv::Mat image;
  std::vector<std::string> warnings;
  ASSERT_TRUE(readNative(pages, image, warnings).ok());
  EXPECT_TRUE(skinmark::test::sameBytes(image, cv::imread(pages.string(), cv::IMREAD_COLOR)));
  // An extra page is no error: the read succeeds, and the warning is the caller's only sign that
  // part of the file was left out.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "the file holds 2 pages; only the first was read");
}

// cv::imread refuses TIFFs of 2 or 4 bits per sample (grey or palette), so
// the native reader must too, even when damage is accepted.
TEST(NativeDecoders, TiffDepthsImreadRefusesAreRefused) {
  // The reason is the end of the expected message, and the test compares the whole text. Eight
  // colours would fit in 3 bits, but the palette file is expected to be stored with 4.
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {"grey4.tiff", {"-colorspace", "Gray", "-depth", "4"}, "4 bits per sample"},
      {"grey2.tiff", {"-colorspace", "Gray", "-depth", "2"}, "2 bits per sample"},
      {"palette4.tiff", {"-colors", "8", "-type", "Palette"}, "4 bits per sample"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path file = converted(dir, c.name, c.args);
    // Checks the premise first: if imread could read the file, there would be no reason to demand
    // a refusal.
    ASSERT_TRUE(cv::imread(file.string(), cv::IMREAD_COLOR).empty()) << c.name;
    cv::Mat image;
    std::vector<std::string> warnings;
    const Status status = readNative(file, image, warnings, /*acceptDamaged=*/true);
    EXPECT_EQ(status.reason(), std::string("not a TIFF picture that can be decoded: ") + c.reason)
        << c.name;
    EXPECT_TRUE(image.empty()) << c.name;
  }
}

// Formats without a decoder of their own go through the imgcodecs module,
// and come out as 8-bit BGR even where cv::imread breaks that promise (a
// grey PFM comes back from it with one channel).
TEST(NativeDecoders, OtherFormatsGoThroughImgcodecs) {
  TempDir dir;
  const cv::Mat picture = busyPicture(137, 123);
  cv::Mat grey;
  // Channel 1 is green in BGR order; it serves as the source for the one-channel files.
  cv::extractChannel(picture, grey, 1);
  const struct {
    const char* name;
    // A cv::Mat shares its pixels when copied, so the rows that use `picture` do not duplicate it.
    // The formats that store floats get their source through floats().
    cv::Mat source;
  } cases[] = {
      {"a.ppm", picture},         {"a.pgm", grey},
      {"a.ras", picture},         {"a.hdr", floats(picture)},
      {"a.exr", floats(picture)}, {"a.jp2", picture},
      {"a.pfm", floats(picture)}, {"grey.pfm", floats(grey)},
  };
  for (const auto& c : cases) {
    const fs::path file = dir / c.name;
    ASSERT_TRUE(cv::imwrite(file.string(), c.source)) << c.name;
    cv::Mat expected = cv::imread(file.string(), cv::IMREAD_COLOR);
    // Brings the reference to 8-bit BGR in place, because imread may return one channel for the
    // grey PFM. Without it that comparison would fail although the reader is right.
    ASSERT_TRUE(skinmark::modules::makeBgr(expected)) << c.name;
    // Both entry points, by path and from memory, have to give the same picture for every format.
    for (const bool inMemory : {false, true}) {
      cv::Mat image;
      std::vector<std::string> warnings;
      const Status status = inMemory
                                ? skinmark::io::decodePicture(fileBytes(file), {}, image, warnings)
                                : readNative(file, image, warnings);
      ASSERT_TRUE(status.ok()) << c.name << ": " << status.reason();
      // The type is checked separately from the bytes, so a result with the wrong depth or number
      // of channels is reported as such.
      EXPECT_EQ(image.type(), CV_8UC3) << c.name;
      EXPECT_TRUE(skinmark::test::sameBytes(image, expected))
          << c.name << " in memory " << inMemory;
    }
  }
}

}  // namespace
