// TIFF through libtiff, as OpenCV 4.6's TIFF decoder reads 8-bit colour:
// the header checks it makes, then every strip or tile through libtiff's
// RGBA interface (which converts every photometric, bit depth and layout
// it knows to 8-bit RGBA) and RGBA to BGR, rows flipped for the bottom-up
// orientations. Only the first page is read. Alpha, when asked for and
// libtiff's RGBA interface finds an alpha sample, is kept: RGBA to BGRA, as
// OpenCV reads such a file for IMREAD_UNCHANGED (associated alpha as
// stored, unassociated alpha's colours multiplied by it, as libtiff gives
// them).
#include <tiffio.h>

#include <cstdarg>
#include <cstring>
#include <limits>
#include <opencv2/core.hpp>
#include <vector>

#include "io/picture_metadata.h"
#include "picture_decoders.h"
#include "pixel_limit.h"

namespace skinmark::io::detail {
namespace {

struct TiffMemory {
  const unsigned char* data;
  std::size_t size;
  toff_t at = 0;
};

tmsize_t readProc(thandle_t handle, void* out, tmsize_t count) {
  auto* memory = static_cast<TiffMemory*>(handle);
  if (count < 0 || memory->at >= memory->size) return 0;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count),
                                              memory->size - static_cast<std::size_t>(memory->at));
  std::memcpy(out, memory->data + memory->at, n);
  memory->at += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t writeProc(thandle_t, void*, tmsize_t) { return 0; }

toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
  auto* memory = static_cast<TiffMemory*>(handle);
  const toff_t base = whence == SEEK_CUR ? memory->at : whence == SEEK_END ? memory->size : 0;
  memory->at = base + offset;
  return memory->at;
}

int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t handle) { return static_cast<TiffMemory*>(handle)->size; }
// The bytes are offered as mapped, as libtiff maps a file it opens itself
// (and as cv::imread's libtiff reads a file): libtiff's checks and reads
// differ between mapped and read data.
int mapProc(thandle_t handle, void** base, toff_t* size) {
  auto* memory = static_cast<TiffMemory*>(handle);
  *base = const_cast<unsigned char*>(memory->data);
  *size = memory->size;
  return 1;
}
void unmapProc(thandle_t, void*, toff_t) {}

struct TiffMessages {
  std::string firstError;
};

int onError(TIFF*, void* user, const char* /*module*/, const char* format, va_list args) {
  auto* messages = static_cast<TiffMessages*>(user);
  if (messages->firstError.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof(text), format, args);
    messages->firstError = text;
  }
  return 1;  // handled: libtiff's own handler would print it
}

// Warnings (unknown tags, odd but usable fields) leave the pixels whole.
int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

class TiffFile {
 public:
  TiffFile(const DecodeRequest& request, TiffMessages& messages)
      : memory_{request.data, request.size} {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, onError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, &messages);
    tif_ = TIFFClientOpenExt("picture", "r", &memory_, readProc, writeProc, seekProc, closeProc,
                             sizeProc, mapProc, unmapProc, options);
    TIFFOpenOptionsFree(options);
  }
  ~TiffFile() {
    if (tif_ != nullptr) TIFFClose(tif_);
  }
  TiffFile(const TiffFile&) = delete;
  TiffFile& operator=(const TiffFile&) = delete;
  TIFF* get() const { return tif_; }

 private:
  TiffMemory memory_;
  TIFF* tif_ = nullptr;
};

// RGBA (as libtiff packs it: red in the lowest byte) to BGR.
void rgbaRowToBgr(const unsigned char* rgba, unsigned char* bgr, int width) {
  for (int i = 0; i < width; ++i, rgba += 4, bgr += 3) {
    bgr[0] = rgba[2];
    bgr[1] = rgba[1];
    bgr[2] = rgba[0];
  }
}

// RGBA to BGRA, alpha kept.
void rgbaRowToBgra(const unsigned char* rgba, unsigned char* bgra, int width) {
  for (int i = 0; i < width; ++i, rgba += 4, bgra += 4) {
    bgra[0] = rgba[2];
    bgra[1] = rgba[1];
    bgra[2] = rgba[0];
    bgra[3] = rgba[3];
  }
}

// Whether libtiff's RGBA interface reads an alpha sample from the file,
// rather than filling alpha in as opaque.
bool hasAlpha(TIFF* tif) {
  TIFFRGBAImage probe;
  char why[1024] = "";
  if (!TIFFRGBAImageBegin(&probe, tif, 0, why)) return false;
  const bool alpha = probe.alpha != 0;
  TIFFRGBAImageEnd(&probe);
  return alpha;
}

}  // namespace

