#pragma once

#include <cstddef>
#include <cstdint>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "skinmark/status.h"

// Reading pictures from strangers and writing results safely.
namespace skinmark::io {

// Largest picture, in pixels, that is decoded unless the caller says otherwise.
constexpr std::uint64_t kDefaultMaxPixels = 250'000'000;

// Width and height a picture's header declares, read without decoding (as
// stored: a JPEG's EXIF orientation may swap them when decoded). Formats:
// BMP (every header version), JPEG, JPEG 2000 (codestream and JP2), PNG,
// PNM (P1-P6), PAM, PFM, Radiance HDR, Sun raster, TIFF and BigTIFF (either
// byte order), WebP (VP8, VP8L, VP8X); each is recognised by the signature
// the decoder itself checks. Fails for other formats (OpenEXR, DICOM, GIF,
// ...), for damaged or cut-off headers, and for zero sizes. `data` may be
// any bytes at all.
Status readDeclaredSize(const unsigned char* data, std::size_t size, std::uint64_t& width,
                        std::uint64_t& height);

// Refuses, with a reason a user can act on: a path that is not a regular
// file (folder, FIFO, device), an empty file, a header that is not
// understood, and a declared size above `maxPixels`. Never blocks on a FIFO
// and never allocates pixel memory.
Status checkPictureFile(const std::string& path, std::uint64_t maxPixels);

// checkPictureFile, then decodes as cv::imread(path, cv::IMREAD_COLOR) does
// (grey, paletted, alpha and 16-bit files become 8-bit BGR), with the same
// pixels: complete, uncompressed 24-bit BMPs are read straight into place,
// everything else by OpenCV. The decoder reads the file that was checked,
// through its open descriptor, even if the path is renamed over meanwhile.
// `image` is CV_8UC3 and not empty on success, and empty on failure.
Status readPicture(const std::string& path, std::uint64_t maxPixels, cv::Mat& image);

// The same checks and decoding for bytes in memory.
Status decodePicture(const std::vector<unsigned char>& bytes, std::uint64_t maxPixels,
                     cv::Mat& image);

// Encodes `image` by the extension of `path` (with `params`, as cv::imwrite
// takes them; the bytes are cv::imwrite's) and puts it at `path` atomically:
// written to a temporary file in the same folder with every write and the
// close checked, and renamed into place only when complete (not forced to
// disk; see AtomicOutput). An existing file at `path` is kept, and the call
// fails, unless `replaceExisting`. On any failure (full disk, no rights,
// missing folder) nothing is left behind.
Status writePictureAtomically(const std::string& path, const cv::Mat& image,
                              const std::vector<int>& params, bool replaceExisting);

}  // namespace skinmark::io
