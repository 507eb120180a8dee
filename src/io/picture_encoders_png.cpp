// PNG written chunk by chunk, the image data compressed in runs.
#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "per_thread.h"
#include "picture_encoders.h"
#include "run_deflate.h"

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

// The Paeth predictor of a (left), b (up) and c (up-left). With p = a + b - c,
// |p - a| = |b - c|, |p - b| = |a - c| and |p - c| = |a + b - 2c|; written
// with selects only, so that the row loop vectorises.
inline unsigned char paeth(unsigned char a, unsigned char b, unsigned char c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  const unsigned char bc = pb <= pc ? b : c;
  return pa <= pb && pa <= pc ? a : bc;
}

// Bytes [bpp, size) of a Paeth-filtered row. The output never overlaps the
// rows read, which lets the loop be vectorised.
void paethRow(const unsigned char* __restrict row, const unsigned char* __restrict previous,
              std::size_t size, std::size_t bpp, unsigned char* __restrict out) {
  for (std::size_t i = bpp; i < size; ++i) {
    out[i] =
        static_cast<unsigned char>(row[i] - paeth(row[i - bpp], previous[i], previous[i - bpp]));
  }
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
      paethRow(row, previous, size, bpp, out);
      break;
  }
}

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

// Filtered rows per band (at least one row): a 2-megapixel photo makes 12
// bands, enough for the cores a batch's last pictures get, and each band
// costs its stream only a few bytes.
constexpr std::size_t kBandBytes = std::size_t{512} << 10;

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
  static constexpr std::size_t kKept = std::size_t{32} << 20;
  std::unique_ptr<unsigned char[]> data_;
  std::size_t capacity_ = 0;
};

// A thread's scratch for the bands' filtered rows and streams, and for the
// trial of the other filter.
struct BandScratch {
  Scratch filtered, stream;
};
struct TrialScratch {
  Scratch rows, stream;
};

// One band: its rows of the picture, where its filtered rows go, and its
// deflate stream in the calling thread's scratch memory.
struct Band {
  int begin = 0;
  int end = 0;
  unsigned char* rows = nullptr;
  std::size_t rowBytes = 0;
  unsigned char* stream = nullptr;
  std::size_t streamSize = 0;
};

// The iCCP chunk of `icc`: a name, the compression method (deflate) and the
// profile as a zlib stream. False when it cannot be compressed.
bool putProfile(std::vector<unsigned char>& out, const std::vector<unsigned char>& icc) {
  static const char kName[] = "ICC profile";
  std::vector<unsigned char> chunk(kName, kName + sizeof(kName));  // with its NUL
  chunk.push_back(0);
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  if (compressor == nullptr) return false;
  const std::size_t at = chunk.size();
  chunk.resize(at + libdeflate_zlib_compress_bound(compressor, icc.size()));
  const std::size_t size = libdeflate_zlib_compress(compressor, icc.data(), icc.size(),
                                                    chunk.data() + at, chunk.size() - at);
  libdeflate_free_compressor(compressor);
  if (size == 0) return false;
  chunk.resize(at + size);
  putChunk(out, "iCCP", chunk.data(), chunk.size());
  return true;
}

}  // namespace

