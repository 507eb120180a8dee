// TIFF through libtiff into memory: LZW with the horizontal predictor.
#include <tiffio.h>

#include <cstdarg>
#include <cstring>

#include "picture_encoders.h"

namespace skinmark::io::detail {
namespace {

// Encodes an 8-bit grey or BGR picture as an LZW-compressed TIFF held in a byte vector. libtiff
// does its file work through callbacks, which take a GrowingFile as their handle and turn writes
// and seeks into changes to the caller's vector and a position. encodeTiff opens that handle, sets
// the tags, writes the rows from top to bottom, then writes the directory and closes. Error text
// gathers in a local string that ends up in the returned Status.
struct GrowingFile {
  std::vector<unsigned char>& bytes;
  toff_t at = 0;
};

tmsize_t readProc(thandle_t, void*, tmsize_t) { return 0; }

tmsize_t writeProc(thandle_t handle, void* data, tmsize_t count) {
  auto* file = static_cast<GrowingFile*>(handle);
  // Only a write past the end grows the vector. With 100 bytes held, 8 bytes at position 4
  // overwrite in place, while 8 at position 98 grow it to 106.
  const std::size_t end = static_cast<std::size_t>(file->at) + static_cast<std::size_t>(count);
  if (end > file->bytes.size()) file->bytes.resize(end);
  std::memcpy(file->bytes.data() + file->at, data, static_cast<std::size_t>(count));
  file->at = end;
  return count;
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<GrowingFile*>(handle);
  const toff_t base = whence == SEEK_CUR ? file->at : whence == SEEK_END ? file->bytes.size() : 0;
  file->at = base + offset;
  return file->at;
}

int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t handle) { return static_cast<GrowingFile*>(handle)->bytes.size(); }
int mapProc(thandle_t, void**, toff_t*) { return 0; }
void unmapProc(thandle_t, void*, toff_t) {}

int onError(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto* error = static_cast<std::string*>(user);
  // Keeps the first message, cut to 511 characters; returning 1 keeps libtiff from also calling
  // its global handler.
  if (error->empty()) {
    char text[512];
    std::vsnprintf(text, sizeof(text), format, args);
    *error = text;
  }
  return 1;
}

int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

Status encodeTiff(const cv::Mat& image, std::vector<unsigned char>& bytes,
                  const PictureMetadata* metadata) {
  bytes.clear();
  if (image.empty() || (image.type() != CV_8UC3 && image.type() != CV_8UC1)) {
    return Status::error("only 8-bit colour and grey pictures are written as TIFF here");
  }
  std::string error;
  GrowingFile file{bytes};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, onError, &error);
  TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, nullptr);
  TIFF* tif = TIFFClientOpenExt("output", "w", &file, readProc, writeProc, seekProc, closeProc,
                                sizeProc, mapProc, unmapProc, options);
  TIFFOpenOptionsFree(options);
  if (tif == nullptr) return Status::error("the TIFF encoder could not start: " + error);
  const int channels = image.channels();
  const std::size_t rowSize = static_cast<std::size_t>(image.cols) * channels;
  // Strips of about 8 KiB, as OpenCV writes them.
  const auto rowsPerStrip = static_cast<std::uint32_t>(std::max<std::size_t>(
      1, std::min<std::size_t>(image.rows, 8192 / std::max<std::size_t>(rowSize, 1))));
  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.cols)) &&
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.rows)) &&
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                         channels > 1 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK) &&
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels) &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip) &&
            TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  if (ok && metadata != nullptr && !metadata->icc.empty()) {
    ok = TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(metadata->icc.size()),
                      metadata->icc.data());
  }
  std::vector<unsigned char> row(rowSize);
  for (int y = 0; ok && y < image.rows; ++y) {
    const unsigned char* from = image.ptr(y);
    if (channels == 3) {
      for (int x = 0; x < image.cols; ++x, from += 3) {
        row[3 * x] = from[2];
        row[3 * x + 1] = from[1];
        row[3 * x + 2] = from[0];
      }
    } else {
      std::memcpy(row.data(), from, rowSize);
    }
    ok = TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) == 1;
  }
  ok = ok && TIFFWriteDirectory(tif);
  TIFFClose(tif);
  if (!ok) {
    bytes.clear();
    return Status::error("the TIFF encoder failed" + (error.empty() ? "" : ": " + error));
  }
  return {};
}

}  // namespace skinmark::io::detail
