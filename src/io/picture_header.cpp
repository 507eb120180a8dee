#include "picture_header.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace skinmark::io::detail {

bool MemorySource::read(std::uint64_t offset, void* out, std::size_t count) {
  if (offset > size_ || count > size_ - offset) return false;
  if (count != 0) std::memcpy(out, data_ + offset, count);
  return true;
}

namespace {

const char kUnsupported[] =
    "not a picture of a supported format (BMP, JPEG, JPEG 2000, PNG, PNM, PAM, PFM, Radiance HDR, "
    "Sun raster, TIFF, WebP or OpenEXR)";

Status damaged(const char* format) {
  return Status::error(std::string("the picture is damaged: the ") + format +
                       " header is damaged or cut off");
}

// Bounds-checked reads of fixed-size fields. Every accessor fails, rather
// than reading past the end, when the source is too short.
class Reader {
 public:
  explicit Reader(ByteSource& source) : source_(source) {}

  std::uint64_t size() const { return source_.size(); }
  bool bytes(std::uint64_t offset, void* out, std::size_t count) {
    return source_.read(offset, out, count);
  }
  bool u8(std::uint64_t offset, std::uint32_t& value) {
    unsigned char b = 0;
    if (!source_.read(offset, &b, 1)) return false;
    value = b;
    return true;
  }
  bool u16(std::uint64_t offset, bool bigEndian, std::uint32_t& value) {
    return unsignedOf<2>(offset, bigEndian, value);
  }
  bool u32(std::uint64_t offset, bool bigEndian, std::uint32_t& value) {
    return unsignedOf<4>(offset, bigEndian, value);
  }
  bool u64(std::uint64_t offset, bool bigEndian, std::uint64_t& value) {
    return unsignedOf<8>(offset, bigEndian, value);
  }

 private:
  // An unsigned integer of `Bytes` bytes in either byte order.
  template <int Bytes, typename Unsigned>
  bool unsignedOf(std::uint64_t offset, bool bigEndian, Unsigned& value) {
    unsigned char b[Bytes];
    if (!source_.read(offset, b, Bytes)) return false;
    value = 0;
    for (int i = 0; i < Bytes; ++i) {
      value = static_cast<Unsigned>(value << 8 | b[bigEndian ? i : Bytes - 1 - i]);
    }
    return true;
  }

  ByteSource& source_;
};

// Byte-at-a-time reading through a small window, for the text headers.
class TextCursor {
 public:
  TextCursor(Reader& reader, std::uint64_t offset) : reader_(reader), offset_(offset) {}

  // -1 at the end of the source.
  int next() {
    if (pos_ == fill_) {
      const std::uint64_t left = reader_.size() > offset_ ? reader_.size() - offset_ : 0;
      fill_ = static_cast<std::size_t>(left < sizeof(window_) ? left : sizeof(window_));
      pos_ = 0;
      if (fill_ == 0 || !reader_.bytes(offset_, window_, fill_)) {
        fill_ = 0;
        return -1;
      }
      offset_ += fill_;
    }
    return window_[pos_++];
  }
  // Bytes consumed so far, counted from the start of the source.
  std::uint64_t position() const { return offset_ - fill_ + pos_; }

 private:
  Reader& reader_;
  std::uint64_t offset_;
  unsigned char window_[512];
  std::size_t fill_ = 0;
  std::size_t pos_ = 0;
};

bool isSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

bool startsWith(Reader& reader, const char* text, std::size_t length) {
  unsigned char b[16];
  return length <= sizeof(b) && reader.bytes(0, b, length) && std::memcmp(b, text, length) == 0;
}

// Decimal number after whitespace and, when `comments`, '#' comments up to
// the end of the line, as the PNM reader takes it. `c` holds the character
// after the number on success. Numbers above 2^31 - 1 are refused, as the
// decoder refuses them.
bool readDecimal(TextCursor& text, bool comments, std::uint64_t& value, int& c) {
  c = text.next();
  for (;;) {
    if (comments && c == '#') {
      while (c != '\n' && c != '\r' && c != -1) c = text.next();
      if (c == -1) return false;
      c = text.next();
    } else if (isSpace(c)) {
      c = text.next();
    } else {
      break;
    }
  }
  if (!isDigit(c)) return false;
  value = 0;
  while (isDigit(c)) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0x7fffffff) return false;
    c = text.next();
  }
  // A number that runs into the end of the data may have been cut short.
  return c != -1;
}

