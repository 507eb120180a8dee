#include "hostile_files.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <map>
#include <random>
#include <stdexcept>
#include <utility>

#include "io/crafted_pictures.h"
#include "support/fixtures.h"

namespace skinmark::test {
namespace {

namespace fs = std::filesystem;

std::string seed(const std::string& name) {
  const std::string bytes = readFile(fs::path(SKINMARK_FUZZ_CORPUS_DIR) / name);
  if (bytes.empty()) throw std::runtime_error("seed picture missing: " + name);
  return bytes;
}

void putBigEndian32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<char>(value >> (24 - 8 * i));
}
void putBigEndian16(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes.at(at) = static_cast<char>(value >> 8);
  bytes.at(at + 1) = static_cast<char>(value);
}
void putLittleEndian32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<char>(value >> (8 * i));
}
void putLittleEndian16(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes.at(at) = static_cast<char>(value);
  bytes.at(at + 1) = static_cast<char>(value >> 8);
}
std::uint32_t littleEndian32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}
std::uint16_t littleEndian16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(at)) |
                                    static_cast<unsigned char>(bytes.at(at + 1)) << 8);
}

std::uint32_t crc(const std::string& bytes, std::size_t from, std::size_t count) {
  return static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + from), static_cast<uInt>(count)));
}

// --- PNG: the IHDR chunk follows the 8-byte signature; its 13 data bytes
// start at 16 (width, height, big-endian) and its CRC covers type and data.
constexpr std::size_t kPngIhdr = 8;

std::string pngChunk(const std::string& type, const std::string& data) {
  std::string chunk(4, '\0');
  putBigEndian32(chunk, 0, static_cast<std::uint32_t>(data.size()));
  chunk += type + data + std::string(4, '\0');
  putBigEndian32(chunk, chunk.size() - 4, crc(chunk, 4, 4 + data.size()));
  return chunk;
}

std::string pngWithSize(std::uint32_t width, std::uint32_t height) {
  std::string png = seed("rgb.png");
  putBigEndian32(png, kPngIhdr + 8, width);
  putBigEndian32(png, kPngIhdr + 12, height);
  putBigEndian32(png, kPngIhdr + 21, crc(png, kPngIhdr + 4, 17));
  return png;
}

// --- BMP: 14-byte file header, then BITMAPINFOHEADER with signed 32-bit
// width and height at 18 and 22 (a negative height means top-down rows).
std::string bmpWith(std::size_t at, std::uint32_t value) {
  std::string bmp = seed("rgb.bmp");
  putLittleEndian32(bmp, at, value);
  return bmp;
}

std::string bmpWithSize(std::int32_t width, std::int32_t height) {
  std::string bmp = seed("rgb.bmp");
  putLittleEndian32(bmp, 18, static_cast<std::uint32_t>(width));
  putLittleEndian32(bmp, 22, static_cast<std::uint32_t>(height));
  return bmp;
}

// An 8-bit run-length-encoded BMP whose data is only "end of bitmap": a few
// hundred bytes for which an unguarded decoder allocates and fills
// width * height * 3 bytes.
std::string bmpRleBomb(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t paletteBytes = 256 * 4;
  const std::uint32_t dataOffset = 14 + 40 + paletteBytes;
  std::string bmp(dataOffset, '\0');
  bmp[0] = 'B';
  bmp[1] = 'M';
  putLittleEndian32(bmp, 2, dataOffset + 2);
  putLittleEndian32(bmp, 10, dataOffset);
  putLittleEndian32(bmp, 14, 40);
  putLittleEndian32(bmp, 18, width);
  putLittleEndian32(bmp, 22, height);
  putLittleEndian16(bmp, 26, 1);    // planes
  putLittleEndian16(bmp, 28, 8);    // bits per pixel
  putLittleEndian32(bmp, 30, 1);    // BI_RLE8
  putLittleEndian32(bmp, 34, 2);    // data size
  putLittleEndian32(bmp, 46, 256);  // colours used
  for (std::uint32_t i = 0; i < 256; ++i) bmp[54 + 4 * i + 1] = static_cast<char>(i);
  bmp += std::string("\x00\x01", 2);
  return bmp;
}

