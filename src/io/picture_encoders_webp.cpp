// WebP through libwebp, as cv::imwrite calls it, or lossless at one of
// cwebp's -z levels; the ICCP and EXIF chunks through libwebpmux, which
// makes the extended (VP8X) container for them.
#include <webp/encode.h>
#include <webp/mux.h>

#include <memory>
#include <optional>

#include "picture_encoders.h"

namespace skinmark::io::detail {
namespace {

int appendBytes(const uint8_t* data, size_t size, const WebPPicture* picture) {
  auto* bytes = static_cast<std::vector<unsigned char>*>(picture->custom_ptr);
  bytes->insert(bytes->end(), data, data + size);
  return 1;
}

// Lossless at cwebp's -z `level`: its preset, on the picture as cwebp
// imports it (exact ARGB).
Status encodeLosslessAtLevel(const cv::Mat& bgr, int level, std::vector<unsigned char>& bytes) {
  WebPConfig config;
  if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, level)) {
    return Status::error("no lossless WebP effort " + std::to_string(level) + " (0..9)");
  }
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return Status::error("the WebP encoder does not start");
  picture.use_argb = 1;
  picture.width = bgr.cols;
  picture.height = bgr.rows;
  picture.writer = appendBytes;
  picture.custom_ptr = &bytes;
  const bool ok = WebPPictureImportBGR(&picture, bgr.ptr(), static_cast<int>(bgr.step)) != 0 &&
                  WebPEncode(&config, &picture) != 0;
  WebPPictureFree(&picture);
  if (!ok) {
    bytes.clear();
    return Status::error("the WebP encoder failed (a side above 16383 pixels?)");
  }
  return {};
}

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

// The simple WebP of `image` into `bytes`.
Status encodeSimple(const cv::Mat& image, int quality, std::optional<int> effort,
                    std::vector<unsigned char>& bytes) {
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
  if (lossless && effort) return encodeLosslessAtLevel(bgr, *effort, bytes);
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
  bytes.assign(out, out + size);
  WebPFree(out);
  return {};
}

Status encode(const cv::Mat& image, int quality, std::optional<int> effort,
              std::vector<unsigned char>& bytes, const PictureMetadata* metadata) {
  if (Status s = encodeSimple(image, quality, effort, bytes); !s) return s;
  if (metadata == nullptr || metadata->empty()) return {};
  const std::vector<unsigned char> simple = std::move(bytes);
  if (!addChunks(WebPData{simple.data(), simple.size()}, *metadata, bytes)) {
    bytes.clear();
    return Status::error("the WebP container could not take the ICC profile and EXIF");
  }
  return {};
}

}  // namespace

Status encodeWebp(const cv::Mat& image, int quality, std::vector<unsigned char>& bytes,
                  const PictureMetadata* metadata) {
  return encode(image, quality, std::nullopt, bytes, metadata);
}

Status encodeWebp(const cv::Mat& image, int quality, int effort, std::vector<unsigned char>& bytes,
                  const PictureMetadata* metadata) {
  return encode(image, quality, effort, bytes, metadata);
}

}  // namespace skinmark::io::detail
