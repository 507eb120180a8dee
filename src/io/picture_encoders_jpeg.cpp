// JPEG through libjpeg-turbo with the settings cv::imwrite uses.
#include <cstdlib>

#include "jpeg_errors.h"
#include "picture_encoders.h"

namespace skinmark::io::detail {
namespace {

// Holds no object with a destructor: libjpeg leaves it by longjmp.
void compress(jpeg_compress_struct& cinfo, const cv::Mat& image, int quality,
              unsigned char*& buffer, unsigned long& size) {
  // With a null buffer and zero size libjpeg allocates the output itself and grows it as needed;
  // the final address and length are settled by jpeg_finish_compress.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(image.cols);
  cinfo.image_height = static_cast<JDIMENSION>(image.rows);
  const bool colour = image.channels() > 1;
  cinfo.input_components = colour ? 3 : 1;
  cinfo.in_color_space = colour ? JCS_EXT_BGR : JCS_GRAYSCALE;
  // Reads in_color_space to choose the JPEG's own colour space, so it comes after the input
  // fields; it also resets the quality, so jpeg_set_quality must follow.
  jpeg_set_defaults(&cinfo);
  cinfo.restart_interval = 0;
  // TRUE caps quantiser steps at 255, as baseline requires: quality 10 scales the tables by 500%,
  // so a step of 99 becomes 495 and is stored as 255.
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  for (int y = 0; y < image.rows; ++y) {
    // libjpeg's row type is not const, though it only reads the row; fetching each row by pointer
    // allows any stride.
    JSAMPROW row = const_cast<JSAMPROW>(image.ptr(y));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
}

}  // namespace

Status encodeJpeg(const cv::Mat& image, int quality, std::vector<unsigned char>& bytes) {
  bytes.clear();
  if (image.empty() || (image.type() != CV_8UC3 && image.type() != CV_8UC1)) {
    return Status::error("only 8-bit colour and grey pictures are written as JPEG here");
  }
  jpeg_compress_struct cinfo{};
  JpegErrors errors{};
  useJpegErrors(cinfo, errors);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  bool failed = false;
  jpeg_create_compress(&cinfo);
  if (setjmp(errors.jump) == 0) {
    compress(cinfo, image, quality, buffer, size);
  } else {
    failed = true;
  }
  jpeg_destroy_compress(&cinfo);
  // Copied only on success, so `bytes` stays empty after a failure.
  if (!failed) bytes.assign(buffer, buffer + size);
  std::free(buffer);
  if (failed) return Status::error(std::string("the JPEG encoder failed: ") + errors.error);
  return {};
}

}  // namespace skinmark::io::detail