Status readPng(Reader& r, std::uint64_t& width, std::uint64_t& height) {
  // The signature (8 bytes), then IHDR must be the first chunk: length 13,
  // type, width and height as 31-bit big-endian numbers.
  unsigned char type[4];
  std::uint32_t length = 0, w = 0, h = 0;
  if (!r.u32(8, true, length) || !r.bytes(12, type, 4) || !r.u32(16, true, w) ||
      !r.u32(20, true, h) || length != 13 || std::memcmp(type, "IHDR", 4) != 0 || w > 0x7fffffff ||
      h > 0x7fffffff) {
    return damaged("PNG");
  }
  width = w;
  height = h;
  return Status();
}

Status readBmp(Reader& r, std::uint64_t& width, std::uint64_t& height) {
  // File header (14 bytes), then the info header, whose own size tells its
  // version: 12 is the OS/2 1.x core header with 16-bit sizes; every later
  // one (16, 40, 52, 56, 64, 108, 124) has 32-bit signed sizes, a negative
  // height meaning rows stored top-down.
  std::uint32_t headerSize = 0;
  if (!r.u32(14, false, headerSize)) return damaged("BMP");
  if (headerSize == 12) {
    std::uint32_t w = 0, h = 0;
    if (!r.u16(18, false, w) || !r.u16(20, false, h)) return damaged("BMP");
    width = w;
    height = h;
    return Status();
  }
  std::uint32_t w = 0, h = 0;
  if (headerSize < 16 || !r.u32(18, false, w) || !r.u32(22, false, h)) return damaged("BMP");
  if (w > 0x7fffffff) return damaged("BMP");  // negative width
  width = w;
  // |INT32_MIN| is 2^31, which fits here.
  height = h > 0x7fffffff ? std::uint64_t{0x100000000} - h : h;
  return Status();
}

