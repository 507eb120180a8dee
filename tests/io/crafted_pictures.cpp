#include "io/crafted_pictures.h"

#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace skinmark::test {

namespace {

void put32be(std::string& out, std::uint32_t v) {
  // The shift is signed so that it can pass below zero and end the loop. 0x01020304 comes out as
  // 01 02 03 04.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

void putLe(std::string& out, std::uint64_t v, int bytes) {
  // Lowest byte first: 0x0102 in two bytes gives 02 01. Higher bytes are dropped, and `bytes` must
  // not exceed 8, the width of `v`.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

void putBe(std::string& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
}

void pngChunk(std::string& out, const char* type, const std::string& data) {
  put32be(out, static_cast<std::uint32_t>(data.size()));
  // The checksum covers the type and the data but not the length, so these two are joined before
  // it is taken.
  const std::string typed = std::string(type, 4) + data;
  out += typed;
  put32be(out, static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                                  static_cast<uInt>(typed.size()))));
}

}  // namespace

std::string zeroPng(std::uint32_t width, std::uint32_t height, bool allRows) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put32be(ihdr, width);
  put32be(ihdr, height);
  // The explicit length 5 keeps the zero bytes; without it the string would end after the 8.
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, deflate, no filter, no interlace
  pngChunk(png, "IHDR", ihdr);

  // Each row: filter byte 0, then `width` zero bytes.
  z_stream z{};
  if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("deflateInit failed");
  // Cut off: a complete zlib stream of only the first 64 bytes of data.
  const std::size_t rowBytes = allRows ? std::size_t{width} + 1 : 64;
  // One buffer of zeros serves for every row, so memory use does not grow with the height.
  const std::vector<unsigned char> row(rowBytes, 0);
  std::vector<unsigned char> chunk(1 << 16);
  std::string idat;
  const std::uint32_t rows = allRows ? height : 1;
  for (std::uint32_t y = 0; y < rows; ++y) {
    // deflate moves next_in and avail_in forward as it reads, so both are set again for each row.
    z.next_in = const_cast<Bytef*>(row.data());
    z.avail_in = static_cast<uInt>(row.size());
    // Only the last row finishes the stream; all rows therefore share one zlib stream with one
    // end.
    const int flush = y + 1 == rows ? Z_FINISH : Z_NO_FLUSH;
    // A completely filled buffer may mean that more output is waiting, so deflate is called again
    // until some room is left.
    do {
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      deflate(&z, flush);
      idat.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  pngChunk(png, "IDAT", idat);
  pngChunk(png, "IEND", "");
  return png;
}

std::string coreHeaderBmp(std::uint16_t width, std::uint16_t height) {
  // Rows are padded to a multiple of 4 bytes: width 5 needs 15 bytes and takes 16, width 4 needs
  // 12 and takes 12.
  const std::uint32_t rowBytes = (std::uint32_t{width} * 3 + 3) & ~3u;
  const std::uint32_t offset = 14 + 12;
  std::string bmp = "BM";
  putLe(bmp, offset + rowBytes * height, 4);
  putLe(bmp, 0, 4);
  putLe(bmp, offset, 4);
  putLe(bmp, 12, 4);  // BITMAPCOREHEADER
  putLe(bmp, width, 2);
  putLe(bmp, height, 2);
  putLe(bmp, 1, 2);   // planes
  putLe(bmp, 24, 2);  // bits per pixel
  for (std::uint32_t y = 0; y < height; ++y) {
    std::string row;
    for (std::uint32_t x = 0; x < width; ++x) row += std::string{char(x), char(y), char(x + y)};
    row.resize(rowBytes, '\0');
    bmp += row;
  }
  return bmp;
}

std::string rgbBmp(const cv::Mat& image, std::uint32_t infoSize, bool topDown, std::uint32_t gap,
                   std::uint32_t trailing) {
  const auto width = static_cast<std::uint32_t>(image.cols);
  const auto height = static_cast<std::uint32_t>(image.rows);
  const std::uint32_t rowBytes = (width * 3 + 3) & ~3u;
  const std::uint32_t offset = 14 + infoSize + gap;
  std::string bmp = "BM";
  putLe(bmp, offset + rowBytes * height + trailing, 4);
  putLe(bmp, 0, 4);
  putLe(bmp, offset, 4);
  putLe(bmp, infoSize, 4);
  putLe(bmp, width, 4);
  // The negative height in two's complement: 3 rows give 0xFFFFFFFD, which reads as -3 in 32 bits.
  putLe(bmp, topDown ? 0x100000000 - height : height, 4);
  putLe(bmp, 1, 2);   // planes
  putLe(bmp, 24, 2);  // bits per pixel
  putLe(bmp, 0, 4);   // BI_RGB
  putLe(bmp, rowBytes * height, 4);
  // The fields above fill 24 bytes of the info header, so `infoSize` must be at least 24; 40
  // leaves 16 zero bytes.
  bmp.append(infoSize - 24, '\0');  // resolution, colours; V4/V5 colour space
  bmp.append(gap, '\xEE');
  for (std::uint32_t i = 0; i < height; ++i) {
    const int y = static_cast<int>(topDown ? i : height - 1 - i);
    // Each row is fetched through ptr, so a matrix with gaps between its rows works too.
    std::string row(reinterpret_cast<const char*>(image.ptr(y)), std::size_t{width} * 3);
    row.resize(rowBytes, '\0');
    bmp += row;
  }
  bmp.append(trailing, '\xEE');
  return bmp;
}

std::string greyTiff(std::uint32_t width, std::uint32_t height, bool bigEndian, bool bigTiff,
                     bool shortSizes) {
  auto put = [bigEndian](std::string& out, std::uint64_t v, int bytes) {
    bigEndian ? putBe(out, v, bytes) : putLe(out, v, bytes);
  };
  const int offsetBytes = bigTiff ? 8 : 4;
  const std::uint64_t headerSize = bigTiff ? 16 : 8;
  const std::uint64_t pixelBytes = std::uint64_t{width} * height;

  std::string tiff = bigEndian ? "MM" : "II";
  put(tiff, bigTiff ? 43 : 42, 2);
  if (bigTiff) {
    put(tiff, 8, 2);
    put(tiff, 0, 2);
  }
  // The pixels first, then the directory, as libtiff lays files out.
  const std::uint64_t ifd = headerSize + pixelBytes + (pixelBytes & 1);
  // The directory must start at an even offset: 3 x 3 pixels in a classic file give 8 + 9 + 1 =
  // 18.
  put(tiff, ifd, offsetBytes);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) tiff.push_back(static_cast<char>(x + 3 * y));
  }
  if (pixelBytes & 1) tiff.push_back('\0');

  struct Entry {
    std::uint16_t tag, type;
    std::uint64_t value;
  };
  const std::uint16_t sizeType = shortSizes ? 3 : (bigTiff ? 16 : 4);
  // TIFF wants the entries in ascending order of tag. One strip holds the whole picture: it starts
  // right after the header and has `height` rows.
  const Entry entries[] = {
      {256, sizeType, width},
      {257, sizeType, height},
      {258, 3, 8},
      {259, 3, 1},  // no compression
      {262, 3, 1},  // black is zero
      {273, 4, headerSize},
      {277, 3, 1},
      {278, 4, height},
      {279, 4, pixelBytes},
  };
  put(tiff, std::size(entries), bigTiff ? 8 : 2);
  for (const Entry& e : entries) {
    put(tiff, e.tag, 2);
    put(tiff, e.type, 2);
    put(tiff, 1, offsetBytes);
    // The value sits at the start of the value field, in file byte order.
    const int valueBytes = e.type == 3 ? 2 : e.type == 4 ? 4 : 8;
    put(tiff, e.value, valueBytes);
    // A big-endian SHORT 5 in a classic file becomes 00 05 00 00. Type 16 occurs only in BigTIFF,
    // so the count of padding bytes cannot go negative.
    tiff.append(static_cast<std::size_t>(offsetBytes - valueBytes), '\0');
  }
  put(tiff, 0, offsetBytes);  // no next directory
  return tiff;
}

