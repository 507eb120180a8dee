#pragma once

#include <opencv2/core/mat.hpp>
#include <optional>
#include <vector>

#include "io/picture_metadata.h"
#include "skinmark/status.h"

// Encoders built straight on each format's own library, for CV_8UC3 (BGR)
// and CV_8UC1 pictures of any stride. Internal to src/io.
//
// Each writes what `metadata` holds (none when null) where its format holds
// it, as it is: JPEG an APP1 "Exif" marker and APP2 "ICC_PROFILE" markers
// (a profile too large for 255 of them is left out), PNG an iCCP and an
// eXIf chunk before the image data, WebP ICCP and EXIF chunks (through
// libwebpmux), TIFF the ICC profile tag only. Which profile fits which
// picture is the caller's choice (iccFitsOutput).
namespace skinmark::io::detail {

// The filter every row of a PNG gets (see encodePng).
enum class PngRowFilter { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// A PNG (8-bit RGB or grey, not interlaced) whose chunks are written here
// and whose image data is deflated in literals and runs (deflateRuns), with
// the CRCs and the Adler-32 from libdeflate. It decodes with libpng to
// `image`'s pixels. Every row gets `filter`; by default the picture's
// middle band is compressed with UP and with SUB and the smaller decides
// for all rows. Measured on photos and marked photos (see docs/speed.md): UP
// and SUB are as fast as NONE and give smaller files, UP on most photos,
// SUB (cv::imencode's filter, with zlib's Z_RLE, the same scheme) on some;
// Paeth's are smaller still, at about 1.6 times the time.
//
// The rows are filtered and compressed in bands of about 512 KiB, each
// into deflate blocks that end on a byte boundary (all but the last band's
// with an empty stored block), and the bands follow one another in one zlib
// stream. With `threads` above 1, that many bands are worked on at once;
// the bytes are the same on any number of threads.
Status encodePng(const cv::Mat& image, std::vector<unsigned char>& bytes,
                 std::optional<PngRowFilter> filter = std::nullopt, int threads = 1,
                 const PictureMetadata* metadata = nullptr);

// What cv::imencode(".jpg", image, {IMWRITE_JPEG_QUALITY, quality}) gives,
// byte for byte when there is no metadata: libjpeg-turbo's defaults (JFIF, 4:2:0, Huffman tables of
// the standard, no optimisation) at that quality, limited to baseline.
Status encodeJpeg(const cv::Mat& image, int quality, std::vector<unsigned char>& bytes,
                  const PictureMetadata* metadata = nullptr);

// What cv::imencode(".webp", image, {IMWRITE_WEBP_QUALITY, quality}) gives
// (when there is no metadata; with some, the same image in an extended
// container): lossless above 100 (and when no quality is given), else lossy at
// quality (at least 1). Grey pictures are encoded as three equal channels.
Status encodeWebp(const cv::Mat& image, int quality, std::vector<unsigned char>& bytes,
                  const PictureMetadata* metadata = nullptr);
// The same, but lossless output at `effort`: cwebp's -z preset 0 (fastest)
// .. 9 (smallest); lossy output as above.
Status encodeWebp(const cv::Mat& image, int quality, int effort, std::vector<unsigned char>& bytes,
                  const PictureMetadata* metadata = nullptr);

// A TIFF with LZW compression and the horizontal predictor, RGB or grey,
// as cv::imencode(".tiff") writes them; it decodes to the same pixels.
Status encodeTiff(const cv::Mat& image, std::vector<unsigned char>& bytes,
                  const PictureMetadata* metadata = nullptr);

}  // namespace skinmark::io::detail
