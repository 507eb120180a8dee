// PNG through libpng, with the transformations OpenCV 4.6's PNG decoder asks
// for when it reads 8-bit colour: 16-bit samples stripped to their high
// byte, alpha (and tRNS) dropped, palettes and low-depth grey expanded, grey
// replicated to three channels, colour in BGR order, interlacing undone;
// then, as OpenCV reads it, the EXIF orientation of the eXIf chunk (before
// the image data, else after it). Alpha, when asked for, is kept as
// OpenCV keeps it for IMREAD_UNCHANGED: colour types with alpha, and
// colour or paletted pictures with a tRNS chunk, give BGRA.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "io/picture_metadata.h"
#include "picture_decoders.h"
#include "pixel_limit.h"

namespace skinmark::io::detail {
namespace {

struct PngState {
  const unsigned char* data;
  std::size_t size;
  std::size_t at;
  char error[256];
  char damage[256];
  bool endedEarly;
};

void keep(char* into, std::size_t room, const char* text) {
  std::snprintf(into, room, "%s", text != nullptr ? text : "");
}

[[noreturn]] void onError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  keep(state->error, sizeof(state->error), message);
  png_longjmp(png, 1);
}

// libpng goes on after these, with rows it could not fill or chunks it had
// to skip; everything else it warns about (an sRGB profile it knows to be
// wrong, an unknown chunk) leaves the pixels whole.
bool isDataDamage(const char* message) {
  static const char* const kDamage[] = {"CRC error",
                                        "Not enough image data",
                                        "Too much image data",
                                        "Extra compressed data",
                                        "Extra compression data",
                                        "IDAT:",
                                        "incorrect data check",
                                        "Truncated"};
  for (const char* phrase : kDamage) {
    if (std::strstr(message, phrase) != nullptr) return true;
  }
  return false;
}

void onWarning(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  if (message == nullptr || state->damage[0] != '\0' || !isDataDamage(message)) return;
  keep(state->damage, sizeof(state->damage), message);
}

void readBytes(png_structp png, png_bytep out, png_size_t count) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  if (count > state->size - state->at) {
    state->endedEarly = true;
    png_error(png, "the data ends early");
  }
  std::memcpy(out, state->data + state->at, count);
  state->at += count;
}

// The most deflate can shrink data: a 258-byte match in two bits.
constexpr std::uint64_t kDeflateMaxRatio = 1032;

// The orientation of the eXIf chunk libpng kept in `info`, 0 for none.
int exifOrientationOf(png_structp png, png_infop info) {
  png_uint_32 size = 0;
  png_bytep exif = nullptr;
  if (png_get_valid(png, info, PNG_INFO_eXIf) == 0 ||
      png_get_eXIf_1(png, info, &size, &exif) == 0 || exif == nullptr || size == 0) {
    return 0;
  }
  return exifOrientation(exif, size);
}

// The iCCP profile (libpng inflates it, and drops one it finds unfit) and
// the eXIf block, within their size limits: the chunk before the image data
// if there is one, else the one after it.
void readMetadata(png_structp png, png_infop info, png_infop end, DecodeOutcome& outcome) {
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profileSize = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &profileSize) != 0 &&
      profile != nullptr && profileSize <= kMaxIccBytes) {
    outcome.icc.assign(profile, profile + profileSize);
  }
  png_infop exifInfo = png_get_valid(png, info, PNG_INFO_eXIf) != 0 ? info : end;
  png_uint_32 exifSize = 0;
  png_bytep exif = nullptr;
  if (png_get_valid(png, exifInfo, PNG_INFO_eXIf) != 0 &&
      png_get_eXIf_1(png, exifInfo, &exifSize, &exif) != 0 && exif != nullptr &&
      exifSize <= kMaxExifBytes) {
    outcome.exif.assign(exif, exif + exifSize);
  }
}