// --- JPEG: the frame header (SOF0 or SOF2) holds height then width,
// big-endian, three bytes after its length.
std::size_t jpegFrameHeader(const std::string& jpeg) {
  std::size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
    if (marker == 0xC0 || marker == 0xC2) return at;
    const std::size_t length =
        static_cast<unsigned char>(jpeg[at + 2]) << 8 | static_cast<unsigned char>(jpeg[at + 3]);
    at += 2 + length;
  }
  throw std::runtime_error("seed JPEG without a frame header");
}

std::string jpegWithSize(const std::string& seedName, std::uint16_t width, std::uint16_t height) {
  std::string jpeg = seed(seedName);
  const std::size_t sof = jpegFrameHeader(jpeg);
  putBigEndian16(jpeg, sof + 5, height);
  putBigEndian16(jpeg, sof + 7, width);
  return jpeg;
}

std::string jpegWithFrameLength(std::uint16_t length) {
  std::string jpeg = seed("rgb.jpg");
  putBigEndian16(jpeg, jpegFrameHeader(jpeg) + 2, length);
  return jpeg;
}

// --- TIFF (little-endian seed): the first directory's offset is at 4; each
// 12-byte entry is tag, type, count, value. Entries are rewritten as one
// LONG so any value fits.
std::string tiffWithTags(const std::vector<std::pair<std::uint16_t, std::uint32_t>>& tags) {
  std::string tiff = seed("rgb.tiff");
  const std::uint32_t directory = littleEndian32(tiff, 4);
  const std::uint16_t entries = littleEndian16(tiff, directory);
  for (const auto& [tag, value] : tags) {
    bool found = false;
    for (std::uint16_t i = 0; i < entries && !found; ++i) {
      const std::size_t entry = directory + 2 + 12u * i;
      if (littleEndian16(tiff, entry) != tag) continue;
      putLittleEndian16(tiff, entry + 2, 4);
      putLittleEndian32(tiff, entry + 4, 1);
      putLittleEndian32(tiff, entry + 8, value);
      found = true;
    }
    if (!found) throw std::runtime_error("seed TIFF without tag " + std::to_string(tag));
  }
  return tiff;
}

constexpr std::uint16_t kTiffImageWidth = 256;
constexpr std::uint16_t kTiffImageLength = 257;
constexpr std::uint16_t kTiffStripOffsets = 273;
constexpr std::uint16_t kTiffStripByteCounts = 279;

// --- WebP: RIFF header (12 bytes), then one chunk header (8 bytes).
// Lossless (VP8L): signature 0x2F, then width - 1 and height - 1 in 14 bits
// each. Lossy (VP8): 3-byte frame tag, start code, then 14-bit width and
// height, little-endian.
std::string webpLosslessWithSize(std::uint32_t width, std::uint32_t height) {
  std::string webp = seed("lossless.webp");
  if (webp.compare(12, 4, "VP8L") != 0) throw std::runtime_error("seed WebP is not VP8L");
  const std::uint32_t bits = littleEndian32(webp, 21);
  putLittleEndian32(webp, 21, (bits & ~0x0FFFFFFFu) | (width - 1) | (height - 1) << 14);
  return webp;
}

std::string webpLossyWithSize(std::uint16_t width, std::uint16_t height) {
  std::string webp = seed("lossy.webp");
  if (webp.compare(12, 4, "VP8 ") != 0) throw std::runtime_error("seed WebP is not VP8");
  putLittleEndian16(webp, 26, width);
  putLittleEndian16(webp, 28, height);
  return webp;
}

std::string pnm(const std::string& header, std::size_t pixelBytes) {
  return header + std::string(pixelBytes, '\x80');
}

struct Seed {
  const char* file;
  const char* tag;
  const char* extension;
};

const Seed kSeeds[] = {
    {"rgb.png", "png", ".png"},
    {"rgb.bmp", "bmp", ".bmp"},
    {"rgb.jpg", "jpeg", ".jpg"},
    {"progressive.jpg", "progressive_jpeg", ".jpg"},
    {"rgb.tiff", "tiff", ".tiff"},
    {"lzw.tiff", "lzw_tiff", ".tiff"},
    {"lossless.webp", "webp_lossless", ".webp"},
    {"lossy.webp", "webp_lossy", ".webp"},
    {"rgb.ppm", "ppm", ".ppm"},
};

