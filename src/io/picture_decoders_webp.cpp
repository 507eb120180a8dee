// WebP through libwebp, as OpenCV 4.6's WebP decoder reads 8-bit colour:
// pictures with alpha decoded to BGRA and the alpha dropped (or kept, when
// asked for), the others straight to BGR. Its ICCP and EXIF chunks are read
// through libwebpdemux.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>
#include <vector>

#include "io/picture_metadata.h"
#include "picture_decoders.h"
#include "pixel_limit.h"

namespace skinmark::io::detail {
namespace {

// Turns a libwebp status into the error text for both the header probe and the full decode. Only
// cut-off or corrupt data is worded as damage through damagedText; any status without its own case
// falls to the default text.
std::string statusText(VP8StatusCode code) {
  switch (code) {
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return damagedText("the data ends early");
    case VP8_STATUS_BITSTREAM_ERROR:
      return damagedText("the compressed data is corrupt");
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "a WebP feature the decoder does not support";
    case VP8_STATUS_OUT_OF_MEMORY:
      return "not enough memory to decode the picture";
    default:
      return "not a WebP picture that can be decoded";
  }
}

// The chunk `fourcc` of the container, if it holds one of at most `limit`
// bytes.
void readChunk(const WebPDemuxer* demux, const char* fourcc, std::size_t limit,
               std::vector<unsigned char>& into) {
  WebPChunkIterator chunk;
  if (WebPDemuxGetChunk(demux, fourcc, 1, &chunk)) {
    if (chunk.chunk.size <= limit)
      into.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
  }
}

void readMetadata(const DecodeRequest& request, DecodeOutcome& outcome) {
  const WebPData data{request.data, request.size};
  const std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demux(WebPDemux(&data),
                                                                       &WebPDemuxDelete);
  if (demux == nullptr) return;
  readChunk(demux.get(), "ICCP", kMaxIccBytes, outcome.icc);
  // Some writers put a JPEG's "Exif\0\0" before the TIFF structure.
  constexpr std::size_t kJpegPrefix = 6;
  readChunk(demux.get(), "EXIF", kMaxExifBytes + kJpegPrefix, outcome.exif);
  if (outcome.exif.size() >= kJpegPrefix &&
      std::memcmp(outcome.exif.data(), "Exif\0\0", kJpegPrefix) == 0) {
    outcome.exif.erase(outcome.exif.begin(), outcome.exif.begin() + kJpegPrefix);
  }
}

}  // namespace

// OpenCV 4.6 does not turn WebP pictures as their EXIF says, and neither
// does this decoder: the EXIF block is kept as it is.
Status decodeWebp(const DecodeRequest& request, cv::Mat& image, DecodeOutcome& outcome) {
  image.release();
  WebPBitstreamFeatures features{};
  const VP8StatusCode probed = WebPGetFeatures(request.data, request.size, &features);
  if (probed != VP8_STATUS_OK) return Status::error(statusText(probed));
  if (features.has_animation) return Status::error("an animated WebP: animation is not supported");
  const auto width = static_cast<std::uint64_t>(features.width);
  const auto height = static_cast<std::uint64_t>(features.height);
  if (!withinDecoderBounds(width, height)) return beyondDecoderBounds(width, height);
  if (overPixelLimit(width, height, request.maxPixels)) {
    return overPixelLimitError(LimitedMedium::kPicture, width, height, request.maxPixels);
  }

  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return Status::error("the WebP decoder could not start");
  const bool keepAlpha = request.keepAlpha && features.has_alpha;
  image.create(features.height, features.width, keepAlpha ? CV_8UC4 : CV_8UC3);
  cv::Mat withAlpha = keepAlpha ? image : cv::Mat();
  if (features.has_alpha) {
    if (!keepAlpha) withAlpha.create(features.height, features.width, CV_8UC4);
    config.output.colorspace = MODE_BGRA;
    config.output.u.RGBA.rgba = withAlpha.data;
    config.output.u.RGBA.stride = static_cast<int>(withAlpha.step);
    config.output.u.RGBA.size = withAlpha.total() * withAlpha.elemSize();
  } else {
    config.output.colorspace = MODE_BGR;
    config.output.u.RGBA.rgba = image.data;
    config.output.u.RGBA.stride = static_cast<int>(image.step);
    config.output.u.RGBA.size = image.total() * image.elemSize();
  }
  config.output.is_external_memory = 1;
  const VP8StatusCode decoded = WebPDecode(request.data, request.size, &config);
  WebPFreeDecBuffer(&config.output);
  if (decoded != VP8_STATUS_OK) {
    image.release();
    return Status::error(statusText(decoded));
  }
  if (features.has_alpha && !keepAlpha) {
    for (int y = 0; y < image.rows; ++y) {
      const unsigned char* from = withAlpha.ptr(y);
      unsigned char* to = image.ptr(y);
      for (int x = 0; x < image.cols; ++x, from += 4, to += 3) {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
      }
    }
  }
  if (request.wantMetadata) readMetadata(request, outcome);
  return {};
}

}  // namespace skinmark::io::detail
