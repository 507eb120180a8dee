// WebP through libwebp, as cv::imwrite calls it; the ICCP and EXIF chunks
// through libwebpmux, which makes the extended (VP8X) container for them.
#include <webp/encode.h>
#include <webp/mux.h>

#include <memory>

#include "picture_encoders.h"

namespace skinmark::io::detail {

namespace {

// `picture` (a simple WebP) with the chunks of `metadata` added.
bool addChunks(const WebPData& picture, const PictureMetadata& metadata,
               std::vector<unsigned char>& bytes) {
  const std::unique_ptr<WebPMux, decltype(&WebPMuxDelete)> mux(WebPMuxCreate(&picture, 0),
                                                               &WebPMuxDelete);
  if (mux == nullptr) return false;
  const auto set = [&](const char* fourcc, const std::vector<unsigned char>& chunk) {
    const WebPData data{chunk.data(), chunk.size()};
    return chunk.empty() || WebPMuxSetChunk(mux.get(), fourcc, &data, 0) == WEBP_MUX_OK;
  };
  if (!set("ICCP", metadata.icc) || !set("EXIF", metadata.exif)) return false;
  WebPData assembled;
  WebPDataInit(&assembled);
  if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) return false;
  bytes.assign(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  return true;
}

}  // namespace

Status encodeWebp(const cv::Mat& image, int quality, std::vector<unsigned char>& bytes,
                  const PictureMetadata* metadata) {
  bytes.clear();
  if (image.empty() || (image.type() != CV_8UC3 && image.type() != CV_8UC1)) {
    return Status::error("only 8-bit colour and grey pictures are written as WebP here");
  }
  cv::Mat bgr = image;
  if (image.channels() == 1) {
    // WebP has no grey form: three equal channels.
    bgr.create(image.rows, image.cols, CV_8UC3);
    for (int y = 0; y < image.rows; ++y) {
      const unsigned char* from = image.ptr(y);
      unsigned char* to = bgr.ptr(y);
      for (int x = 0; x < image.cols; ++x, to += 3) to[0] = to[1] = to[2] = from[x];
    }
  }
  const bool lossless = quality > 100;
  uint8_t* out = nullptr;
  const std::size_t size =
      lossless
          ? WebPEncodeLosslessBGR(bgr.ptr(), bgr.cols, bgr.rows, static_cast<int>(bgr.step), &out)
          : WebPEncodeBGR(bgr.ptr(), bgr.cols, bgr.rows, static_cast<int>(bgr.step),
                          static_cast<float>(quality < 1 ? 1 : quality), &out);
  if (size == 0 || out == nullptr) {
    WebPFree(out);
    return Status::error("the WebP encoder failed (a side above 16383 pixels?)");
  }
  bool ok = true;
  if (metadata != nullptr && !metadata->empty()) {
    ok = addChunks(WebPData{out, size}, *metadata, bytes);
  } else {
    bytes.assign(out, out + size);
  }
  WebPFree(out);
  if (!ok) {
    bytes.clear();
    return Status::error("the WebP container could not take the ICC profile and EXIF");
  }
  return {};
}

}  // namespace skinmark::io::detail
