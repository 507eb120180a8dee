// PNG written chunk by chunk, the image data compressed with libdeflate.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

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

// Filters rows [begin, end) of `image` into `out` (1 + rowSize bytes a
// row), BGR turned to RGB first.
void filterRows(const cv::Mat& image, int begin, int end, PngRowFilter filter, unsigned char* out) {
  const std::size_t channels = static_cast<std::size_t>(image.channels());
  const std::size_t width = static_cast<std::size_t>(image.cols);
  const std::size_t rowSize = width * channels;
  std::vector<unsigned char> rgb[2] = {std::vector<unsigned char>(rowSize),
                                       std::vector<unsigned char>(rowSize)};
  const auto rgbRow = [&](int y, std::vector<unsigned char>& into) {
    const unsigned char* row = image.ptr(y);
    unsigned char* to = into.data();
    for (std::size_t x = 0; x < width; ++x, row += 3, to += 3) {
      to[0] = row[2];
      to[1] = row[1];
      to[2] = row[0];
    }
    return into.data();
  };
  if (channels == 3 && begin > 0) rgbRow(begin - 1, rgb[(begin - 1) & 1]);
  for (int y = begin; y < end; ++y) {
    const unsigned char* row = channels == 3 ? rgbRow(y, rgb[y & 1]) : image.ptr(y);
    const unsigned char* previous = y == 0          ? nullptr
                                    : channels == 3 ? rgb[(y - 1) & 1].data()
                                                    : image.ptr(y - 1);
    filterRow(filter, row, previous, rowSize, channels,
              out + static_cast<std::size_t>(y - begin) * (rowSize + 1));
  }
}

// Bands smaller than this are not worth a thread of their own.
constexpr std::size_t kMinBandBytes = std::size_t{512} << 10;

// Memory not cleared before use and kept by a thread from one picture to
// the next, so that a batch does not pay for fresh, zeroed pages on every
// picture; more than kKept bytes are given back after each picture.
class Scratch {
 public:
  unsigned char* get(std::size_t size) {
    if (size > capacity_) {
      data_.reset(new unsigned char[size]);
      capacity_ = size;
    }
    return data_.get();
  }
  void trim() {
    if (capacity_ > kKept) {
      data_.reset();
      capacity_ = 0;
    }
  }

 private:
  static constexpr std::size_t kKept = std::size_t{16} << 20;
  std::unique_ptr<unsigned char[]> data_;
  std::size_t capacity_ = 0;
};

// One band's deflate stream; `data` points into `owned` or into the
// calling thread's scratch memory.
struct BandStream {
  std::unique_ptr<unsigned char[]> owned;
  unsigned char* data = nullptr;
  std::size_t size = 0;
};

// Room a band's stream needs after its end for makeJoinable.
constexpr std::size_t kJoinRoom = 8;

// A band's raw deflate stream, made joinable: its final block no longer
// final, and an empty stored block after its end so that it ends on a byte
// boundary (at most 5 bytes more, within kJoinRoom). False when zlib does
// not read the stream as it should.
bool makeJoinable(BandStream& stream) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = stream.data;
  z.avail_in = static_cast<uInt>(stream.size);
  unsigned char scratch[1 << 16];
  std::uint64_t lastBlockBit = 0;  // where the header of the block being read begins
  int endUnusedBits = -1;          // the zero bits after the final block's end code
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = scratch;
    z.avail_out = sizeof(scratch);
    status = inflate(&z, Z_BLOCK);
    // At a block boundary (128): before the final block has begun, the
    // next header begins after the bits taken; once the final block's
    // header has been read (64), zlib stops once more after that block,
    // with the padding bits of the last byte still untaken.
    if (status == Z_OK && (z.data_type & 128) != 0) {
      if ((z.data_type & 64) == 0) {
        lastBlockBit = std::uint64_t{z.total_in} * 8 - static_cast<unsigned>(z.data_type & 7);
      } else {
        endUnusedBits = z.data_type & 7;
      }
    }
  }
  const auto unusedBits = static_cast<unsigned>(endUnusedBits);
  const bool ended = status == Z_STREAM_END && z.total_in == stream.size && endUnusedBits >= 0;
  inflateEnd(&z);
  if (!ended) return false;
  stream.data[lastBlockBit / 8] &= static_cast<unsigned char>(~(1u << (lastBlockBit % 8)));
  // The stored block's three header bits (all zero) fit in the unused
  // (zero) bits of the last byte, or take a byte of their own; then the
  // block is aligned and its lengths follow: 0 and its complement.
  if (unusedBits < 3) stream.data[stream.size++] = 0;
  static const unsigned char kEmptyStoredLengths[4] = {0x00, 0x00, 0xFF, 0xFF};
  std::memcpy(stream.data + stream.size, kEmptyStoredLengths, 4);
  stream.size += 4;
  return true;
}

}  // namespace