bool isJpegFrameMarker(std::uint32_t m) {
  // SOF0..SOF15 except DHT (C4), JPG (C8) and DAC (CC).
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

Status readJpeg(Reader& r, std::uint64_t& width, std::uint64_t& height) {
  // Markers after SOI, each FF xx; bytes before a marker that are not FF,
  // and FF 00 pairs, are skipped as the decoder skips them. Segments with a
  // length are stepped over until the frame header, which gives the size.
  std::uint64_t pos = 2;
  for (;;) {
    std::uint32_t c = 0;
    if (!r.u8(pos++, c)) return damaged("JPEG");
    while (c != 0xFF) {
      if (!r.u8(pos++, c)) return damaged("JPEG");
    }
    do {
      if (!r.u8(pos++, c)) return damaged("JPEG");
    } while (c == 0xFF);
    if (c == 0x00) continue;
    if ((c >= 0xD0 && c <= 0xD7) || c == 0x01) continue;              // no length
    if (c == 0xD8 || c == 0xD9 || c == 0xDA) return damaged("JPEG");  // no frame before data
    std::uint32_t length = 0;
    if (!r.u16(pos, true, length) || length < 2) return damaged("JPEG");
    if (isJpegFrameMarker(c)) {
      std::uint32_t w = 0, h = 0;
      if (length < 8 || !r.u16(pos + 3, true, h) || !r.u16(pos + 5, true, w)) {
        return damaged("JPEG");
      }
      width = w;
      height = h;
      return Status();
    }
    pos += length;
  }
}

Status readTiff(Reader& r, std::uint64_t& width, std::uint64_t& height) {
  // The first directory gives ImageWidth (256) and ImageLength (257) as
  // SHORT or LONG (or LONG8 in BigTIFF), held in the entry itself.
  unsigned char order[2];
  if (!r.bytes(0, order, 2)) return damaged("TIFF");
  const bool big = order[0] == 'M';
  std::uint32_t version = 0;
  if (!r.u16(2, big, version)) return damaged("TIFF");
  const bool bigTiff = version == 43;
  std::uint64_t ifd = 0, count = 0, entrySize = 12, valueOffset = 8;
  if (bigTiff) {
    std::uint32_t offsetSize = 0, zero = 0;
    if (!r.u16(4, big, offsetSize) || !r.u16(6, big, zero) || offsetSize != 8 || zero != 0 ||
        !r.u64(8, big, ifd) || ifd > r.size() || !r.u64(ifd, big, count)) {
      return damaged("TIFF");
    }
    entrySize = 20;
    valueOffset = 12;
    ifd += 8;
  } else {
    std::uint32_t first = 0, n = 0;
    if (!r.u32(4, big, first) || !r.u16(first, big, n)) return damaged("TIFF");
    ifd = std::uint64_t{first} + 2;
    count = n;
  }
  if (count == 0 || count > 0xffff * 16) return damaged("TIFF");
  bool haveWidth = false, haveHeight = false;
  for (std::uint64_t i = 0; i < count && !(haveWidth && haveHeight); ++i) {
    const std::uint64_t entry = ifd + i * entrySize;
    std::uint32_t tag = 0, type = 0;
    if (!r.u16(entry, big, tag) || !r.u16(entry + 2, big, type)) return damaged("TIFF");
    if (tag != 256 && tag != 257) continue;
    std::uint64_t value = 0;
    std::uint32_t v32 = 0;
    if (type == 3) {
      if (!r.u16(entry + valueOffset, big, v32)) return damaged("TIFF");
      value = v32;
    } else if (type == 4) {
      if (!r.u32(entry + valueOffset, big, v32)) return damaged("TIFF");
      value = v32;
    } else if (type == 16 && bigTiff) {
      if (!r.u64(entry + valueOffset, big, value)) return damaged("TIFF");
    } else {
      return damaged("TIFF");
    }
    if (tag == 256) {
      width = value;
      haveWidth = true;
    } else {
      height = value;
      haveHeight = true;
    }
  }
  if (!haveWidth || !haveHeight) return damaged("TIFF");
  return Status();
}

Status readWebp(Reader& r, std::uint64_t& width, std::uint64_t& height) {
  // RIFF container, then the first chunk: a lossy frame (VP8), a lossless
  // one (VP8L) or the extended header (VP8X) with the canvas size.
  unsigned char fourcc[4];
  if (!r.bytes(12, fourcc, 4)) return damaged("WebP");
  const std::uint64_t payload = 20;
  if (std::memcmp(fourcc, "VP8 ", 4) == 0) {
    unsigned char frame[10];
    if (!r.bytes(payload, frame, sizeof(frame))) return damaged("WebP");
    const bool keyFrame = (frame[0] & 1) == 0;
    if (!keyFrame || frame[3] != 0x9D || frame[4] != 0x01 || frame[5] != 0x2A) {
      return damaged("WebP");
    }
    width = (std::uint32_t{frame[7]} << 8 | frame[6]) & 0x3fff;
    height = (std::uint32_t{frame[9]} << 8 | frame[8]) & 0x3fff;
    return Status();
  }
  if (std::memcmp(fourcc, "VP8L", 4) == 0) {
    std::uint32_t signature = 0, bits = 0;
    if (!r.u8(payload, signature) || !r.u32(payload + 1, false, bits) || signature != 0x2F ||
        (bits >> 29) != 0) {
      return damaged("WebP");
    }
    width = (bits & 0x3fff) + 1;
    height = ((bits >> 14) & 0x3fff) + 1;
    return Status();
  }
  if (std::memcmp(fourcc, "VP8X", 4) == 0) {
    unsigned char canvas[10];
    if (!r.bytes(payload, canvas, sizeof(canvas))) return damaged("WebP");
    width = (std::uint32_t{canvas[6]} << 16 | std::uint32_t{canvas[5]} << 8 | canvas[4]) + 1;
    height = (std::uint32_t{canvas[9]} << 16 | std::uint32_t{canvas[8]} << 8 | canvas[7]) + 1;
    return Status();
  }
  return damaged("WebP");
}

Status readPnm(Reader& r, std::uint64_t& width, std::uint64_t& height) {
  // "P1".."P6", then width, height and (except for bitmaps) the largest
  // sample value, separated by whitespace and '#' comments.
  std::uint32_t kind = 0;
  if (!r.u8(1, kind)) return damaged("PNM");
  TextCursor text(r, 2);
  int c = 0;
  std::uint64_t maxValue = 1;
  if (!readDecimal(text, true, width, c) || !readDecimal(text, true, height, c)) {
    return damaged("PNM");
  }
  if (kind != '1' && kind != '4' &&
      (!readDecimal(text, true, maxValue, c) || maxValue == 0 || maxValue > 0xffff)) {
    return damaged("PNM");
  }
  return Status();
}

// A PFM number as the decoder reads it: the bytes up to the next whitespace
// byte (which is consumed; none is skipped before), at most 2048 of them,
// taken as atoi takes them: an optional '+', then digits, up to the first
// other byte ("100x1" is 100). Numbers above 2^31 - 1 are refused.
bool readPfmNumber(TextCursor& text, std::uint64_t& value) {
  constexpr int kMaxToken = 2048;
  int n = 1;
  int c = text.next();
  if (c == '+') {
    c = text.next();
    ++n;
  }
  if (!isDigit(c)) return false;
  value = 0;
  for (; isDigit(c); ++n) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0x7fffffff) return false;
    if (n == kMaxToken) return true;
    c = text.next();
  }
  for (; c != -1 && !isSpace(c); ++n) {
    if (n == kMaxToken) return true;
    c = text.next();
  }
  // A number that runs into the end of the data may have been cut short.
  return c != -1;
}

