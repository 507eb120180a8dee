#pragma once

#include <cstddef>
#include <vector>

// What a picture carries besides its pixels and keeps into its outputs: an
// ICC profile and an EXIF block, each as bytes. The ICC profile is never
// interpreted, only its size checked (and its colour space signature read,
// see iccFitsOutput); the EXIF block's first directory is checked to lie
// within its bytes.
namespace skinmark::io {

// Larger profiles and EXIF blocks are dropped, with no error: a crafted file
// must not make every output carry megabytes it declares. An EXIF block
// above 65527 bytes (the TIFF structure a JPEG's APP1 marker holds after
// its "Exif\0\0") fits no JPEG output.
constexpr std::size_t kMaxIccBytes = std::size_t{16} << 20;
constexpr std::size_t kMaxExifBytes = 65527;

struct PictureMetadata {
  std::vector<unsigned char> icc;   // the ICC profile, as stored
  std::vector<unsigned char> exif;  // the EXIF TIFF structure, without "Exif\0\0"
  bool empty() const { return icc.empty() && exif.empty(); }
};

// The EXIF block of a picture, or nothing: `exif` is kept when it is at
// most kMaxExifBytes and its TIFF header and first directory lie within
// it. With `turned` (the decoder turned the pixels as its orientation said),
// every orientation entry of the first directory is set to 1 (upright) in
// the block's own byte order; a block whose orientation entry is not one
// SHORT is dropped rather than kept with an orientation that no longer
// holds. `exif` may be any bytes.
std::vector<unsigned char> keptExif(const unsigned char* exif, std::size_t size, bool turned);

// Whether profile `icc` may go with an output of `channels` channels: never
// on a one-channel output (a mask is in no colour space of the photo's; a
// PNG may not put an RGB profile on grey), and not on colour output when
// the profile's header says it is for grey or CMYK data (a grey or CMYK
// input's profile describes none of the BGR pixels written). A profile too
// short for a header is passed on as it is.
bool iccFitsOutput(const std::vector<unsigned char>& icc, int channels);

}  // namespace skinmark::io
