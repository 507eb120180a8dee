// JPEG through libjpeg-turbo, set up as OpenCV 4.6's JPEG decoder sets it
// up: output straight to BGR (grey too), CMYK and YCCK through libjpeg's
// CMYK output and OpenCV's CMYK-to-BGR step, the default (slow, exact) DCT
// and fancy upsampling, then the EXIF orientation of the first APP1 marker.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "io/picture_metadata.h"
#include "jpeg_errors.h"
#include "picture_decoders.h"
#include "pixel_limit.h"

namespace skinmark::io::detail {
namespace {

// The shared error manager, with what decoding notes besides.
struct DecoderErrors {
  JpegErrors base;  // first: libjpeg's error pointer points at it
  char damage[2 * JMSG_LENGTH_MAX];
  // Set once every row is in place; read after a longjmp, so kept here in
  // memory libjpeg also holds rather than in a local.
  bool finishing;
  int orientation;  // of the EXIF block, 0 when there is none
};

// Warnings that mean the entropy-coded data is cut off or corrupt; libjpeg
// then goes on with grey or garbled blocks. The others (an unknown Adobe
// transform code, a JFIF revision, a bad ICC marker) leave the pixels whole.
bool isDataDamage(int code) {
  switch (code) {
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
      return true;
    default:
      return false;
  }
}

void onMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  auto* errors = reinterpret_cast<DecoderErrors*>(cinfo->err);
  ++cinfo->err->num_warnings;
  const int code = cinfo->err->msg_code;
  if (errors->damage[0] != '\0' || !isDataDamage(code)) return;
  if (code == JWRN_JPEG_EOF) {
    std::strcpy(errors->damage, "the data ends early");
    return;
  }
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  // libjpeg's words begin "Corrupt JPEG data: "; the rest says what.
  const char* what = std::strncmp(text, "Corrupt JPEG data: ", 19) == 0 ? text + 19 : text;
  std::snprintf(errors->damage, sizeof(errors->damage), "corrupt data (%s)", what);
}

int app1Orientation(j_decompress_ptr cinfo) {
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m != nullptr; m = m->next) {
    if (m->marker != JPEG_APP0 + 1) continue;
    constexpr unsigned kTiffHeaderOffset = 6;  // after "Exif\0\0"
    if (m->data_length <= kTiffHeaderOffset) return 0;
    return exifOrientation(m->data + kTiffHeaderOffset, m->data_length - kTiffHeaderOffset);
  }
  return 0;
}

// The ICC profile of the APP2 markers and the EXIF block of the first APP1
// marker that holds one ("Exif\0\0" and a TIFF structure), each within
// its size limit.
void readMetadata(j_decompress_ptr cinfo, DecodeOutcome& outcome) {
  JOCTET* icc = nullptr;
  unsigned int iccSize = 0;
  if (jpeg_read_icc_profile(cinfo, &icc, &iccSize)) {
    std::unique_ptr<JOCTET, decltype(&std::free)> held(icc, &std::free);
    if (iccSize <= kMaxIccBytes) outcome.icc.assign(icc, icc + iccSize);
  }
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m != nullptr; m = m->next) {
    constexpr unsigned kTiffHeaderOffset = 6;
    if (m->marker != JPEG_APP0 + 1 || m->data_length <= kTiffHeaderOffset ||
        std::memcmp(m->data, "Exif\0\0", kTiffHeaderOffset) != 0) {
      continue;
    }
    outcome.exif.assign(m->data + kTiffHeaderOffset, m->data + m->data_length);
    return;
  }
}

// The fewest entropy-coded bytes a Huffman-coded JPEG of this size can have:
// every MCU holds at least one block of each component, and each block's DC
// coefficient costs at least one bit. Half of that leaves room for doubt.
std::uint64_t fewestHuffmanBytes(const jpeg_decompress_struct& cinfo) {
  const std::uint64_t mcuWidth = 8u * static_cast<unsigned>(cinfo.max_h_samp_factor);
  const std::uint64_t mcuHeight = 8u * static_cast<unsigned>(cinfo.max_v_samp_factor);
  const std::uint64_t mcus = (cinfo.image_width + mcuWidth - 1) / mcuWidth *
                             ((cinfo.image_height + mcuHeight - 1) / mcuHeight);
  return mcus / 16;
}