Status readPfm(Reader& r, std::uint64_t& width, std::uint64_t& height) {
  // "PF" or "Pf" and one whitespace byte, then width and height as the
  // decoder reads them; no comments.
  TextCursor text(r, 2);
  if (!isSpace(text.next()) || !readPfmNumber(text, width) || !readPfmNumber(text, height)) {
    return damaged("PFM");
  }
  return Status();
}

// Longest header line taken from the line-based text headers; real ones are
// a few dozen bytes.
constexpr std::size_t kMaxHeaderLine = 4096;
// Lines read before a text header counts as damaged.
constexpr int kMaxHeaderLines = 1024;

// One line without its line feed; false at the end of the source or on a
// line longer than `longest`. With `split`, a longer line is not refused but
// cut in pieces of `longest` bytes, each read as a line, as fgets into a
// buffer of `longest` + 1 bytes reads it: a line of exactly `longest`
// bytes is then followed by an empty one.
bool readLine(TextCursor& text, std::string& line, std::size_t longest = kMaxHeaderLine,
              bool split = false) {
  line.clear();
  for (;;) {
    if (split && line.size() == longest) return true;
    const int c = text.next();
    if (c == -1) return false;
    if (c == '\n') return true;
    if (line.size() == longest) return false;
    line.push_back(static_cast<char>(c));
  }
}

// A keyword followed by a decimal value, as in "WIDTH 640".
bool keywordValue(const std::string& line, const char* keyword, std::uint64_t& value) {
  const std::size_t n = std::strlen(keyword);
  if (line.compare(0, n, keyword) != 0 || line.size() == n || !isSpace(line[n])) return false;
  std::size_t i = n;
  while (i < line.size() && isSpace(line[i])) ++i;
  if (i == line.size() || !isDigit(line[i])) return false;
  value = 0;
  for (; i < line.size() && isDigit(line[i]); ++i) {
    value = value * 10 + static_cast<std::uint64_t>(line[i] - '0');
    if (value > 0x7fffffff) return false;
  }
  return true;
}

Status readPam(Reader& r, std::uint64_t& width, std::uint64_t& height) {
  // "P7", then "KEYWORD value" lines up to ENDHDR.
  TextCursor text(r, 3);
  std::string line;
  bool haveWidth = false, haveHeight = false;
  for (int n = 0; n < kMaxHeaderLines; ++n) {
    if (!readLine(text, line)) return damaged("PAM");
    // The decoder skips whitespace before a keyword, and takes its letters
    // as the keyword.
    line.erase(0, std::min(line.find_first_not_of(" \t\v\f\r"), line.size()));
    std::size_t letters = 0;
    while (letters < line.size() && std::isalpha(static_cast<unsigned char>(line[letters]))) {
      ++letters;
    }
    if (line.compare(0, letters, "ENDHDR") == 0) {
      if (!haveWidth || !haveHeight) return damaged("PAM");
      return Status();
    }
    if (keywordValue(line, "WIDTH", width)) haveWidth = true;
    if (keywordValue(line, "HEIGHT", height)) haveHeight = true;
  }
  return damaged("PAM");
}

