// JPEG through libjpeg-turbo with the settings cv::imwrite uses.
#include <cstdlib>
#include <cstring>

#include "jpeg_errors.h"
#include "picture_encoders.h"

namespace skinmark::io::detail {
namespace {

// The most profile bytes 255 APP2 markers hold, each after its 14-byte
// "ICC_PROFILE\0" and sequence number and count.
constexpr std::size_t kMaxJpegIccBytes = 255 * (65533 - 14);

// What the markers after the JFIF one hold: the APP1 marker's "Exif\0\0"
// and TIFF structure (empty for none), the profile (null for none).
struct JpegMetadata {
  std::vector<unsigned char> app1;
  const unsigned char* icc = nullptr;
  unsigned icc_size = 0;
};

JpegMetadata markersOf(const PictureMetadata* metadata) {
  JpegMetadata markers;
  if (metadata == nullptr) return markers;
  if (!metadata->exif.empty() && metadata->exif.size() <= kMaxExifBytes) {
    markers.app1.assign("Exif\0\0", "Exif\0\0" + 6);
    markers.app1.insert(markers.app1.end(), metadata->exif.begin(), metadata->exif.end());
  }
  if (!metadata->icc.empty() && metadata->icc.size() <= kMaxJpegIccBytes) {
    markers.icc = metadata->icc.data();
    markers.icc_size = static_cast<unsigned>(metadata->icc.size());
  }
  return markers;
}

// Holds no object with a destructor: libjpeg leaves it by longjmp.
void compress(jpeg_compress_struct& cinfo, const cv::Mat& image, int quality,
              const JpegMetadata& markers, unsigned char*& buffer, unsigned long& size) {
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(image.cols);
  cinfo.image_height = static_cast<JDIMENSION>(image.rows);
  const bool colour = image.channels() > 1;
  cinfo.input_components = colour ? 3 : 1;
  cinfo.in_color_space = colour ? JCS_EXT_BGR : JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  cinfo.restart_interval = 0;
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  if (!markers.app1.empty()) {
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, markers.app1.data(),
                      static_cast<unsigned>(markers.app1.size()));
  }
  if (markers.icc != nullptr) jpeg_write_icc_profile(&cinfo, markers.icc, markers.icc_size);
  for (int y = 0; y < image.rows; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(image.ptr(y));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
}

Status encodeWith(const cv::Mat& image, int quality, const JpegMetadata& markers,
                  std::vector<unsigned char>& bytes) {
  jpeg_compress_struct cinfo{};
  JpegErrors errors{};
  useJpegErrors(cinfo, errors);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  bool failed = false;
  jpeg_create_compress(&cinfo);
  if (setjmp(errors.jump) == 0) {
    compress(cinfo, image, quality, markers, buffer, size);
  } else {
    failed = true;
  }
  jpeg_destroy_compress(&cinfo);
  if (!failed) bytes.assign(buffer, buffer + size);
  std::free(buffer);
  if (failed) return Status::error(std::string("the JPEG encoder failed: ") + errors.error);
  return {};
}

}  // namespace

Status encodeJpeg(const cv::Mat& image, int quality, std::vector<unsigned char>& bytes,
                  const PictureMetadata* metadata) {
  bytes.clear();
  if (image.empty() || (image.type() != CV_8UC3 && image.type() != CV_8UC1)) {
    return Status::error("only 8-bit colour and grey pictures are written as JPEG here");
  }
  return encodeWith(image, quality, markersOf(metadata), bytes);
}

}  // namespace skinmark::io::detail