Status encodePng(const cv::Mat& image, std::vector<unsigned char>& bytes, PngRowFilter filter,
                 int level, int threads) {
  bytes.clear();
  if (image.empty() || (image.type() != CV_8UC3 && image.type() != CV_8UC1)) {
    return Status::error("only 8-bit colour and grey pictures are written as PNG here");
  }
  const std::size_t channels = static_cast<std::size_t>(image.channels());
  const std::size_t rowSize = static_cast<std::size_t>(image.cols) * channels;
  const std::size_t filteredSize = (rowSize + 1) * static_cast<std::size_t>(image.rows);
  const int bands = static_cast<int>(std::clamp<std::size_t>(
      filteredSize / kMinBandBytes, 1, static_cast<std::size_t>(std::max(threads, 1))));
  const int bandRows = (image.rows + bands - 1) / bands;

  thread_local Scratch filteredScratch, streamScratch;
  unsigned char* const filtered = filteredScratch.get(filteredSize);
  std::vector<BandStream> streams(static_cast<std::size_t>(bands));
  std::vector<char> failed(static_cast<std::size_t>(bands), 0);
  const auto band = [&](int b) {
    const int begin = std::min(image.rows, b * bandRows);
    const int end = std::min(image.rows, begin + bandRows);
    unsigned char* in = filtered + static_cast<std::size_t>(begin) * (rowSize + 1);
    const std::size_t size = static_cast<std::size_t>(end - begin) * (rowSize + 1);
    filterRows(image, begin, end, filter, in);
    std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
        libdeflate_alloc_compressor(level));
    BandStream& out = streams[static_cast<std::size_t>(b)];
    if (!compressor) {
      failed[static_cast<std::size_t>(b)] = 1;
      return;
    }
    const std::size_t room = libdeflate_deflate_compress_bound(compressor.get(), size);
    // Band 0 runs on the calling thread, whose scratch memory outlives it;
    // the others' threads end before the bands are joined.
    if (b == 0) {
      out.data = streamScratch.get(room + kJoinRoom);
    } else {
      out.owned.reset(new unsigned char[room + kJoinRoom]);
      out.data = out.owned.get();
    }
    out.size = libdeflate_deflate_compress(compressor.get(), in, size, out.data, room);
    if (out.size == 0 || (b + 1 < bands && !makeJoinable(out))) {
      failed[static_cast<std::size_t>(b)] = 1;
    }
  };
  if (bands == 1) {
    band(0);
  } else {
    std::vector<std::thread> workers;
    for (int b = 1; b < bands; ++b) workers.emplace_back(band, b);
    band(0);
    for (std::thread& worker : workers) worker.join();
  }
  const auto giveBack = [&] {
    filteredScratch.trim();
    streamScratch.trim();
  };
  for (char f : failed) {
    if (f) {
      giveBack();
      return Status::error("the PNG image data could not be compressed");
    }
  }

  // zlib stream: header (deflate, 32 KiB window, fastest), the joined
  // bands, the Adler-32 of all the filtered rows.
  std::vector<unsigned char> zlib = {0x78, 0x01};
  std::size_t total = 2 + 4;
  for (const auto& s : streams) total += s.size;
  zlib.reserve(total);
  for (const auto& s : streams) zlib.insert(zlib.end(), s.data, s.data + s.size);
  put32(zlib, libdeflate_adler32(1, filtered, filteredSize));
  streams.clear();
  giveBack();

  bytes.reserve(zlib.size() + 128);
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
  for (std::size_t at = 0; at < zlib.size(); at += kMaxChunk) {
    putChunk(bytes, "IDAT", zlib.data() + at, std::min(kMaxChunk, zlib.size() - at));
  }
  putChunk(bytes, "IEND", nullptr, 0);
  return {};
}

}  // namespace skinmark::io::detail
