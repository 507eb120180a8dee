#pragma once

#include <cstdint>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "skinmark/status.h"

// Pictures through pipes: read whole from a descriptor, encoded to memory.
namespace skinmark::io {

// Reads `fd` to its end and decodes what it held, with the checks and the
// decoding of decodePicture. A stream longer than any picture within
// `maxPixels` can be (8 bytes a pixel, uncompressed 16-bit RGBA, plus 1 MiB
// of headers) is refused once that much has arrived, so an endless stream
// cannot exhaust memory.
Status readPictureStream(int fd, std::uint64_t maxPixels, cv::Mat& image);

// Encodes `image` in the format of `extension` (".png", ...) with `params`
// as cv::imencode takes them.
Status encodePicture(const std::string& extension, const cv::Mat& image,
                     const std::vector<int>& params, std::vector<unsigned char>& bytes);

}  // namespace skinmark::io
