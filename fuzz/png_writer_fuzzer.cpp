// libFuzzer entry point for the PNG writer: any bytes as raw deflate input,
// cut in two at a point the input picks (the two calls' outputs joined as
// bands are), must inflate with zlib to the same bytes; and the same bytes
// as the rows of a small picture, with a filter, channel count and width the
// input picks, must come back from the PNG reader as those pixels. A
// difference aborts, so libFuzzer keeps the input.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <vector>

#include "io/bgr_picture.h"
#include "io/picture_encoders.h"
#include "io/picture_io.h"
#include "io/run_deflate.h"

namespace {

using Bytes = std::vector<unsigned char>;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

void checkDeflate(const std::uint8_t* data, std::size_t size, std::size_t cut) {
  Bytes stream;
  const auto part = [&](const std::uint8_t* from, std::size_t n, bool final) {
    const std::size_t at = stream.size();
    const std::size_t room = skinmark::io::detail::deflateRunsBound(n);
    stream.resize(at + room);
    const std::size_t written =
        skinmark::io::detail::deflateRuns(from, n, final, stream.data() + at);
    if (written > room) fail("deflateRuns wrote past its bound");
    stream.resize(at + written);
  };
  part(data, cut, false);
  part(data + cut, size - cut, true);

  Bytes inflated(size + 1);
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) std::abort();
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = inflated.data();
  z.avail_out = static_cast<uInt>(inflated.size());
  const int status = inflate(&z, Z_FINISH);
  const bool ended = status == Z_STREAM_END && z.avail_in == 0 && z.total_out == size;
  inflateEnd(&z);
  if (!ended) fail("the joined stream does not inflate to its input");
  inflated.resize(size);
  if (!std::equal(inflated.begin(), inflated.end(), data))
    fail("the stream inflates to other bytes");
}

void checkPng(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return;
  const auto filter = static_cast<skinmark::io::detail::PngRowFilter>(data[0] % 5);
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
  if (!skinmark::io::detail::encodePng(picture, png, filter).ok()) fail("encodePng failed");
  cv::Mat decoded;
  if (!skinmark::io::decodePicture(png, skinmark::io::kDefaultMaxPixels, decoded).ok()) {
    fail("the PNG written does not decode");
  }
  cv::Mat expected = picture.clone();
  if (!skinmark::io::makeBgr(expected)) std::abort();
  if (decoded.size() != expected.size() || cv::norm(decoded, expected, cv::NORM_INF) != 0) {
    fail("the PNG written decodes to other pixels");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t cut = size < 2 ? 0 : (data[0] | std::size_t{data[1]} << 8) % (size + 1);
  checkDeflate(data, size, cut);
  checkPng(data, size);
  return 0;
}