std::string extensionOf(MisreadHeader kind) {
  switch (kind) {
    case MisreadHeader::kHdrLongLine:
      return ".hdr";
    case MisreadHeader::kExrTwoDataWindows:
      return ".exr";
    case MisreadHeader::kPamSpacedEndhdr:
      return ".pam";
    case MisreadHeader::kPfmJoinedSizes:
      return ".pfm";
  }
  throw std::logic_error("unknown header");
}

std::string nameOf(MisreadHeader kind) {
  switch (kind) {
    case MisreadHeader::kHdrLongLine:
      return "hdr_line_of_127";
    case MisreadHeader::kExrTwoDataWindows:
      return "exr_two_data_windows";
    case MisreadHeader::kPamSpacedEndhdr:
      return "pam_spaced_endhdr";
    case MisreadHeader::kPfmJoinedSizes:
      return "pfm_joined_sizes";
  }
  throw std::logic_error("unknown header");
}

namespace {

std::string exrAttribute(const std::string& name, const std::string& type,
                         const std::string& value) {
  std::string attribute = name + '\0' + type + '\0';
  putLe(attribute, value.size(), 4);
  return attribute + value;
}

std::string exrBox(std::uint32_t width, std::uint32_t height) {
  std::string box;
  for (const std::uint32_t v : {0u, 0u, width - 1, height - 1}) putLe(box, v, 4);
  return box;
}

// A scan-line OpenEXR of three HALF channels, uncompressed, one line a
// block; the first dataWindow says 1 x 1, the second the real size.
std::string twoDataWindowExr(std::uint32_t width, std::uint32_t height, bool allPixels) {
  std::string channels;
  for (const char* name : {"B", "G", "R"}) {
    channels += std::string(name) + '\0';
    putLe(channels, 1, 4);  // HALF
    putLe(channels, 0, 4);  // pLinear, reserved
    putLe(channels, 1, 4);  // x sampling
    putLe(channels, 1, 4);  // y sampling
  }
  channels += '\0';
  std::string exr("\x76\x2f\x31\x01\x02\x00\x00\x00", 8);
  exr += exrAttribute("channels", "chlist", channels);
  exr += exrAttribute("compression", "compression", std::string(1, '\0'));
  exr += exrAttribute("dataWindow", "box2i", exrBox(1, 1));
  exr += exrAttribute("displayWindow", "box2i", exrBox(1, 1));
  exr += exrAttribute("lineOrder", "lineOrder", std::string(1, '\0'));
  exr += exrAttribute("pixelAspectRatio", "float", std::string("\x00\x00\x80\x3f", 4));
  exr += exrAttribute("screenWindowCenter", "v2f", std::string(8, '\0'));
  exr += exrAttribute("screenWindowWidth", "float", std::string("\x00\x00\x80\x3f", 4));
  exr += exrAttribute("dataWindow", "box2i", exrBox(width, height));
  exr += '\0';
  const std::uint64_t lineBytes = std::uint64_t{width} * 3 * 2;
  const std::uint64_t firstLine = exr.size() + std::uint64_t{height} * 8;
  for (std::uint32_t y = 0; y < height; ++y) putLe(exr, firstLine + y * (8 + lineBytes), 8);
  if (!allPixels) return exr + std::string(64, '\0');
  for (std::uint32_t y = 0; y < height; ++y) {
    putLe(exr, y, 4);
    putLe(exr, lineBytes, 4);
    for (std::uint64_t i = 0; i < lineBytes / 2; ++i) exr += std::string("\x00\x38", 2);  // 0.5
  }
  return exr;
}

}  // namespace