// Cut points: inside the signature, just past it, inside the first header,
// half way, and one byte short.
std::vector<std::size_t> cutPoints(std::size_t size) {
  std::vector<std::size_t> cuts;
  for (std::size_t cut : {std::size_t{1}, std::size_t{8}, std::size_t{20}, size / 2, size - 1}) {
    if (cut > 0 && cut < size && (cuts.empty() || cut > cuts.back())) cuts.push_back(cut);
  }
  return cuts;
}

constexpr int kFlipsPerSeed = 4;
// Fixed, so the same positions are flipped on every run and machine
// (std::mt19937's output sequence is defined by the standard).
constexpr unsigned kFlipSeed = 20261221;

std::string flipped(const std::string& name, unsigned seedIndex, int which) {
  std::string bytes = seed(name);
  std::mt19937 random(kFlipSeed + seedIndex);
  std::uint32_t position = 0;
  std::uint32_t bit = 0;
  for (int i = 0; i <= which; ++i) {
    position = static_cast<std::uint32_t>(random() % bytes.size());
    bit = static_cast<std::uint32_t>(random() % 8);
  }
  bytes[position] = static_cast<char>(bytes[position] ^ (1 << bit));
  return bytes;
}

// The reasons both programs print after the input's name.
const char kUndecodable[] =
    "not a picture that can be decoded (damaged, cut off or of an unsupported format)";
const char kUnrecognised[] =
    "not a picture of a supported format (BMP, JPEG, JPEG 2000, PNG, PNM, PAM, PFM, Radiance HDR, "
    "Sun raster, TIFF, WebP or OpenEXR)";
const char kDataEndsEarly[] = "the picture is damaged: the data ends early";
// What OpenCV's readers (BMP, PNM) throw on a file that ends inside the rows.
const char kStreamEnds[] = "the decoder gave up: Unexpected end of input stream";
std::string damagedHeader(const char* format) {
  return std::string("the picture is damaged: the ") + format + " header is damaged or cut off";
}
std::string overTheLimit(std::uint64_t width, std::uint64_t height) {
  return "the picture declares " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels, more than the limit of 250000000";
}
std::string emptySize(std::uint64_t width, std::uint64_t height) {
  return "the picture declares a size of " + std::to_string(width) + " x " +
         std::to_string(height) + " pixels";
}

Expected judged(std::string reason) { return {Oracle::kJudged, std::move(reason), false}; }
Expected asImread() { return {Oracle::kImread, {}, false}; }

// What both programs must do with one case.
struct Verdicts {
  Expected skinDetector;
  Expected skinmark;
};

// The header check refuses, so both programs say the same.
Verdicts bothRefuse(const std::string& reason) { return {judged(reason), judged(reason)}; }
// The header check passes: skin-detector does what imread does, skinmark's
// decoder refuses the damage it meets with this reason.
Verdicts dataRefused(const std::string& reason) { return {asImread(), judged(reason)}; }
// The same where the reason ends in a figure libtiff computes.
Verdicts dataRefusedBeginning(const std::string& reason) {
  return {asImread(), {Oracle::kJudged, reason, true}};
}
// The damage is where no decoder looks: both programs read what imread does.
Verdicts likeImread() { return {asImread(), asImread()}; }

// libtiff's count for a strip past the end of the file: the mapped file's
// size less the strip's offset, which wraps (18446744069414584810 and the
// like), is not judged.
const char kTiffStripPastTheEnd[] =
    "not a TIFF picture that can be decoded: Read error on strip 0; got ";