// OpenCV's CMYK to BGR step (libjpeg gives Adobe's inverted CMYK).
void cmykRowToBgr(const unsigned char* cmyk, unsigned char* bgr, unsigned width) {
  for (unsigned i = 0; i < width; ++i, cmyk += 4, bgr += 3) {
    const int k = cmyk[3];
    bgr[2] = static_cast<unsigned char>(k - ((255 - cmyk[0]) * k >> 8));
    bgr[1] = static_cast<unsigned char>(k - ((255 - cmyk[1]) * k >> 8));
    bgr[0] = static_cast<unsigned char>(k - ((255 - cmyk[2]) * k >> 8));
  }
}

// Holds no object with a destructor: libjpeg leaves it by longjmp on an
// error. `image`, `cmykRow` and `outcome` live in the caller.
DecodeStage decodeInto(jpeg_decompress_struct& cinfo, const DecodeRequest& request, cv::Mat& image,
                       std::vector<unsigned char>& cmykRow, DecoderErrors& errors,
                       DecodeOutcome& outcome) {
  jpeg_mem_src(&cinfo, request.data, static_cast<unsigned long>(request.size));
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xffff);
  if (request.wantMetadata) jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xffff);
  jpeg_read_header(&cinfo, TRUE);
  if (!cinfo.arith_code && request.size < fewestHuffmanBytes(cinfo)) return DecodeStage::kTooSmall;
  const bool cmyk = cinfo.num_components == 4;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
  cinfo.out_color_components = cmyk ? 4 : 3;
  jpeg_calc_output_dimensions(&cinfo);
  if (!withinDecoderBounds(cinfo.output_width, cinfo.output_height)) {
    return DecodeStage::kBeyondBounds;
  }
  if (overPixelLimit(cinfo.output_width, cinfo.output_height, request.maxPixels)) {
    return DecodeStage::kTooLarge;
  }
  image.create(static_cast<int>(cinfo.output_height), static_cast<int>(cinfo.output_width),
               CV_8UC3);
  if (cmyk) cmykRow.resize(std::size_t{cinfo.output_width} * 4);
  // The markers read with the header, as OpenCV looks at them.
  errors.orientation = app1Orientation(&cinfo);
  // The saved markers go with the header's memory when decoding ends.
  if (request.wantMetadata) readMetadata(&cinfo, outcome);
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = cmyk ? cmykRow.data() : image.ptr(static_cast<int>(cinfo.output_scanline));
    const int y = static_cast<int>(cinfo.output_scanline);
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    if (cmyk) cmykRowToBgr(cmykRow.data(), image.ptr(y), cinfo.output_width);
  }
  // Every row is in place; what follows the picture (up to the end marker)
  // can still be corrupt.
  errors.finishing = true;
  jpeg_finish_decompress(&cinfo);
  return DecodeStage::kDecoded;
}

}  // namespace

Status decodeJpeg(const DecodeRequest& request, cv::Mat& image, DecodeOutcome& outcome) {
  image.release();
  jpeg_decompress_struct cinfo{};
  DecoderErrors errors{};
  useJpegErrors(cinfo, errors.base, onMessage);
  std::vector<unsigned char> cmykRow;
  DecodeStage stage = DecodeStage::kHeader;
  bool failed = false;
  jpeg_create_decompress(&cinfo);
  if (setjmp(errors.base.jump) == 0) {
    stage = decodeInto(cinfo, request, image, cmykRow, errors, outcome);
  } else {
    failed = !errors.finishing;
    stage = DecodeStage::kDecoded;
    if (!failed && errors.damage[0] == '\0') {
      std::snprintf(errors.damage, sizeof(errors.damage), "corrupt data after the picture (%s)",
                    errors.base.error);
    }
  }
  const unsigned width = cinfo.image_width, height = cinfo.image_height;
  jpeg_destroy_decompress(&cinfo);
  if (failed) {
    image.release();
    // libjpeg stops with an error only when it cannot go on at all; when
    // the file was already found damaged, that is the better reason.
    if (errors.damage[0] != '\0') return Status::error(damagedText(errors.damage));
    return Status::error(std::string("not a JPEG picture that can be decoded: ") +
                         errors.base.error);
  }
  if (Status s = decodeStageStatus(stage, request, width, height); !s) return s;
  outcome.damage = errors.damage;
  if (request.applyOrientation) {
    applyExifOrientation(errors.orientation, image);
    outcome.turned = errors.orientation >= 2 && errors.orientation <= 8;
  }
  return {};
}

}  // namespace skinmark::io::detail
