// JPEG through libjpeg-turbo, set up as OpenCV 4.6's JPEG decoder sets it
// up: output straight to BGR (grey too), CMYK and YCCK through libjpeg's
// CMYK output and OpenCV's CMYK-to-BGR step, the default (slow, exact) DCT
// and fancy upsampling, then the EXIF orientation of the first APP1 marker.
#include <cstring>
#include <vector>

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

// OpenCV's EXIF reader, as far as the orientation goes: the TIFF structure
// from byte 6 of the first APP1 marker, whatever that marker holds; the
// entries of the first directory, in order, the first orientation entry
// winning; the first entry whose fields OpenCV reads point outside the
// data ends the reading, and what was read before it stands.
class ExifOrientation {
 public:
  ExifOrientation(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

  int read() {
    if (size_ < 1) return 0;
    if (size_ > 1 && data_[0] != data_[1]) return 0;
    intel_ = data_[0] == 'I';
    if (data_[0] != 'I' && data_[0] != 'M') bigEndianFallback_ = true;
    std::uint32_t value = 0;
    if (!u16(2, value) || value != 0x2A) return 0;
    std::uint32_t offset = 0;
    if (!u32(4, offset)) return 0;
    std::uint32_t entries = 0;
    if (!u16(offset, entries)) return 0;
    std::size_t at = std::size_t{offset} + 2;
    int orientation = -1;  // none yet
    for (std::uint32_t i = 0; i < entries; ++i, at += 12) {
      std::uint32_t tag = 0;
      if (!u16(at, tag) || !readsWithin(tag, at, orientation)) break;
    }
    return orientation < 0 ? 0 : orientation;
  }

 private:
  // The fields OpenCV 4.6 reads for the tags it knows; false where it would
  // read outside the data.
  bool readsWithin(std::uint32_t tag, std::size_t at, int& orientation) {
    std::uint32_t v = 0;
    switch (tag) {
      case 0x0112:  // orientation
        if (!u16(at + 8, v)) return false;
        if (orientation < 0) orientation = static_cast<int>(v);
        return true;
      case 0x0128:  // resolution unit
      case 0x0213:  // YCbCr positioning
        return u16(at + 8, v);
      case 0x010E:  // description, make, model, software, date, copyright
      case 0x010F:
      case 0x0110:
      case 0x0131:
      case 0x0132:
      case 0x8298: {
        std::uint32_t count = 0;
        if (!u32(at + 4, count)) return false;
        std::uint64_t dataOffset = 8;
        if (count > 4) {
          if (!u32(at + 8, v)) return false;
          dataOffset = v;
        }
        return dataOffset <= size_ && dataOffset + count <= size_;
      }
      case 0x011A:  // x and y resolution: one rational
      case 0x011B:
        return rationals(at, 1);
      case 0x013E:  // white point
        return rationals(at, 2);
      case 0x0211:  // YCbCr coefficients
        return rationals(at, 3);
      case 0x013F:  // primary chromaticities, reference black and white
      case 0x0214:
        return rationals(at, 6);
      default:
        return true;
    }
  }

  bool rationals(std::size_t at, int count) {
    std::uint32_t where = 0, v = 0;
    if (!u32(at + 8, where)) return false;
    for (int i = 0; i < 2 * count; ++i) {
      if (!u32(std::size_t{where} + 4 * static_cast<std::size_t>(i), v)) return false;
    }
    return true;
  }

  bool u16(std::size_t at, std::uint32_t& v) const {
    if (at + 1 >= size_) return false;
    v = intel_ && !bigEndianFallback_ ? data_[at] | data_[at + 1] << 8
                                      : data_[at] << 8 | data_[at + 1];
    return true;
  }

  bool u32(std::size_t at, std::uint32_t& v) const {
    if (at + 3 >= size_) return false;
    const unsigned char* p = data_ + at;
    v = intel_ && !bigEndianFallback_ ? std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                            std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24
                                      : std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                                            std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
    return true;
  }

  const unsigned char* data_;
  std::size_t size_;
  bool intel_ = false;
  bool bigEndianFallback_ = false;
};

int exifOrientation(j_decompress_ptr cinfo) {
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m != nullptr; m = m->next) {
    if (m->marker != JPEG_APP0 + 1) continue;
    constexpr unsigned kTiffHeaderOffset = 6;  // after "Exif\0\0"
    if (m->data_length <= kTiffHeaderOffset) return 0;
    return ExifOrientation(m->data + kTiffHeaderOffset, m->data_length - kTiffHeaderOffset).read();
  }
  return 0;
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
// error. `image` and `cmykRow` live in the caller.
DecodeStage decodeInto(jpeg_decompress_struct& cinfo, const DecodeRequest& request, cv::Mat& image,
                       std::vector<unsigned char>& cmykRow, DecoderErrors& errors) {
  jpeg_mem_src(&cinfo, request.data, static_cast<unsigned long>(request.size));
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xffff);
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
  errors.orientation = exifOrientation(&cinfo);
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
    stage = decodeInto(cinfo, request, image, cmykRow, errors);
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
  if (request.applyOrientation) applyExifOrientation(errors.orientation, image);
  return {};
}

}  // namespace skinmark::io::detail
