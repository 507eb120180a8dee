// Declared sizes read from headers, checked against what OpenCV itself
// writes and decodes, and refusals of damaged, cut-off and foreign headers.
#include <gtest/gtest.h>

#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "io/crafted_pictures.h"
#include "io/picture_io.h"
#include "support/fixtures.h"

namespace {

using skinmark::Status;
using skinmark::io::readDeclaredSize;
using skinmark::test::TempDir;

// Bytes of a literal, zeros included.
template <std::size_t N>
std::string raw(const char (&text)[N]) {
  // N counts the literal's closing NUL, so one byte is dropped. raw("\0\0\0\x0CjP") is an array of
  // 7 and gives 6 bytes, where building the string from the bare pointer would stop at the first
  // zero and give none.
  return std::string(text, N - 1);
}

// Adapts a std::string to the reader's pointer and length. The length travels with the pointer, so
// zeros inside the bytes do not end the header early, and the returned Status converts to true on
// success.
Status declaredSize(const std::string& bytes, std::uint64_t& width, std::uint64_t& height) {
  return readDeclaredSize(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), width,
                          height);
}

// A picture with no two equal neighbours, so that no encoder can make it
// trivially small.
cv::Mat busyPicture(int width, int height, int channels) {
  // cv::Mat takes rows before columns, the reverse of this helper's parameters. Swapped here, the
  // tests that expect a literal 13 x 7 or 41 x 17 would fail.
  cv::Mat image(height, width, CV_8UC(channels));
  // The upper bound is exclusive, so bytes run from 0 to 255. The values come from OpenCV's shared
  // generator, so the content depends on the calls made before; only the size and channels are
  // fixed.
  cv::randu(image, 0, 256);
  return image;
}

// Every prefix of a picture either fails or declares the picture's own size:
// a cut-off header can never be read as a different size.
void expectEveryPrefixFailsOrAgrees(const std::string& bytes, std::uint64_t width,
                                    std::uint64_t height) {
  // Starts with no bytes at all and stops one short of the whole, which the callers have already
  // checked. Each step copies its prefix, so the cost grows with the square of the size.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    // A copy that really ends at n, not the full picture with a smaller length: a reader that ran
    // over the end would not find the true remaining bytes there and pass by luck.
    const std::string prefix = bytes.substr(0, n);
    std::uint64_t w = 0, h = 0;
    // A failed Status is a correct answer for a prefix, so only successes are compared. The
    // assertions leave this helper at the first wrong prefix, but not the test that called it.
    if (declaredSize(prefix, w, h)) {
      ASSERT_EQ(w, width) << "prefix of " << n << " bytes";
      ASSERT_EQ(h, height) << "prefix of " << n << " bytes";
    }
  }
}

// One encoder setting and the layout it must produce. The expected size is not stored, since the
// test takes it from the decoder.
struct EncodedCase {
  const char* name;
  const char* extension;
  // Selects the layout as well as the colours: 1 makes the BMP paletted, and 4 adds the alpha
  // channel that puts WebP into its extended form.
  int channels;
  // Flat pairs of flag and value, handed to cv::imwrite as they are; empty leaves the encoder's
  // defaults.
  std::vector<int> params;
  std::string signature;  // the first bytes, to be sure of the layout tested
  // Empty: 37 x 23, 1 x 301 and 301 x 1. The JPEG 2000 encoder needs at
  // least 32 pixels a side for its default five decompositions.
  std::vector<cv::Size> sizes = {};
};

class DeclaredSizeOfEncoded : public ::testing::TestWithParam<EncodedCase> {};