Status encodePng(const cv::Mat& image, std::vector<unsigned char>& bytes,
                 std::optional<PngRowFilter> filterAsked, int threads,
                 const PictureMetadata* metadata) {
  bytes.clear();
  if (image.empty() || (image.type() != CV_8UC3 && image.type() != CV_8UC1)) {
    return Status::error("only 8-bit colour and grey pictures are written as PNG here");
  }
  const std::size_t channels = static_cast<std::size_t>(image.channels());
  const std::size_t rowSize = static_cast<std::size_t>(image.cols) * channels;
  const std::size_t filteredSize = (rowSize + 1) * static_cast<std::size_t>(image.rows);
  // The bands follow from the picture alone, so that its PNG is the same
  // bytes on any number of threads.
  const int bandRows = static_cast<int>(
      std::clamp<std::size_t>(kBandBytes / (rowSize + 1), 1, static_cast<std::size_t>(image.rows)));
  const int bands = (image.rows + bandRows - 1) / bandRows;

  // All the bands' streams in one piece of the calling thread's scratch
  // memory, which outlives the band threads and is kept for the next
  // picture: fresh pages for every picture cost more than the compression.
  BandScratch& scratch = perThread<BandScratch>();
  Scratch& filteredScratch = scratch.filtered;
  Scratch& streamScratch = scratch.stream;
  unsigned char* const filtered = filteredScratch.get(filteredSize);
  std::vector<Band> bandList(static_cast<std::size_t>(bands));
  std::vector<std::size_t> streamAt(bandList.size() + 1, 0);
  for (std::size_t b = 0; b < bandList.size(); ++b) {
    Band& band = bandList[b];
    band.begin = static_cast<int>(b) * bandRows;
    band.end = std::min(image.rows, band.begin + bandRows);
    band.rows = filtered + static_cast<std::size_t>(band.begin) * (rowSize + 1);
    band.rowBytes = static_cast<std::size_t>(band.end - band.begin) * (rowSize + 1);
    streamAt[b + 1] = streamAt[b] + deflateRunsBound(band.rowBytes);
  }
  unsigned char* const streamMemory = streamScratch.get(streamAt.back());
  for (std::size_t b = 0; b < bandList.size(); ++b) bandList[b].stream = streamMemory + streamAt[b];
  const Band& last = bandList.back();
  // A band filtered with `filter` into `rows` and compressed into `stream`;
  // every band but the last ends on a byte boundary, so the next follows.
  const auto compress = [&](const Band& band, PngRowFilter filter, unsigned char* rows,
                            unsigned char* stream) {
    filterRows(image, band.begin, band.end, filter, rows);
    return deflateRuns(rows, band.rowBytes, &band == &last, stream);
  };

  // Unless a filter is asked for, the middle band is compressed with UP and
  // with SUB, and the smaller decides for the whole picture (UP on a tie):
  // UP gives the smaller files on most photos, SUB on some. The band's
  // winning stream is kept. The choice follows from the pixels alone.
  PngRowFilter filter = filterAsked.value_or(PngRowFilter::kUp);
  Band* const trial = filterAsked ? nullptr : &bandList[bandList.size() / 2];
  if (trial != nullptr) {
    TrialScratch& trialScratch = perThread<TrialScratch>();
    Scratch& trialRowsScratch = trialScratch.rows;
    Scratch& trialStreamScratch = trialScratch.stream;
    unsigned char* const subRows = trialRowsScratch.get(trial->rowBytes);
    unsigned char* const subStream = trialStreamScratch.get(deflateRunsBound(trial->rowBytes));
    std::size_t subSize = 0;
    // Both trials at once when there is a thread to spare.
    const auto trySub = [&] { subSize = compress(*trial, PngRowFilter::kSub, subRows, subStream); };
    std::thread subTrial;
    if (threads > 1) subTrial = std::thread(trySub);
    trial->streamSize = compress(*trial, PngRowFilter::kUp, trial->rows, trial->stream);
    if (subTrial.joinable()) {
      subTrial.join();
    } else {
      trySub();
    }
    if (subSize < trial->streamSize) {
      filter = PngRowFilter::kSub;
      std::memcpy(trial->rows, subRows, trial->rowBytes);
      std::memcpy(trial->stream, subStream, subSize);
      trial->streamSize = subSize;
    }
    trialRowsScratch.trim();
    trialStreamScratch.trim();
  }
  std::atomic<std::size_t> nextBand{0};
  const auto work = [&] {
    for (std::size_t b = nextBand++; b < bandList.size(); b = nextBand++) {
      Band& band = bandList[b];
      if (&band != trial) band.streamSize = compress(band, filter, band.rows, band.stream);
    }
  };
  std::vector<std::thread> helpers;
  for (int t = 1; t < std::min(threads, bands); ++t) helpers.emplace_back(work);
  work();
  for (std::thread& helper : helpers) helper.join();

  std::size_t total = 0;
  for (const Band& band : bandList) total += band.streamSize;
  bytes.reserve(total + 128);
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
  if (metadata != nullptr && !metadata->icc.empty() && !putProfile(bytes, metadata->icc)) {
    bytes.clear();
    return Status::error("the ICC profile could not be compressed");
  }
  if (metadata != nullptr && !metadata->exif.empty()) {
    putChunk(bytes, "eXIf", metadata->exif.data(), metadata->exif.size());
  }
  // The zlib stream (header: deflate, 32 KiB window, fastest; the bands
  // one after another; the Adler-32 of all the filtered rows) spread over
  // IDAT chunks, which hold at most 2^31 - 1 bytes each.
  constexpr std::size_t kMaxChunk = std::size_t{1} << 30;
  const auto putImageData = [&](const unsigned char* data, std::size_t size) {
    for (std::size_t at = 0; at < size; at += kMaxChunk) {
      putChunk(bytes, "IDAT", data + at, std::min(kMaxChunk, size - at));
    }
  };
  static const unsigned char kZlibHeader[2] = {0x78, 0x01};
  putImageData(kZlibHeader, 2);
  for (const Band& band : bandList) putImageData(band.stream, band.streamSize);
  std::vector<unsigned char> adler;
  put32(adler, libdeflate_adler32(1, filtered, filteredSize));
  putImageData(adler.data(), adler.size());
  filteredScratch.trim();
  streamScratch.trim();
  putChunk(bytes, "IEND", nullptr, 0);
  return {};
}

}  // namespace skinmark::io::detail
