// PNG written chunk by chunk, the image data compressed with libdeflate.
#include <libdeflate.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "io/picture_encoders.h"

namespace skinmark::io::detail {
namespace {

void put32(std::vector<unsigned char>& out, std::uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v >> 24),
                              static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  out.insert(out.end(), b, b + 4);
}

// Length, type, data, and the CRC of type and data.
void putChunk(std::vector<unsigned char>& out, const char* type, const unsigned char* data,
              std::size_t size) {
  put32(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (size > 0) out.insert(out.end(), data, data + size);
  put32(out, libdeflate_crc32(0, out.data() + start, size + 4));
}

int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// One row of `bytesPerPixel`-byte pixels filtered against `previous` (null
// for the first row, which PNG treats as zeros). One loop per filter, so
// each is a plain pass the compiler vectorises.
void filterRow(PngRowFilter filter, const unsigned char* row, const unsigned char* previous,
               std::size_t size, std::size_t bpp, unsigned char* out) {
  *out++ = static_cast<unsigned char>(filter);
  std::vector<unsigned char> zeros;
  if (previous == nullptr && filter != PngRowFilter::kNone && filter != PngRowFilter::kSub) {
    zeros.assign(size, 0);
    previous = zeros.data();
  }
  const std::size_t head = std::min(bpp, size);
  switch (filter) {
    case PngRowFilter::kNone:
      std::memcpy(out, row, size);
      break;
    case PngRowFilter::kSub:
      std::memcpy(out, row, head);
      for (std::size_t i = bpp; i < size; ++i)
        out[i] = static_cast<unsigned char>(row[i] - row[i - bpp]);
      break;
    case PngRowFilter::kUp:
      for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<unsigned char>(row[i] - previous[i]);
      break;
    case PngRowFilter::kAverage:
      for (std::size_t i = 0; i < head; ++i)
        out[i] = static_cast<unsigned char>(row[i] - previous[i] / 2);
      for (std::size_t i = bpp; i < size; ++i) {
        out[i] = static_cast<unsigned char>(row[i] - (row[i - bpp] + previous[i]) / 2);
      }
      break;
    case PngRowFilter::kPaeth:
      for (std::size_t i = 0; i < head; ++i)
        out[i] = static_cast<unsigned char>(row[i] - previous[i]);
      for (std::size_t i = bpp; i < size; ++i) {
        out[i] = static_cast<unsigned char>(row[i] -
                                            paeth(row[i - bpp], previous[i], previous[i - bpp]));
      }
      break;
  }
}

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

Status encodePng(const cv::Mat& image, std::vector<unsigned char>& bytes, PngRowFilter filter,
                 int level) {
  bytes.clear();
  if (image.empty() || (image.type() != CV_8UC3 && image.type() != CV_8UC1)) {
    return Status::error("only 8-bit colour and grey pictures are written as PNG here");
  }
  const std::size_t channels = static_cast<std::size_t>(image.channels());
  const std::size_t width = static_cast<std::size_t>(image.cols);
  const std::size_t rowSize = width * channels;

  // Filtered rows, BGR turned to RGB first.
  std::vector<unsigned char> filtered((rowSize + 1) * static_cast<std::size_t>(image.rows));
  std::vector<unsigned char> rgb[2] = {std::vector<unsigned char>(rowSize),
                                       std::vector<unsigned char>(rowSize)};
  for (int y = 0; y < image.rows; ++y) {
    const unsigned char* row = image.ptr(y);
    if (channels == 3) {
      unsigned char* to = rgb[y & 1].data();
      for (std::size_t x = 0; x < width; ++x, row += 3, to += 3) {
        to[0] = row[2];
        to[1] = row[1];
        to[2] = row[0];
      }
      row = rgb[y & 1].data();
    }
    const unsigned char* previous = y == 0          ? nullptr
                                    : channels == 3 ? rgb[(y - 1) & 1].data()
                                                    : image.ptr(y - 1);
    filterRow(filter, row, previous, rowSize, channels,
              filtered.data() + static_cast<std::size_t>(y) * (rowSize + 1));
  }

  std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
      libdeflate_alloc_compressor(level));
  if (!compressor) return Status::error("the PNG compressor could not start");
  std::vector<unsigned char> compressed(
      libdeflate_zlib_compress_bound(compressor.get(), filtered.size()));
  const std::size_t compressedSize = libdeflate_zlib_compress(
      compressor.get(), filtered.data(), filtered.size(), compressed.data(), compressed.size());
  if (compressedSize == 0) return Status::error("the PNG image data could not be compressed");
  filtered = std::vector<unsigned char>();

  bytes.reserve(compressedSize + 128);
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  bytes.insert(bytes.end(), kSignature, kSignature + 8);
  std::vector<unsigned char> header;
  put32(header, static_cast<std::uint32_t>(image.cols));
  put32(header, static_cast<std::uint32_t>(image.rows));
  header.push_back(8);                      // bit depth
  header.push_back(channels == 3 ? 2 : 0);  // colour type: RGB or grey
  header.push_back(0);                      // deflate
  header.push_back(0);                      // adaptive filtering
  header.push_back(0);                      // not interlaced
  putChunk(bytes, "IHDR", header.data(), header.size());
  // A chunk holds at most 2^31 - 1 bytes; the stream spans as many as needed.
  constexpr std::size_t kMaxChunk = std::size_t{1} << 30;
  for (std::size_t at = 0; at < compressedSize; at += kMaxChunk) {
    putChunk(bytes, "IDAT", compressed.data() + at, std::min(kMaxChunk, compressedSize - at));
  }
  putChunk(bytes, "IEND", nullptr, 0);
  return {};
}

}  // namespace skinmark::io::detail