TEST_P(DeclaredSizeOfEncoded, MatchesTheDecodedSizeForOddSizes) {
  const EncodedCase& c = GetParam();
  // The Windows build's OpenCV has no JPEG 2000 or OpenEXR encoder.
  if (!cv::haveImageWriter(c.extension)) GTEST_SKIP() << "no " << c.extension << " encoder";
  TempDir dir;
  const std::vector<cv::Size> sizes =
      c.sizes.empty() ? std::vector<cv::Size>{{37, 23}, {1, 301}, {301, 1}} : c.sizes;
  for (const cv::Size& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    const std::string path = (dir / (std::string("picture") + c.extension)).string();
    ASSERT_TRUE(cv::imwrite(path, busyPicture(size.width, size.height, c.channels), c.params));
    const std::string bytes = skinmark::test::readFile(path);
    ASSERT_EQ(bytes.compare(0, c.signature.size(), c.signature), 0)
        << "unexpected layout: " << bytes.substr(0, 16);

    const cv::Mat decoded = cv::imread(path, cv::IMREAD_COLOR);
    ASSERT_FALSE(decoded.empty());
    std::uint64_t width = 0, height = 0;
    const Status status = declaredSize(bytes, width, height);
    ASSERT_TRUE(status) << status.reason();
    EXPECT_EQ(width, static_cast<std::uint64_t>(decoded.cols));
    EXPECT_EQ(height, static_cast<std::uint64_t>(decoded.rows));
    expectEveryPrefixFailsOrAgrees(bytes, width, height);
  }
}