Status decodeTiff(const DecodeRequest& request, cv::Mat& image, DecodeOutcome& outcome) {
  image.release();
  TiffMessages messages;
  TiffFile file(request, messages);
  TIFF* tif = file.get();
  const auto refused = [&](const std::string& why) {
    image.release();
    return Status::error("not a TIFF picture that can be decoded: " +
                         (messages.firstError.empty() ? why : messages.firstError));
  };
  if (tif == nullptr) return refused("its header is not understood");

  std::uint32_t width = 0, height = 0;
  std::uint16_t photometric = 0;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) ||
      !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) {
    return refused("a size or colour field is missing");
  }
  const bool grey = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
  std::uint16_t bitsPerSample = 8;
  std::uint16_t samples = grey ? 1 : 3;
  if (!TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bitsPerSample)) bitsPerSample = 1;
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  // The depths cv::imread takes; it refuses 2 and 4 bits outright.
  switch (bitsPerSample) {
    case 1:
    case 8:
    case 10:
    case 12:
    case 14:
    case 16:
    case 32:
      if (samples != 1 && samples != 3 && samples != 4) {
        return refused(std::to_string(samples) + " samples per pixel");
      }
      break;
    case 64:
      break;
    default:
      return refused(std::to_string(bitsPerSample) + " bits per sample");
  }
  if (width == 0 || height == 0) return refused("the picture is empty");
  if (!withinDecoderBounds(width, height)) return beyondDecoderBounds(width, height);
  if (overPixelLimit(width, height, request.maxPixels)) {
    return overPixelLimitError(LimitedMedium::kPicture, width, height, request.maxPixels);
  }
  // A TIFF's EXIF lies in tags of its own directories, not in one block:
  // only its ICC profile is kept.
  std::uint32_t iccSize = 0;
  const void* icc = nullptr;
  if (request.wantMetadata && TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccSize, &icc) != 0 &&
      icc != nullptr && iccSize <= kMaxIccBytes) {
    const auto* bytes = static_cast<const unsigned char*>(icc);
    outcome.icc.assign(bytes, bytes + iccSize);
  }
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation);
  const bool flipRows = orientation == ORIENTATION_BOTRIGHT ||
                        orientation == ORIENTATION_RIGHTBOT || orientation == ORIENTATION_BOTLEFT ||
                        orientation == ORIENTATION_LEFTBOT;
  char why[1024] = "";
  if (!TIFFRGBAImageOK(tif, why)) return refused(why);

  const bool tiled = TIFFIsTiled(tif) != 0;
  std::uint32_t tileWidth = width, tileHeight = 0;
  if (tiled) {
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth) ||
        !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight)) {
      return refused("the tile size is missing");
    }
  } else {
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &tileHeight);
  }
  if (tileWidth == 0) tileWidth = width;
  if (tileHeight == 0 || (!tiled && tileHeight == std::numeric_limits<std::uint32_t>::max())) {
    tileHeight = height;
  }
  // OpenCV's bounds on one strip or tile.
  constexpr std::uint32_t kMaxTileSide = 1u << 24;
  constexpr std::uint64_t kMaxTileBytes = std::uint64_t{1} << 30;
  if (tileWidth > kMaxTileSide || tileHeight > kMaxTileSide ||
      std::uint64_t{tileWidth} * tileHeight * samples *
              std::max<std::uint64_t>(1, bitsPerSample / 8) >=
          kMaxTileBytes) {
    return refused("a strip or tile is too large");
  }
  // libtiff gives a strip at most as tall as the picture (a file may
  // declare taller ones), but always a whole tile.
  if (!tiled) tileHeight = std::min(tileHeight, height);

  const bool alpha = request.keepAlpha && hasAlpha(tif);
  const auto convertRow = alpha ? rgbaRowToBgra : rgbaRowToBgr;
  std::vector<std::uint32_t> buffer(std::size_t{tileWidth} * tileHeight);
  image.create(static_cast<int>(height), static_cast<int>(width), alpha ? CV_8UC4 : CV_8UC3);
  const int rows = static_cast<int>(height), cols = static_cast<int>(width);
  for (int y = 0; y < rows; y += static_cast<int>(tileHeight)) {
    const int stripRows = std::min(static_cast<int>(tileHeight), rows - y);
    const int imageY = flipRows ? rows - y - stripRows : y;
    for (int x = 0; x < cols; x += static_cast<int>(tileWidth)) {
      const int stripCols = std::min(static_cast<int>(tileWidth), cols - x);
      const unsigned char* start = reinterpret_cast<const unsigned char*>(buffer.data());
      if (!tiled) {
        if (!TIFFReadRGBAStrip(tif, static_cast<std::uint32_t>(y), buffer.data())) {
          return refused("a strip does not decode");
        }
      } else {
        if (!TIFFReadRGBATile(tif, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                              buffer.data())) {
          return refused("a tile does not decode");
        }
        // A cut-off tile at the bottom fills the end of the buffer.
        start += std::size_t{tileHeight - static_cast<std::uint32_t>(stripRows)} * tileWidth * 4;
      }
      for (int i = 0; i < stripRows; ++i) {
        convertRow(start + std::size_t{static_cast<std::size_t>(i)} * tileWidth * 4,
                   image.ptr(imageY + stripRows - i - 1, x), stripCols);
      }
    }
  }
  // The orientations that swap rows and columns: libtiff's RGBA interface
  // reads them as their unswapped twins, and OpenCV then swaps (whether or
  // not EXIF orientation is asked for), turning LEFTTOP and RIGHTBOT by a
  // transpose, RIGHTTOP and LEFTBOT by a transpose and a half turn.
  if (orientation == ORIENTATION_LEFTTOP || orientation == ORIENTATION_RIGHTBOT) {
    cv::transpose(image, image);
  } else if (orientation == ORIENTATION_RIGHTTOP || orientation == ORIENTATION_LEFTBOT) {
    cv::transpose(image, image);
    cv::flip(image, image, -1);
  }
  // libtiff reports a strip or tile that reads short or does not
  // decompress, and goes on with what it has.
  if (!messages.firstError.empty()) outcome.damage = messages.firstError;
  const tdir_t pages = TIFFNumberOfDirectories(tif);
  if (pages > 1) {
    outcome.warnings.push_back("the file holds " + std::to_string(pages) +
                               " pages; only the first was read");
  }
  return {};
}

}  // namespace skinmark::io::detail
