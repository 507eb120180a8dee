/*
 * Puts the same bytes through two round trips and reports what does not come back unchanged. The
 * first compresses them in two pieces with deflateRuns and inflates the joined stream with zlib,
 * an independent judge of the format. The second reads them as settings and pixels of a small
 * picture, which encodePng writes and decodePicture reads back. Both append to one list, and the
 * second runs even when the first fails.
 */
#include "png_writer_check.h"

#include <zlib.h>

#include <algorithm>
#include <opencv2/core.hpp>

#include "io/picture_io.h"
#include "modules/bgr_picture.h"
#include "picture_encoders.h"
#include "run_deflate.h"

namespace skinmark::fuzz {

bool deflateJoined(const std::vector<Bytes>& parts, Bytes& stream) {
  stream.clear();
  bool withinBound = true;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t at = stream.size();
    // Each part gets its worst-case room at the end of the stream, which is then cut back to what
    // was written. Only the last part is flagged as final, since a decoder stops at the final
    // block.
    const std::size_t room = io::detail::deflateRunsBound(parts[i].size());
    stream.resize(at + room);
    const std::size_t written = io::detail::deflateRuns(parts[i].data(), parts[i].size(),
                                                        i + 1 == parts.size(), stream.data() + at);
    withinBound = withinBound && written <= room;
    stream.resize(at + std::min(written, room));
  }
  return withinBound;
}

bool inflateRaw(const Bytes& stream, Bytes& out) {
  z_stream z{};
  // Negative window bits select raw deflate, without zlib's header and checksum, with a 32 KiB
  // window.
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = const_cast<unsigned char*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  out.clear();
  int status = Z_OK;
  unsigned char chunk[1 << 16];
  while (status == Z_OK) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    // A truncated stream ends the loop too: once inflate can make no progress it returns
    // Z_BUF_ERROR.
    status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
  }
  // Leftover input counts as failure, which catches a final block set too early.
  const bool ended = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return ended;
}

namespace {

void checkDeflate(const std::uint8_t* data, std::size_t size, std::vector<std::string>& failures) {
  // The first two bytes, low byte first, choose a cut in 0..size, so either piece may be empty.
  // With bytes 16 and 1 and size 100, 272 % 101 = 70.
  const std::size_t cut = size < 2 ? 0 : (data[0] | std::size_t{data[1]} << 8) % (size + 1);
  const Bytes whole(data, data + size);
  Bytes stream;
  if (!deflateJoined({Bytes(data, data + cut), Bytes(data + cut, data + size)}, stream)) {
    failures.push_back("deflateRuns wrote past its bound");
    return;
  }
  Bytes inflated;
  if (!inflateRaw(stream, inflated)) {
    failures.push_back("the joined stream does not inflate to its end");
  } else if (inflated != whole) {
    failures.push_back("the stream inflates to other bytes");
  }
}

void checkPng(const std::uint8_t* data, std::size_t size, std::vector<std::string>& failures) {
  if (size < 3) return;
  // Byte 0 gives filter and channels, byte 1 the width: 7 and 70 mean filter 2, one channel and
  // width 7. With size 30, the 28 bytes left make 4 rows; a partial last row is dropped.
  const auto filter = static_cast<io::detail::PngRowFilter>(data[0] % 5);
  const int channels = (data[0] / 5) % 2 == 0 ? 3 : 1;
  const int width = 1 + data[1] % 64;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  const std::size_t rows = (size - 2) / rowBytes;
  if (rows == 0) return;
  cv::Mat picture(static_cast<int>(rows), width, channels == 3 ? CV_8UC3 : CV_8UC1);
  for (std::size_t y = 0; y < rows; ++y) {
    std::copy(data + 2 + y * rowBytes, data + 2 + (y + 1) * rowBytes,
              picture.ptr(static_cast<int>(y)));
  }
  Bytes png;
  if (!io::detail::encodePng(picture, png, filter).ok()) {
    failures.push_back("encodePng failed");
    return;
  }
  cv::Mat decoded;
  if (!io::decodePicture(png, io::kDefaultMaxPixels, decoded).ok()) {
    failures.push_back("the PNG written does not decode");
    return;
  }
  cv::Mat expected = picture.clone();
  // The copy goes through makeBgr because the decoder returns BGR even for a one-channel picture.
  // Sizes are compared before cv::norm, which throws when they differ.
  if (!modules::makeBgr(expected) || decoded.size() != expected.size() ||
      cv::norm(decoded, expected, cv::NORM_INF) != 0) {
    failures.push_back("the PNG written decodes to other pixels");
  }
}

}  // namespace

std::vector<std::string> checkPngWriterBytes(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> failures;
  checkDeflate(data, size, failures);
  checkPng(data, size, failures);
  return failures;
}

}  // namespace skinmark::fuzz