Status readHdr(Reader& r, std::uint64_t& width, std::uint64_t& height) {
  // "#?RADIANCE" or "#?RGBE", variable lines, a blank line, then the
  // resolution line. Only "-Y rows +X columns" is decoded. The decoder
  // reads lines with fgets into 128 bytes: a longer line is read as pieces
  // of 127, and a line of exactly 127 is followed by the blank line ending
  // the header.
  constexpr std::size_t kFgetsLine = 127;
  TextCursor text(r, 0);
  std::string line;
  for (int n = 0;; ++n) {
    if (n == kMaxHeaderLines || !readLine(text, line, kFgetsLine, true)) {
      return damaged("Radiance HDR");
    }
    if (line.empty()) break;
  }
  if (!readLine(text, line, kFgetsLine, true) || !keywordValue(line, "-Y", height)) {
    return damaged("Radiance HDR");
  }
  const std::size_t x = line.find("+X");
  if (x == std::string::npos || !keywordValue(line.substr(x), "+X", width)) {
    return damaged("Radiance HDR");
  }
  return Status();
}

Status readSunRaster(Reader& r, std::uint64_t& width, std::uint64_t& height) {
  std::uint32_t w = 0, h = 0;
  if (!r.u32(4, true, w) || !r.u32(8, true, h)) return damaged("Sun raster");
  width = w;
  height = h;
  return Status();
}

Status readOpenExr(Reader& r, std::uint64_t& width, std::uint64_t& height) {
  // Magic and version, then attributes (name, type name, both ending in a
  // zero byte; a 32-bit size; the value) until an empty name. The picture
  // is the data window, a box2i: xMin, yMin, xMax, yMax, inclusive; the
  // last one of the header, as OpenEXR reads a repeated attribute into the
  // one it already holds. A multi-part file's first header describes its
  // first part.
  std::uint64_t pos = 8;
  bool haveWindow = false;
  for (int n = 0; n < 1024; ++n) {
    std::string name, type;
    for (std::string* text : {&name, &type}) {
      for (;;) {
        std::uint32_t c = 0;
        if (text->size() > 255 || !r.u8(pos++, c)) return damaged("OpenEXR");
        if (c == 0) break;
        text->push_back(static_cast<char>(c));
      }
      if (name.empty()) return haveWindow ? Status() : damaged("OpenEXR");  // the header's end
    }
    std::uint32_t size = 0;
    if (!r.u32(pos, false, size)) return damaged("OpenEXR");
    pos += 4;
    if (name == "dataWindow" && type == "box2i" && size == 16) {
      std::uint32_t box[4];
      for (int i = 0; i < 4; ++i) {
        if (!r.u32(pos + 4 * static_cast<unsigned>(i), false, box[i])) return damaged("OpenEXR");
      }
      const auto signedOf = [](std::uint32_t v) {
        return static_cast<std::int64_t>(static_cast<std::int32_t>(v));
      };
      const std::int64_t w = signedOf(box[2]) - signedOf(box[0]) + 1;
      const std::int64_t h = signedOf(box[3]) - signedOf(box[1]) + 1;
      if (w <= 0 || h <= 0) return damaged("OpenEXR");
      width = static_cast<std::uint64_t>(w);
      height = static_cast<std::uint64_t>(h);
      haveWindow = true;
    }
    pos += size;
  }
  return damaged("OpenEXR");
}

Status readJpeg2000Codestream(Reader& r, std::uint64_t start, std::uint64_t& width,
                              std::uint64_t& height) {
  // SOC, then SIZ: Lsiz, Rsiz, Xsiz, Ysiz, XOsiz, YOsiz, XTsiz, YTsiz,
  // XTOsiz, YTOsiz, Csiz. The picture spans [XOsiz, Xsiz) x [YOsiz, Ysiz).
  std::uint32_t soc = 0, siz = 0, x = 0, y = 0, x0 = 0, y0 = 0, components = 0;
  if (!r.u16(start, true, soc) || !r.u16(start + 2, true, siz) || soc != 0xFF4F || siz != 0xFF51 ||
      !r.u32(start + 8, true, x) || !r.u32(start + 12, true, y) || !r.u32(start + 16, true, x0) ||
      !r.u32(start + 20, true, y0) || !r.u16(start + 40, true, components) || x0 > x || y0 > y) {
    return damaged("JPEG 2000");
  }
  // The decoder keeps 32 bits per sample of every component; more than four
  // components cannot become a colour picture and would multiply the memory
  // that the pixel limit bounds.
  if (components == 0 || components > 4) {
    return Status::error("a JPEG 2000 picture with " + std::to_string(components) +
                         " components is not supported");
  }
  width = x - x0;
  height = y - y0;
  return Status();
}