// A WebP quality above 100 asks OpenCV for the lossless form. The three WebP cases share the RIFF
// signature, so that check does not tell them apart. Turning IMWRITE_PXM_BINARY off changes the
// magic number, P6 to P3 for instance. Only the JPEG 2000 signature begins with zeros and needs
// raw(). The closing lambda supplies the test names, which must be unique and made of characters
// GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(
    Formats, DeclaredSizeOfEncoded,
    ::testing::Values(
        EncodedCase{"Png", ".png", 3, {}, "\x89PNG"},
        EncodedCase{"PngGrey", ".png", 1, {}, "\x89PNG"}, EncodedCase{"Bmp", ".bmp", 3, {}, "BM"},
        EncodedCase{"BmpPaletted", ".bmp", 1, {}, "BM"},
        EncodedCase{"Jpeg", ".jpg", 3, {}, "\xFF\xD8\xFF"},
        EncodedCase{
            "JpegProgressive", ".jpg", 3, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}, "\xFF\xD8\xFF"},
        EncodedCase{"Tiff", ".tif", 3, {}, "II*"},
        EncodedCase{"WebpLossy", ".webp", 3, {cv::IMWRITE_WEBP_QUALITY, 80}, "RIFF"},
        EncodedCase{"WebpLossless", ".webp", 3, {cv::IMWRITE_WEBP_QUALITY, 101}, "RIFF"},
        EncodedCase{"WebpExtended", ".webp", 4, {cv::IMWRITE_WEBP_QUALITY, 80}, "RIFF"},
        EncodedCase{"Ppm", ".ppm", 3, {}, "P6"}, EncodedCase{"Pgm", ".pgm", 1, {}, "P5"},
        EncodedCase{"Pbm", ".pbm", 1, {}, "P4"},
        EncodedCase{"PpmText", ".ppm", 3, {cv::IMWRITE_PXM_BINARY, 0}, "P3"},
        EncodedCase{"PgmText", ".pgm", 1, {cv::IMWRITE_PXM_BINARY, 0}, "P2"},
        EncodedCase{"PbmText", ".pbm", 1, {cv::IMWRITE_PXM_BINARY, 0}, "P1"},
        EncodedCase{"Pam", ".pam", 3, {}, "P7"}, EncodedCase{"Pfm", ".pfm", 3, {}, "PF"},
        EncodedCase{"RadianceHdr", ".hdr", 3, {}, "#?RADIANCE"},
        EncodedCase{"SunRaster", ".ras", 3, {}, "\x59\xA6\x6A\x95"},
        EncodedCase{"Jpeg2000", ".jp2", 3, {}, raw("\0\0\0\x0CjP"), {{67, 45}, {45, 67}}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The size is written by hand and both the header reader and OpenCV's decoder must agree with it.
struct CraftedCase {
  const char* name;
  std::string bytes;
  std::uint64_t width;
  std::uint64_t height;
};

// Layouts OpenCV does not write: the BMP core header, rows stored top-down,
// big-endian TIFF, BigTIFF, SHORT and LONG sizes, a JPEG frame header behind
// more than a megabyte of metadata.
std::string topDownBmp() {
  // Offset 22 is the 14-byte file header, then 4 bytes of header size and 4 of width. The reader
  // has to report 7 for the stored -7, not a huge unsigned number.
  std::vector<unsigned char> bytes;
  cv::Mat picture = busyPicture(13, 7, 3);
  cv::imencode(".bmp", picture, bytes);
  // Height at offset 22 becomes -7; rows are then read top-down, which only
  // flips the picture.
  const std::int32_t negative = -7;
  // Lowest byte first, as BMP stores it: -7 is 0xFFFFFFF9, so the bytes become F9 FF FF FF. The
  // cast to unsigned comes before the shift to keep it free of the sign.
  for (int i = 0; i < 4; ++i) {
    bytes[22 + i] = static_cast<unsigned char>(static_cast<std::uint32_t>(negative) >> (8 * i));
  }
  return std::string(bytes.begin(), bytes.end());
}

std::string jpegBehindLargeMetadata() {
  std::vector<unsigned char> jpeg;
  cv::imencode(".jpg", busyPicture(41, 17, 3), jpeg);
  std::string bytes(jpeg.begin(), jpeg.end());
  // Twenty APP1 segments of 65535 bytes each: 1.3 MB before the frame header.
  std::string metadata;
  // The stored length, 0xFFFF, counts its own two bytes but not the marker, hence 65533 bytes of
  // payload. The payload is the letters a to t, so it holds no 0xFF that could pass for a marker.
  for (int i = 0; i < 20; ++i) {
    metadata += "\xFF\xE1\xFF\xFF";
    metadata += std::string(65533, static_cast<char>('a' + i));
  }
  // The first two bytes are the start-of-image marker, which must stay in front; the metadata goes
  // between it and the segments the encoder wrote.
  return bytes.substr(0, 2) + metadata + bytes.substr(2);
}

// Whether this build's OpenCV has a decoder for the format of `bytes`.
bool readableHere(const std::string& bytes) {
  TempDir dir;
  skinmark::test::writeFile(dir / "picture", bytes);
  return cv::haveImageReader((dir / "picture").string());
}

class DeclaredSizeOfCrafted : public ::testing::TestWithParam<CraftedCase> {};

TEST_P(DeclaredSizeOfCrafted, MatchesTheDecodedSize) {
  const CraftedCase& c = GetParam();
  std::uint64_t width = 0, height = 0;
  const Status status = declaredSize(c.bytes, width, height);
  ASSERT_TRUE(status) << status.reason();
  EXPECT_EQ(width, c.width);
  EXPECT_EQ(height, c.height);
  const cv::Mat decoded =
      cv::imdecode(std::vector<unsigned char>(c.bytes.begin(), c.bytes.end()), cv::IMREAD_COLOR);
  // The Windows build's OpenCV has no OpenEXR decoder.
  if (decoded.empty() && !readableHere(c.bytes)) GTEST_SKIP() << "no decoder for " << c.name;
  ASSERT_FALSE(decoded.empty()) << "the decoder refuses the crafted picture";
  EXPECT_EQ(static_cast<std::uint64_t>(decoded.cols), c.width);
  EXPECT_EQ(static_cast<std::uint64_t>(decoded.rows), c.height);
  if (c.bytes.size() < 100'000) expectEveryPrefixFailsOrAgrees(c.bytes, c.width, c.height);
}

using skinmark::test::greyTiff;
using skinmark::test::MisreadHeader;

std::string misread(MisreadHeader kind) {
  return skinmark::test::misreadHeaderPicture(kind, 64, 64, true);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DeclaredSizeOfCrafted,
    ::testing::Values(
        CraftedCase{"BmpCoreHeader", skinmark::test::coreHeaderBmp(19, 11), 19, 11},
        CraftedCase{"BmpTopDown", topDownBmp(), 13, 7},
        CraftedCase{"TiffLittleShort", greyTiff(29, 5, false, false, true), 29, 5},
        CraftedCase{"TiffLittleLong", greyTiff(29, 5, false, false, false), 29, 5},
        CraftedCase{"TiffBigShort", greyTiff(29, 5, true, false, true), 29, 5},
        CraftedCase{"TiffBigLong", greyTiff(29, 5, true, false, false), 29, 5},
        CraftedCase{"BigTiffLittleLong8", greyTiff(29, 5, false, true, false), 29, 5},
        CraftedCase{"BigTiffBigShort", greyTiff(29, 5, true, true, true), 29, 5},
        CraftedCase{"JpegBehindLargeMetadata", jpegBehindLargeMetadata(), 41, 17},
        CraftedCase{"PnmWithComments", "P5\n# made by hand\n3 # width\n#\n2\n255\nabcdef", 3, 2},
        CraftedCase{"PngAllZeroRows", skinmark::test::zeroPng(300, 200, true), 300, 200},
        // Headers read as the decoder reads them, not as they look.
        CraftedCase{"HdrLineOf127", misread(MisreadHeader::kHdrLongLine), 64, 64},
        CraftedCase{"ExrTwoDataWindows", misread(MisreadHeader::kExrTwoDataWindows), 64, 64},
        CraftedCase{"PamSpacedEndhdr", misread(MisreadHeader::kPamSpacedEndhdr), 64, 64},
        CraftedCase{"PfmJoinedSizes", misread(MisreadHeader::kPfmJoinedSizes), 64, 64}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The reason is the full expected message. A header that can be read but gives a zero side is
// reported with its size, as in 0 x 5, while one that cannot be read is reported as damaged.
struct RefusalCase {
  const char* name;
  std::string bytes;
  std::string reason;
};

// Without the complete pixel data, sides such as 0 or 0x80000000 can be declared with no picture
// of that size being built.
std::string pngHeader(std::uint32_t width, std::uint32_t height) {
  return skinmark::test::zeroPng(width, height, false);
}

// Works on its own copy. The offset counts from 0 and must lie inside the bytes, as it is not
// checked. In a PNG, offset 12 is the first letter of the first chunk's name; in a BMP, 21 is the
// top byte of the width, where 0x80 sets the sign.
std::string withByte(std::string bytes, std::size_t offset, char value) {
  bytes[offset] = value;
  return bytes;
}

// The fixed 67 x 45 matters to the callers: the BMP whose height is zeroed must be refused as 67 x
// 0, and both sides are large enough for the JPEG 2000 encoder.
std::string encoded(const char* extension, std::vector<int> params = {}) {
  std::vector<unsigned char> bytes;
  cv::imencode(extension, busyPicture(67, 45, 3), bytes, params);
  return std::string(bytes.begin(), bytes.end());
}

// A JPEG 2000 codestream header (SOC, SIZ) for a 64 x 64 picture with
// `components` components.
std::string j2kHeader(std::uint16_t components) {
  std::string bytes = "\xFF\x4F\xFF\x51";
  // The explicit lengths keep the zero bytes, which would otherwise end the literal.
  bytes += std::string("\x00\x29\x00\x00", 4);                  // Lsiz, Rsiz
  bytes += std::string("\x00\x00\x00\x40\x00\x00\x00\x40", 8);  // Xsiz, Ysiz
  // These start at offset 16 of the header. The case that replaces 4 bytes there sets the
  // horizontal offset to 256, beyond the width of 64.
  bytes += std::string(8, '\0');                                // XOsiz, YOsiz
  bytes += std::string("\x00\x00\x00\x40\x00\x00\x00\x40", 8);  // tile size
  bytes += std::string(8, '\0');                                // tile offset
  // High byte first: 300 is 0x012C, stored as 01 2C. Writing the low byte alone would declare 44
  // components.
  bytes += static_cast<char>(components >> 8);
  bytes += static_cast<char>(components & 255);
  bytes += std::string(3u * components, '\x07');
  return bytes;
}

// A damaged or cut-off header is refused in the name of the format its
// signature claims.
std::string damaged(const char* format) {
  return std::string("the picture is damaged: the ") + format + " header is damaged or cut off";
}
// Expected when no known signature matches, empty input included. Adding a format to the reader's
// message means changing this text too, since it is compared whole.
const char kUnsupported[] =
    "not a picture of a supported format (BMP, JPEG, JPEG 2000, PNG, PNM, PAM, PFM, Radiance HDR, "
    "Sun raster, TIFF, WebP or OpenEXR)";

class DeclaredSizeRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(DeclaredSizeRefusal, FailsWithAPlainReason) {
  const RefusalCase& c = GetParam();
  // The starting values serve only the failure text below; what a refusal leaves in them is not
  // checked.
  std::uint64_t width = 7, height = 7;
  const Status status = declaredSize(c.bytes, width, height);
  ASSERT_FALSE(status) << "read as " << width << " x " << height;
  EXPECT_EQ(status.reason(), c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, DeclaredSizeRefusal,
    ::testing::Values(
        RefusalCase{"NoBytes", "", kUnsupported},
        RefusalCase{"Text", "hello, this is not a picture\n", kUnsupported},
        RefusalCase{"Gif", raw("GIF89a\x10\x00\x10\x00\x80\x00\x00"), kUnsupported},
        RefusalCase{"OpenExrWithoutDataWindow", std::string("\x76\x2f\x31\x01\x02\x00\x00\x00", 8),
                    damaged("OpenEXR")},
        RefusalCase{"PngZeroWidth", pngHeader(0, 5), "the picture declares a size of 0 x 5 pixels"},
        RefusalCase{"PngZeroHeight", pngHeader(5, 0),
                    "the picture declares a size of 5 x 0 pixels"},
        RefusalCase{"PngWidthAbove31Bits", pngHeader(0x80000000u, 5), damaged("PNG")},
        RefusalCase{"PngCutInIhdr", pngHeader(5, 5).substr(0, 20), damaged("PNG")},
        RefusalCase{"PngFirstChunkNotIhdr", withByte(pngHeader(5, 5), 12, 'X'), damaged("PNG")},
        RefusalCase{"BmpCutInInfoHeader", encoded(".bmp").substr(0, 20), damaged("BMP")},
        RefusalCase{"BmpUnknownHeaderSize", withByte(encoded(".bmp"), 14, 5), damaged("BMP")},
        RefusalCase{"BmpNegativeWidth", withByte(encoded(".bmp"), 21, '\x80'), damaged("BMP")},
        RefusalCase{"BmpZeroHeight", encoded(".bmp").replace(22, 4, std::string(4, '\0')),
                    "the picture declares a size of 67 x 0 pixels"},
        RefusalCase{"JpegDataBeforeFrame", raw("\xFF\xD8\xFF\xDA\x00\x02"), damaged("JPEG")},
        RefusalCase{"JpegEndBeforeFrame", raw("\xFF\xD8\xFF\xE0\x00\x04\x00\x00\xFF\xD9"),
                    damaged("JPEG")},
        RefusalCase{"JpegSegmentLengthBelowTwo", raw("\xFF\xD8\xFF\xE0\x00\x01"), damaged("JPEG")},
        RefusalCase{"JpegSegmentRunsPastEnd", raw("\xFF\xD8\xFF\xE1\x40\x00zzzz"), damaged("JPEG")},
        RefusalCase{"JpegZeroHeight",
                    std::string("\xFF\xD8\xFF\xC0\x00\x0B\x08\x00\x00\x00\x10\x01\x01\x11\x00", 15),
                    "the picture declares a size of 16 x 0 pixels"},
        RefusalCase{"TiffDirectoryPastEnd", std::string("II\x2A\x00\xFF\xFF\x00\x00", 8),
                    damaged("TIFF")},
        RefusalCase{"TiffNoEntries", std::string("II\x2A\x00\x08\x00\x00\x00\x00\x00", 10),
                    damaged("TIFF")},
        RefusalCase{"TiffNoLength",
                    greyTiff(4, 4, false, false, true)
                        .replace(8 + 16 + 2 + 12, 2, std::string("\x10\x01", 2)),
                    damaged("TIFF")},
        RefusalCase{"TiffSizeAsAscii",
                    greyTiff(4, 4, false, false, true).replace(8 + 16 + 2 + 2, 2, raw("\x02\x00")),
                    damaged("TIFF")},
        RefusalCase{"WebpCutInChunk",
                    encoded(".webp", {cv::IMWRITE_WEBP_QUALITY, 80}).substr(0, 24),
                    damaged("WebP")},
        RefusalCase{"WebpBadStartCode",
                    withByte(encoded(".webp", {cv::IMWRITE_WEBP_QUALITY, 80}), 23, '\x00'),
                    damaged("WebP")},
        RefusalCase{"WebpUnknownChunk", withByte(encoded(".webp"), 15, 'Q'), damaged("WebP")},
        RefusalCase{"PnmNoHeight", "P6\n12\n", damaged("PNM")},
        RefusalCase{"PnmLetters", "P6\nwide high\n255\n", damaged("PNM")},
        RefusalCase{"PnmZeroWidth", "P5\n0 4\n255\n",
                    "the picture declares a size of 0 x 4 pixels"},
        RefusalCase{"PnmMaxValueZero", "P5\n4 4\n0\n", damaged("PNM")},
        RefusalCase{"PnmMaxValueAbove16Bits", "P5\n4 4\n65536\n", damaged("PNM")},
        RefusalCase{"PnmNumberAbove31Bits", "P5\n2147483648 4\n255\n", damaged("PNM")},
        RefusalCase{"PnmCommentToTheEnd", "P5\n4 # and then nothing", damaged("PNM")},
        RefusalCase{"PamNoHeight", "P7\nWIDTH 4\nDEPTH 3\nMAXVAL 255\nENDHDR\n", damaged("PAM")},
        RefusalCase{"PamNoEnd", "P7\nWIDTH 4\nHEIGHT 4\n", damaged("PAM")},
        RefusalCase{"PfmNoHeight", "PF\n4\n", damaged("PFM")},
        RefusalCase{"HdrNoResolution", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n",
                    damaged("Radiance HDR")},
        RefusalCase{"HdrOtherOrientation", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n+Y 4 +X 4\n",
                    damaged("Radiance HDR")},
        RefusalCase{"SunRasterCut", std::string("\x59\xA6\x6A\x95\x00\x00", 6),
                    damaged("Sun raster")},
        RefusalCase{"SunRasterZeroWidth",
                    std::string("\x59\xA6\x6A\x95\x00\x00\x00\x00\x00\x00\x00\x04", 12),
                    "the picture declares a size of 0 x 4 pixels"},
        RefusalCase{"J2kOffsetBeyondSize",
                    j2kHeader(3).replace(16, 4, std::string("\x00\x00\x01\x00", 4)),
                    damaged("JPEG 2000")},
        RefusalCase{"J2kManyComponents", j2kHeader(300),
                    "a JPEG 2000 picture with 300 components is not supported"},
        // The signature box, then a file type box declaring 2 GiB.
        RefusalCase{"Jp2BoxRunsPastEnd",
                    raw("\x00\x00\x00\x0CjP  \r\n\x87\n\x7F\xFF\xFF\xFF"
                        "ftypjp2 \x00\x00\x00\x00jp2 "),
                    damaged("JPEG 2000")}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The accepted counterpart of the two refusals built on j2kHeader: unaltered and with three
// components it is read, so those fail for the offset or the component count and not for the
// builder's other fields. It is a bare codestream, without the JP2 boxes around it.
TEST(DeclaredSize, CodestreamWithThreeComponentsIsRead) {
  std::uint64_t width = 0, height = 0;
  ASSERT_TRUE(declaredSize(j2kHeader(3), width, height));
  EXPECT_EQ(width, 64u);
  EXPECT_EQ(height, 64u);
}

}  // namespace
