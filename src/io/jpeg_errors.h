#pragma once

#include <cstdio>  // jpeglib.h needs FILE
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>

// libjpeg's error handling as the JPEG decoder and encoder both use it:
// nothing is printed, and an error leaves the library by longjmp with its
// message kept. Internal to src/io.
namespace skinmark::io::detail {

// Set up by useJpegErrors; `pub` comes first, so libjpeg's error manager
// pointer is a pointer to this (and to a struct that begins with it).
struct JpegErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;            // where an error returns to, set by the caller
  char error[JMSG_LENGTH_MAX];  // libjpeg's message for the error
};

[[noreturn]] inline void keepJpegErrorAndJump(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->error);
  std::longjmp(errors->jump, 1);
}

inline void ignoreJpegMessage(j_common_ptr, int) {}
inline void printNoJpegMessage(j_common_ptr) {}

// Points `cinfo` at `errors` (before jpeg_create_*); warnings and trace
// messages go to `onMessage`.
template <typename Info>
void useJpegErrors(Info& cinfo, JpegErrors& errors,
                   void (*onMessage)(j_common_ptr, int) = ignoreJpegMessage) {
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = keepJpegErrorAndJump;
  errors.pub.emit_message = onMessage;
  errors.pub.output_message = printNoJpegMessage;
}

}  // namespace skinmark::io::detail
