#pragma once

#include <cstddef>
#include <cstdint>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "io/picture_metadata.h"
#include "skinmark/status.h"

// Reading pictures from strangers and writing results safely.
namespace skinmark::io {

// Largest picture, in pixels, that is decoded unless the caller says otherwise.
constexpr std::uint64_t kDefaultMaxPixels = 250'000'000;

// Width and height a picture's header declares, read without decoding (as
// stored: a JPEG's EXIF orientation may swap them when decoded). Formats:
// BMP (every header version), JPEG, JPEG 2000 (codestream and JP2), OpenEXR,
// PNG, PNM (P1-P6), PAM, PFM, Radiance HDR, Sun raster, TIFF and BigTIFF
// (either byte order), WebP (VP8, VP8L, VP8X); each is recognised by the
// signature the decoder itself checks. Fails for other formats (DICOM, GIF,
// ...), for damaged or cut-off headers, and for zero sizes. `data` may be
// any bytes at all.
Status readDeclaredSize(const unsigned char* data, std::size_t size, std::uint64_t& width,
                        std::uint64_t& height);

// Refuses, with a reason a user can act on: a path that is not a regular
// file (folder, FIFO, device), an empty file, a header that is not
// understood, and a declared size above `maxPixels`. Never blocks on a FIFO
// and never allocates pixel memory.
Status checkPictureFile(const std::string& path, std::uint64_t maxPixels);

// The refusal of a picture of `width` x `height` pixels, more than
// `maxPixels`, worded as every reader of the layer words it; for callers
// that decode by other means (skin-detector's cv::imread).
Status pictureOverPixelLimit(std::uint64_t width, std::uint64_t height, std::uint64_t maxPixels);

// How pictures are read.
struct PictureReadOptions {
  std::uint64_t maxPixels = kDefaultMaxPixels;
  // A picture whose data is cut off or corrupt, but which still decodes
  // (libjpeg fills the rest with grey, ...), is an error unless this is set;
  // then it is read as it decodes, and the damage becomes a warning.
  bool acceptDamaged = false;
  // Turns JPEGs as their EXIF orientation says, as cv::imread does; off,
  // the pixels come as stored.
  bool applyOrientation = true;
  // A PNG, WebP or TIFF with an alpha channel comes as 8-bit BGRA, its
  // alpha as cv::imread(path, cv::IMREAD_UNCHANGED) gives it (a PNG's tRNS
  // becomes alpha, as there); every other picture comes as BGR.
  bool keepAlpha = false;
  // When set, receives the ICC profile and EXIF block of a JPEG, PNG or
  // WebP, and the ICC profile of a TIFF (as PictureMetadata bounds them;
  // the EXIF's orientation made 1 when the pixels were turned: keptExif);
  // nothing for other formats.
  PictureMetadata* metadata = nullptr;
};

// checkPictureFile, then decodes with the same pixels as
// cv::imread(path, cv::IMREAD_COLOR) (grey, paletted, alpha and 16-bit
// files become 8-bit BGR; with IMREAD_IGNORE_ORIENTATION when
// !applyOrientation). JPEG, PNG, WebP and TIFF go through their own
// libraries (libjpeg-turbo, libpng, libwebp, libtiff), complete 24-bit BMPs
// straight into place, every other format through OpenCV's imgcodecs,
// loaded for the first such file. The file that was checked is the one
// decoded, through its open descriptor, even if the path is renamed over
// meanwhile. Damage is an error ("the picture is damaged: ...") unless
// `acceptDamaged`; a picture whose data is far too small for the size it
// declares is refused before its pixels are allocated. What the caller
// should hear though the picture was read (accepted damage, pages left
// out of a multi-page TIFF) is appended to `warnings`. No decoder prints
// anything. `image` is CV_8UC3 (CV_8UC4 for a picture whose alpha
// `keepAlpha` keeps) and not empty on success, and empty on failure.
Status readPicture(const std::string& path, const PictureReadOptions& options, cv::Mat& image,
                   std::vector<std::string>& warnings);

// The same checks and decoding for bytes in memory.
Status decodePicture(const std::vector<unsigned char>& bytes, const PictureReadOptions& options,
                     cv::Mat& image, std::vector<std::string>& warnings);

// The above with the default options but `maxPixels`, dropping warnings.
Status readPicture(const std::string& path, std::uint64_t maxPixels, cv::Mat& image);
Status decodePicture(const std::vector<unsigned char>& bytes, std::uint64_t maxPixels,
                     cv::Mat& image);

// A write parameter of this program's own, beside OpenCV's IMWRITE_ ones:
// the effort of lossless WebP, cwebp's -z level, kWebpEffortFastest ..
// kWebpEffortSmallest. Without it lossless WebP is cv::imwrite's (libwebp's
// default effort, near level 6); with it, at cwebp's -z preset of that
// level. Lossy WebP has no use for it.
inline constexpr int kWriteWebpEffort = 0x10000;
inline constexpr int kWebpEffortFastest = 0;
inline constexpr int kWebpEffortSmallest = 9;

// Encodes `image` in memory in the format of `extension` (".png", ...) with
// `params` as cv::imencode takes them, by the same encoders as
// writePictureAtomically (a large PNG on up to `threads` threads), with
// `metadata` as writePictureAtomically writes it.
Status encodePicture(const std::string& extension, const cv::Mat& image,
                     const std::vector<int>& params, std::vector<unsigned char>& bytes,
                     int threads = 1, const PictureMetadata* metadata = nullptr);

// Encodes `image` by the extension of `path` (with `params`, as cv::imwrite
// takes them) and puts it at `path` atomically. 8-bit pictures go through
// the formats' own libraries: PNG deflated in literals and runs (decoding
// to the same pixels as cv::imwrite's), JPEG and WebP with cv::imwrite's
// very bytes (without metadata), TIFF with LZW (the same pixels); everything else through the
// imgcodecs module. The file is written to a temporary file in the same folder with every write and
// the close checked, and renamed into place only when complete (not forced to disk; see
// AtomicOutput). An existing file at `path` is kept, and the call fails, unless `replaceExisting`.
// On any failure (full disk, no rights, missing folder) nothing is left behind. A large PNG is
// compressed on up to `threads` threads. With a `root`, no link below it is
// followed (AtomicOutput::create). The ICC profile and EXIF of `metadata`
// (none when null) go into JPEG, PNG and WebP outputs, the ICC profile
// alone into TIFF; a profile goes only where iccFitsOutput lets it. Other
// formats, and outputs the imgcodecs module writes, carry neither.
Status writePictureAtomically(const std::string& path, const cv::Mat& image,
                              const std::vector<int>& params, bool replaceExisting, int threads = 1,
                              const std::string& root = {},
                              const PictureMetadata* metadata = nullptr);

}  // namespace skinmark::io