// Holds no object with a destructor: libpng leaves it by longjmp on an
// error. `image`, `rows` and `outcome` live in the caller; `end` takes the
// chunks after the image data.
DecodeStage decodeInto(png_structp png, png_infop info, png_infop end, const DecodeRequest& request,
                       cv::Mat& image, std::vector<png_bytep>& rows, png_uint_32& width,
                       png_uint_32& height, int& orientation, DecodeOutcome& outcome) {
  png_read_info(png, info);
  int bitDepth = 0, colourType = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, nullptr, nullptr, nullptr);
  if (!withinDecoderBounds(width, height)) return DecodeStage::kBeyondBounds;
  if (overPixelLimit(width, height, request.maxPixels)) return DecodeStage::kTooLarge;
  const std::uint64_t rawRow =
      (std::uint64_t{width} * png_get_channels(png, info) * static_cast<unsigned>(bitDepth) + 7) /
          8 +
      1;
  if (rawRow * height / kDeflateMaxRatio > request.size) return DecodeStage::kTooSmall;

  const bool alpha =
      request.keepAlpha &&
      ((colourType & PNG_COLOR_MASK_ALPHA) != 0 ||
       ((colourType & PNG_COLOR_MASK_COLOR) != 0 && png_get_valid(png, info, PNG_INFO_tRNS) != 0));
  if (bitDepth == 16) png_set_strip_16(png);
  if (alpha) {
    png_set_tRNS_to_alpha(png);
  } else {
    png_set_strip_alpha(png);
  }
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if ((colourType & PNG_COLOR_MASK_COLOR) == 0 && bitDepth < 8) {
    png_set_expand_gray_1_2_4_to_8(png);
  }
  if ((colourType & PNG_COLOR_MASK_COLOR) != 0) {
    png_set_bgr(png);
  } else {
    png_set_gray_to_rgb(png);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  image.create(static_cast<int>(height), static_cast<int>(width), alpha ? CV_8UC4 : CV_8UC3);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = image.ptr(static_cast<int>(y));
  png_read_image(png, rows.data());
  png_read_end(png, end);
  // OpenCV looks for the chunk before the image data first.
  orientation = png_get_valid(png, info, PNG_INFO_eXIf) != 0 ? exifOrientationOf(png, info)
                                                             : exifOrientationOf(png, end);
  if (request.wantMetadata) readMetadata(png, info, end, outcome);
  return DecodeStage::kDecoded;
}

}  // namespace

Status decodePng(const DecodeRequest& request, cv::Mat& image, DecodeOutcome& outcome) {
  image.release();
  PngState state{};
  state.data = request.data;
  state.size = request.size;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, onError, onWarning);
  if (png == nullptr) return Status::error("the PNG decoder could not start");
  png_infop info = png_create_info_struct(png);
  png_infop end = info != nullptr ? png_create_info_struct(png) : nullptr;
  if (end == nullptr) {
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    return Status::error("the PNG decoder could not start");
  }
  png_set_read_fn(png, &state, readBytes);
  std::vector<png_bytep> rows;
  png_uint_32 width = 0, height = 0;
  DecodeStage stage = DecodeStage::kHeader;
  int orientation = 0;
  bool failed = false;
  if (setjmp(png_jmpbuf(png)) == 0) {
    stage = decodeInto(png, info, end, request, image, rows, width, height, orientation, outcome);
  } else {
    failed = true;
  }
  png_destroy_read_struct(&png, &info, &end);
  if (failed) {
    image.release();
    // An error in a chunk's data or an early end means the file is
    // damaged; errors in the header mean it is no PNG that can be read.
    if (state.endedEarly) return Status::error(damagedText("the data ends early"));
    if (isDataDamage(state.error) || state.damage[0] != '\0') {
      return Status::error(damagedText(state.error));
    }
    return Status::error(std::string("not a PNG picture that can be decoded: ") + state.error);
  }
  if (Status s = decodeStageStatus(stage, request, width, height); !s) return s;
  outcome.damage = state.damage;
  if (request.applyOrientation) {
    applyExifOrientation(orientation, image);
    outcome.turned = orientation >= 2 && orientation <= 8;
  }
  return {};
}

}  // namespace skinmark::io::detail
