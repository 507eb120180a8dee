#pragma once

#include <cstdint>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "io/picture_io.h"
#include "skinmark/status.h"

// Pictures through pipes: read whole from a descriptor (and encoded to
// memory with encodePicture of picture_io.h).
namespace skinmark::io {

// Reads `fd` to its end and decodes what it held, with the checks, the
// options and the decoding of decodePicture. A stream longer than any
// picture within `options.maxPixels` can be (8 bytes a pixel, uncompressed
// 16-bit RGBA, plus 1 MiB of headers) is refused once that much has
// arrived, so an endless stream cannot exhaust memory.
Status readPictureStream(int fd, const PictureReadOptions& options, cv::Mat& image,
                         std::vector<std::string>& warnings);

}  // namespace skinmark::io