// The verdicts on the cut and bit-flipped copies of the seeds, judged by
// hand from what each one breaks in its seed (the flips' positions are
// fixed: see flipped()). A new seed, cut or flip needs its verdict here.
const std::map<std::string, Verdicts>& damagedVerdicts() {
  static const std::map<std::string, Verdicts> verdicts = {
      // rgb.png, 81 bytes: signature, IHDR (8-32), IDAT (33-68), IEND.
      {"png_cut_at_1", bothRefuse(kUnrecognised)},          // a byte of the signature
      {"png_cut_at_8", bothRefuse(damagedHeader("PNG"))},   // the signature alone
      {"png_cut_at_20", bothRefuse(damagedHeader("PNG"))},  // inside IHDR
      {"png_cut_at_40", dataRefused(kDataEndsEarly)},       // inside IDAT
      {"png_cut_at_80", dataRefused(kDataEndsEarly)},       // inside IEND's CRC
      // IDAT's length 24 -> 25: the chunk ends a byte late, its CRC is wrong.
      {"png_bit_flip_0", dataRefused("the picture is damaged: IDAT: CRC error")},
      // A literal in the deflate data: the Adler-32 check fails.
      {"png_bit_flip_1", dataRefused("the picture is damaged: IDAT: incorrect data check")},
      // IHDR's length 13 -> 4109.
      {"png_bit_flip_2", bothRefuse(damagedHeader("PNG"))},
      // A length code in the deflate data points before the stream.
      {"png_bit_flip_3",
       dataRefused("the picture is damaged: IDAT: invalid distance too far back")},

      // rgb.bmp, 174 bytes: file and info headers (0-53), five rows of 24.
      {"bmp_cut_at_1", bothRefuse(kUnrecognised)},
      {"bmp_cut_at_8", bothRefuse(damagedHeader("BMP"))},   // inside the file header
      {"bmp_cut_at_20", bothRefuse(damagedHeader("BMP"))},  // inside the info header
      {"bmp_cut_at_87", dataRefused(kStreamEnds)},          // inside the rows
      {"bmp_cut_at_173", dataRefused(kStreamEnds)},         // a byte short
      {"bmp_bit_flip_0", likeImread()},                     // the last row's padding
      {"bmp_bit_flip_1", likeImread()},                     // a pixel
      {"bmp_bit_flip_2", likeImread()},                     // biSizeImage, unused for BI_RGB
      {"bmp_bit_flip_3", likeImread()},                     // biXPelsPerMeter

      // rgb.jpg, 310 bytes: APP0 (2), two DQT (20, 89), SOF0 (158), four DHT,
      // SOS (279), the scan, EOI.
      {"jpeg_cut_at_1", bothRefuse(kUnrecognised)},
      {"jpeg_cut_at_8", bothRefuse(damagedHeader("JPEG"))},    // inside APP0
      {"jpeg_cut_at_20", bothRefuse(damagedHeader("JPEG"))},   // at the first DQT
      {"jpeg_cut_at_155", bothRefuse(damagedHeader("JPEG"))},  // before the frame header
      // The last byte of EOI: every pixel is there, but the file is cut off.
      {"jpeg_cut_at_309", dataRefused(kDataEndsEarly)},
      // APP0's length 16 -> 20 skips the first DQT's marker.
      {"jpeg_bit_flip_0",
       dataRefused(
           "the picture is damaged: corrupt data (65 extraneous bytes before marker 0xdb)")},
      {"jpeg_bit_flip_1", likeImread()},  // a chroma quantiser no coefficient uses
      // The third component's id in the frame header, 3 -> 1, which SOS names.
      {"jpeg_bit_flip_2",
       dataRefused("not a JPEG picture that can be decoded: Invalid component ID 3 in SOS")},
      {"jpeg_bit_flip_3", likeImread()},  // a chroma quantiser no coefficient uses

      // progressive.jpg, 544 bytes: APP0, two DQT, SOF2 (158), then ten scans
      // each with its DHT.
      {"progressive_jpeg_cut_at_1", bothRefuse(kUnrecognised)},
      {"progressive_jpeg_cut_at_8", bothRefuse(damagedHeader("JPEG"))},
      {"progressive_jpeg_cut_at_20", bothRefuse(damagedHeader("JPEG"))},
      {"progressive_jpeg_cut_at_272", dataRefused(kDataEndsEarly)},  // among the scans
      {"progressive_jpeg_cut_at_543", dataRefused(kDataEndsEarly)},  // EOI's last byte
      {"progressive_jpeg_bit_flip_0", likeImread()},  // a luma quantiser no coefficient uses
      // A code count in the DHT at 276.
      {"progressive_jpeg_bit_flip_1",
       dataRefused("not a JPEG picture that can be decoded: Bogus Huffman table definition")},
      // The component count of the SOS at 411, 1 -> 5.
      {"progressive_jpeg_bit_flip_2",
       dataRefused("not a JPEG picture that can be decoded: Bogus marker length")},
      // APP0's length 16 -> 144 lands inside the frame header.
      {"progressive_jpeg_bit_flip_3",
       dataRefused(
           "the picture is damaged: corrupt data (10 extraneous bytes before marker 0xc2)")},

      // rgb.tiff, 474 bytes, little-endian, 16 bits a sample: pixels (8-217),
      // the directory (218-403), BitsPerSample, the chromaticities and the
      // white point (404-473).
      {"tiff_cut_at_1", bothRefuse(kUnrecognised)},
      {"tiff_cut_at_8", bothRefuse(damagedHeader("TIFF"))},    // the file header alone
      {"tiff_cut_at_20", bothRefuse(damagedHeader("TIFF"))},   // before the directory
      {"tiff_cut_at_237", bothRefuse(damagedHeader("TIFF"))},  // inside ImageLength's entry
      {"tiff_cut_at_473", likeImread()},  // the white point's last byte, which no reader needs
      {"tiff_bit_flip_0", likeImread()},  // a sample's low byte, which 8-bit reading drops
      {"tiff_bit_flip_1", likeImread()},  // a sample's low byte
      {"tiff_bit_flip_2", likeImread()},  // the white point
      {"tiff_bit_flip_3", likeImread()},  // a sample's high byte: another pixel

      // lzw.tiff, 336 bytes: LZW strip (8-67), the directory (68-265) and its
      // values (266-335).
      {"lzw_tiff_cut_at_1", bothRefuse(kUnrecognised)},
      {"lzw_tiff_cut_at_8", bothRefuse(damagedHeader("TIFF"))},
      {"lzw_tiff_cut_at_20", bothRefuse(damagedHeader("TIFF"))},
      // Inside the directory, after the sizes the header check reads.
      {"lzw_tiff_cut_at_168",
       dataRefused("not a TIFF picture that can be decoded: Can not read TIFF directory")},
      {"lzw_tiff_cut_at_335", likeImread()},  // the white point's last byte
      // BitsPerSample's values moved 2^28 bytes on, past the end.
      {"lzw_tiff_bit_flip_0",
       dataRefused(
           "not a TIFF picture that can be decoded: IO error during reading of \"BitsPerSample\"")},
      // StripOffsets' count 1 -> 2^24 + 1: the strip lies past the end.
      {"lzw_tiff_bit_flip_1", dataRefusedBeginning(kTiffStripPastTheEnd)},
      {"lzw_tiff_bit_flip_2", likeImread()},  // the white point's type, a tag libtiff skips
      // FillOrder 1 -> 257: libtiff warns and reads the strip as usual; skinmark
      // takes a warning for damage.
      {"lzw_tiff_bit_flip_3",
       dataRefused("the picture is damaged: picture: Bad value 257 for \"FillOrder\" tag")},

      // lossless.webp, 66 bytes: RIFF header, VP8L chunk header (12), the
      // VP8L header (20-24), the data.
      {"webp_lossless_cut_at_1", bothRefuse(kUnrecognised)},
      {"webp_lossless_cut_at_8", bothRefuse(kUnrecognised)},  // no "WEBP" yet
      {"webp_lossless_cut_at_20", bothRefuse(damagedHeader("WebP"))},
      {"webp_lossless_cut_at_33", dataRefused(kDataEndsEarly)},
      {"webp_lossless_cut_at_65", dataRefused(kDataEndsEarly)},
      {"webp_lossless_bit_flip_0", likeImread()},  // the data: other pixels
      {"webp_lossless_bit_flip_1", likeImread()},  // the data's last bits
      {"webp_lossless_bit_flip_2",
       dataRefused("the picture is damaged: the compressed data is corrupt")},
      {"webp_lossless_bit_flip_3", bothRefuse(kUnrecognised)},  // "RIFF" -> "RIVF"

      // lossy.webp, 84 bytes: RIFF header, VP8 chunk header (12), the frame.
      {"webp_lossy_cut_at_1", bothRefuse(kUnrecognised)},
      {"webp_lossy_cut_at_8", bothRefuse(kUnrecognised)},
      {"webp_lossy_cut_at_20", bothRefuse(damagedHeader("WebP"))},
      {"webp_lossy_cut_at_42", dataRefused(kDataEndsEarly)},
      {"webp_lossy_cut_at_83", dataRefused(kDataEndsEarly)},
      {"webp_lossy_bit_flip_0", likeImread()},  // the frame tag's partition size
      {"webp_lossy_bit_flip_1", likeImread()},  // the first partition
      {"webp_lossy_bit_flip_2", likeImread()},
      {"webp_lossy_bit_flip_3", likeImread()},

      // rgb.ppm, 223 bytes: "P6 7 5 65535" (0-12), big-endian 16-bit samples.
      {"ppm_cut_at_1", bothRefuse(kUnrecognised)},
      {"ppm_cut_at_8", bothRefuse(damagedHeader("PNM"))},  // inside the maximum value
      {"ppm_cut_at_20", dataRefused(kStreamEnds)},
      {"ppm_cut_at_111", dataRefused(kStreamEnds)},
      {"ppm_cut_at_222", dataRefused(kStreamEnds)},
      {"ppm_bit_flip_0", likeImread()},  // a sample's low byte, which 8-bit reading drops
      {"ppm_bit_flip_1", likeImread()},  // a sample's low byte
      {"ppm_bit_flip_2", likeImread()},  // a sample's high byte: another pixel
      {"ppm_bit_flip_3", likeImread()},  // a sample's low byte
  };
  return verdicts;
}