std::string misreadHeaderPicture(MisreadHeader kind, std::uint32_t width, std::uint32_t height,
                                 bool allPixels) {
  const std::size_t pixels = std::size_t{width} * height;
  switch (kind) {
    case MisreadHeader::kHdrLongLine:
      // The decoder ends the header at the long line and reads its size
      // from the line after; a careless reading goes on to the blank line
      // and the "-Y 1 +X 1" after it. Flat (not run-length) RGBE pixels.
      return "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n#" + std::string(126, 'x') + "\n-Y " +
             std::to_string(height) + " +X " + std::to_string(width) + "\n\n-Y 1 +X 1\n" +
             (allPixels ? std::string(pixels * 4, '\x80') : std::string(64, '\x80'));
    case MisreadHeader::kExrTwoDataWindows:
      return twoDataWindowExr(width, height, allPixels);
    case MisreadHeader::kPamSpacedEndhdr:
      // The decoder's pixels start after " ENDHDR"; the lines after it are
      // its first pixels.
      return "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
             "\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n ENDHDR\nWIDTH 1\nHEIGHT 1\nENDHDR\n" +
             std::string(allPixels ? pixels * 3 : 64, '\x40');
    case MisreadHeader::kPfmJoinedSizes: {
      // The decoder reads "Wx1" as W; little-endian floats of 0.5.
      std::string pfm =
          "PF\n" + std::to_string(width) + "x1 " + std::to_string(height) + "\n-1.0\n";
      if (!allPixels) return pfm + std::string(64, '\0');
      for (std::size_t i = 0; i < pixels * 3; ++i) pfm += std::string("\x00\x00\x00\x3f", 4);
      return pfm;
    }
  }
  throw std::logic_error("unknown header");
}

}  // namespace skinmark::test