Status readJp2(Reader& r, std::uint64_t& width, std::uint64_t& height) {
  // Boxes (length, type; length 1: a 64-bit length follows; length 0: up to
  // the end) until the contiguous codestream box.
  std::uint64_t pos = 0;
  for (int n = 0; n < 4096; ++n) {
    std::uint32_t length32 = 0;
    unsigned char type[4];
    if (!r.u32(pos, true, length32) || !r.bytes(pos + 4, type, 4)) return damaged("JPEG 2000");
    std::uint64_t length = length32, header = 8;
    if (length32 == 1) {
      if (!r.u64(pos + 8, true, length)) return damaged("JPEG 2000");
      header = 16;
    } else if (length32 == 0) {
      length = r.size() - pos;
    }
    if (std::memcmp(type, "jp2c", 4) == 0)
      return readJpeg2000Codestream(r, pos + header, width, height);
    if (length < header || length > r.size() - pos) return damaged("JPEG 2000");
    pos += length;
  }
  return damaged("JPEG 2000");
}

}  // namespace

Status readDeclaredSize(ByteSource& source, std::uint64_t& width, std::uint64_t& height) {
  Reader r(source);
  width = 0;
  height = 0;
  unsigned char head[12] = {};
  const std::size_t headSize = static_cast<std::size_t>(r.size() < 12 ? r.size() : 12);
  if (!r.bytes(0, head, headSize)) return damaged("picture");

  // The signatures below are checked in the order the decoder checks them.
  Status status = Status::error(kUnsupported);
  const bool pnmFamily = headSize >= 3 && head[0] == 'P' && isSpace(head[2]);
  if (startsWith(r, "BM", 2)) {
    status = readBmp(r, width, height);
  } else if (startsWith(r, "#?RGBE", 6) || startsWith(r, "#?RADIANCE", 10)) {
    status = readHdr(r, width, height);
  } else if (startsWith(r, "\xFF\xD8\xFF", 3)) {
    status = readJpeg(r, width, height);
  } else if (startsWith(r, "RIFF", 4) && headSize == 12 && std::memcmp(head + 8, "WEBP", 4) == 0) {
    status = readWebp(r, width, height);
  } else if (startsWith(r, "\x59\xA6\x6A\x95", 4)) {
    status = readSunRaster(r, width, height);
  } else if (pnmFamily && head[1] >= '1' && head[1] <= '6') {
    status = readPnm(r, width, height);
  } else if (pnmFamily && (head[1] == 'f' || head[1] == 'F')) {
    status = readPfm(r, width, height);
  } else if (startsWith(r, "II\x2A\x00", 4) || startsWith(r, "MM\x00\x2A", 4) ||
             startsWith(r, "II\x2B\x00", 4) || startsWith(r, "MM\x00\x2B", 4)) {
    status = readTiff(r, width, height);
  } else if (startsWith(r, "\x89PNG\r\n\x1A\n", 8)) {
    status = readPng(r, width, height);
  } else if (startsWith(r, "\xFF\x4F\xFF\x51", 4)) {
    status = readJpeg2000Codestream(r, 0, width, height);
  } else if (startsWith(r, "\x00\x00\x00\x0CjP  \r\n\x87\n", 12)) {
    status = readJp2(r, width, height);
  } else if (startsWith(r, "\x76\x2F\x31\x01", 4)) {
    status = readOpenExr(r, width, height);
  } else if (pnmFamily && head[1] == '7') {
    status = readPam(r, width, height);
  }
  if (!status) return status;
  if (width == 0 || height == 0) {
    return Status::error("the picture declares a size of " + std::to_string(width) + " x " +
                         std::to_string(height) + " pixels");
  }
  return Status();
}

}  // namespace skinmark::io::detail