std::vector<HostileCase> makeCases() {
  std::vector<HostileCase> cases;
  auto add = [&](std::string name, std::string extension, Verdicts verdicts,
                 std::function<std::string()> make) {
    cases.push_back({std::move(name), std::move(extension), HostileKind::kBytes, false,
                     std::move(make), std::move(verdicts.skinDetector),
                     std::move(verdicts.skinmark)});
  };
  auto refused = [&](std::string name, std::string extension, std::string reason,
                     std::function<std::string()> make) {
    add(std::move(name), std::move(extension), bothRefuse(reason), std::move(make));
  };
  // skin-detector decodes with cv::imread, which gives nothing and no reason;
  // skinmark's own decoders say what they found.
  auto refusedAs = [&](std::string name, std::string extension, std::string skinmarkReason,
                       std::function<std::string()> make) {
    add(std::move(name), std::move(extension), {judged(kUndecodable), judged(skinmarkReason)},
        std::move(make));
  };
  auto damaged = [&](const std::string& name, std::string extension,
                     std::function<std::string()> make) {
    const auto verdict = damagedVerdicts().find(name);
    if (verdict == damagedVerdicts().end()) {
      throw std::logic_error("no verdict judged for the hostile case " + name);
    }
    add(name, std::move(extension), verdict->second, std::move(make));
  };

  unsigned seedIndex = 0;
  for (const Seed& s : kSeeds) {
    const std::string file = s.file;
    ++seedIndex;
    for (std::size_t cut : cutPoints(seed(file).size())) {
      damaged(std::string(s.tag) + "_cut_at_" + std::to_string(cut), s.extension,
              [file, cut] { return seed(file).substr(0, cut); });
    }
    for (int i = 0; i < kFlipsPerSeed; ++i) {
      damaged(std::string(s.tag) + "_bit_flip_" + std::to_string(i), s.extension,
              [file, seedIndex, i] { return flipped(file, seedIndex, i); });
    }
  }

  refused("empty", ".png", "the file is empty", [] { return std::string(); });

  refused("png_20000x20000", ".png", overTheLimit(20000, 20000),
          [] { return pngWithSize(20000, 20000); });
  refused("png_zero_width", ".png", emptySize(0, 5), [] { return pngWithSize(0, 5); });
  refused("png_width_above_2_to_31", ".png", damagedHeader("PNG"),
          [] { return pngWithSize(0x80000001u, 5); });
  refusedAs("png_ihdr_crc_wrong", ".png", "the picture is damaged: IHDR: CRC error", [] {
    std::string png = seed("rgb.png");
    png[kPngIhdr + 21] = static_cast<char>(png[kPngIhdr + 21] ^ 0x55);
    return png;
  });
  refused("png_ihdr_length_huge", ".png", damagedHeader("PNG"), [] {
    std::string png = seed("rgb.png");
    putBigEndian32(png, kPngIhdr, 0xFFFFFFF0u);
    return png;
  });
  refused("png_signature_only", ".png", damagedHeader("PNG"),
          [] { return seed("rgb.png").substr(0, 8); });
  refusedAs("png_no_idat", ".png", "not a PNG picture that can be decoded: IEND: out of place", [] {
    const std::string png = seed("rgb.png");
    return png.substr(0, kPngIhdr + 25) + pngChunk("IEND", "");
  });

  refused("bmp_60000x60000", ".bmp", overTheLimit(60000, 60000),
          [] { return bmpWithSize(60000, 60000); });
  refused("bmp_zero_width", ".bmp", emptySize(0, 5), [] { return bmpWithSize(0, 5); });
  refused("bmp_top_down_60000x60000", ".bmp", overTheLimit(60000, 60000),
          [] { return bmpWithSize(60000, -60000); });
  refused("bmp_height_int_min", ".bmp", overTheLimit(7, 2147483648),
          [] { return bmpWithSize(7, INT32_MIN); });
  refused("bmp_width_negative", ".bmp", damagedHeader("BMP"), [] { return bmpWithSize(-7, 5); });
  refusedAs("bmp_info_header_size_huge", ".bmp", "the decoder gave up: size > 0",
            [] { return bmpWith(14, 0xFFFFFFFFu); });
  add("bmp_data_offset_past_end", ".bmp", dataRefused(kStreamEnds),
      [] { return bmpWith(10, 0x7FFFFFF0u); });

  refused("jpeg_65500x65500", ".jpg", overTheLimit(65500, 65500),
          [] { return jpegWithSize("rgb.jpg", 65500, 65500); });
  refused("progressive_jpeg_65500x65500", ".jpg", overTheLimit(65500, 65500),
          [] { return jpegWithSize("progressive.jpg", 65500, 65500); });
  refused("jpeg_zero_height", ".jpg", emptySize(7, 0),
          [] { return jpegWithSize("rgb.jpg", 7, 0); });
  refused("jpeg_frame_length_short", ".jpg", damagedHeader("JPEG"),
          [] { return jpegWithFrameLength(2); });
  add("jpeg_frame_length_long", ".jpg",
      dataRefused("not a JPEG picture that can be decoded: Bogus marker length"),
      [] { return jpegWithFrameLength(0xFFFF); });

  refused("tiff_100000x100000", ".tiff", overTheLimit(100000, 100000), [] {
    return tiffWithTags({{kTiffImageWidth, 100000}, {kTiffImageLength, 100000}});
  });
  refused("tiff_zero_width", ".tiff", emptySize(0, 5), [] {
    return tiffWithTags({{kTiffImageWidth, 0}});
  });
  refused("tiff_directory_past_end", ".tiff", damagedHeader("TIFF"), [] {
    std::string tiff = seed("rgb.tiff");
    putLittleEndian32(tiff, 4, 0xFFFFFFF0u);
    return tiff;
  });
  // libtiff reads the one strip there is, whatever its count says.
  add("tiff_strip_bytes_huge", ".tiff", likeImread(), [] {
    return tiffWithTags({{kTiffStripByteCounts, 0xFFFFFFF0u}});
  });
  add("tiff_strip_offset_past_end", ".tiff", dataRefusedBeginning(kTiffStripPastTheEnd), [] {
    return tiffWithTags({{kTiffStripOffsets, 0xFFFFFFF0u}});
  });

  refused("webp_lossless_16384x16384", ".webp", overTheLimit(16384, 16384),
          [] { return webpLosslessWithSize(16384, 16384); });
  refused("webp_lossy_16383x16383", ".webp", overTheLimit(16383, 16383),
          [] { return webpLossyWithSize(16383, 16383); });
  add("webp_riff_size_huge", ".webp", dataRefused(kDataEndsEarly), [] {
    std::string webp = seed("lossless.webp");
    putLittleEndian32(webp, 4, 0xFFFFFFF0u);
    return webp;
  });

  refused("ppm_100000x100000", ".ppm", overTheLimit(100000, 100000),
          [] { return pnm("P6\n100000 100000\n255\n", 105); });
  refused("ppm_zero_width", ".ppm", emptySize(0, 5), [] { return pnm("P6\n0 5\n255\n", 105); });
  refused("ppm_width_overflows", ".ppm", damagedHeader("PNM"),
          [] { return pnm("P6\n99999999999999999999 5\n255\n", 105); });
  refused("ppm_negative_width", ".ppm", damagedHeader("PNM"),
          [] { return pnm("P6\n-7 5\n255\n", 105); });
  refused("ppm_maxval_zero", ".ppm", damagedHeader("PNM"), [] { return pnm("P6\n7 5\n0\n", 105); });

  refused("png_bomb_20000x20000", ".png", overTheLimit(20000, 20000),
          [] { return pngBomb(20000, 20000); });
  refused("bmp_rle_bomb_16000x16000", ".bmp", overTheLimit(16000, 16000),
          [] { return bmpRleBomb(16000, 16000); });
  cases[cases.size() - 2].bomb = true;
  cases[cases.size() - 1].bomb = true;
  // Headers a careless reading takes for 1 x 1 (a PFM: 20000 x 1), the
  // decoder for 20000 x 20000: refused on the decoder's size.
  for (const MisreadHeader kind : kMisreadHeaders) {
    refused(nameOf(kind) + "_20000x20000", extensionOf(kind), overTheLimit(20000, 20000),
            [kind] { return misreadHeaderPicture(kind, 20000, 20000, false); });
    cases.back().bomb = true;
  }

  // Files that are not regular files; skinmark words a folder its own way.
  auto special = [&](std::string name, HostileKind kind, const std::string& reason,
                     const std::string& skinmarkReason) {
    cases.push_back(
        {std::move(name), ".png", kind, false, nullptr, judged(reason), judged(skinmarkReason)});
  };
  special("fifo", HostileKind::kFifo, "not a regular file (a FIFO)", "not a regular file (a FIFO)");
  special("dev_zero_link", HostileKind::kDevZeroLink, "not a regular file (a device)",
          "not a regular file (a device)");
  special("folder", HostileKind::kFolder, "not a regular file (a folder)",
          "a folder, not a picture or video (add a '/' to walk it)");
  return cases;
}

}  // namespace

const std::vector<HostileCase>& hostileCases() {
  static const std::vector<HostileCase> cases = makeCases();
  return cases;
}

void PrintTo(const HostileCase& hostile, std::ostream* os) { *os << hostile.name; }

void createHostileFile(const HostileCase& hostile, const std::filesystem::path& path) {
  switch (hostile.kind) {
    case HostileKind::kBytes:
      writeFile(path, hostile.bytes());
      break;
    case HostileKind::kFifo:
      if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
      break;
    case HostileKind::kDevZeroLink:
      fs::create_symlink("/dev/zero", path);
      break;
    case HostileKind::kFolder:
      fs::create_directory(path);
      break;
  }
}

std::string pngBomb(unsigned width, unsigned height) {
  std::string header(13, '\0');
  putBigEndian32(header, 0, width);
  putBigEndian32(header, 4, height);
  header[8] = 8;  // bits per sample
  header[9] = 2;  // RGB

  // Each row: filter byte 0, then 3 * width zero bytes; deflated as a stream
  // so the raw picture never exists in memory.
  const std::string row(1 + 3 * std::size_t{width}, '\0');
  z_stream z{};
  if (::deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK) throw std::runtime_error("deflateInit");
  std::string compressed;
  char buffer[1 << 16];
  for (unsigned y = 0; y <= height; ++y) {
    const bool last = y == height;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof(buffer);
      ::deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      compressed.append(buffer, sizeof(buffer) - z.avail_out);
    } while (z.avail_out == 0);
  }
  ::deflateEnd(&z);

  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
         pngChunk("IDAT", compressed) + pngChunk("IEND", "");
}

}  // namespace skinmark::test
