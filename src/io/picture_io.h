#pragma once

#include <cstddef>
#include <cstdint>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "core/status.h"

// Reading pictures from strangers and writing results safely.
namespace skinmark::io {

// Largest picture, in pixels, that is decoded unless the caller says otherwise.
constexpr std::uint64_t kDefaultMaxPixels = 250'000'000;

// Width and height a picture's header declares, read from its first bytes
// without decoding. Fails for formats whose header is not understood, for
// damaged headers, and for zero sizes.
Status readDeclaredSize(const unsigned char* data, std::size_t size, std::uint64_t& width,
                        std::uint64_t& height);

// Refuses, with a reason a user can act on: a path that is not a regular
// file (folder, FIFO, device), an empty file, a header that is not
// understood, and a declared size above `maxPixels`. Never blocks on a FIFO
// and never allocates pixel memory.
Status checkPictureFile(const std::string& path, std::uint64_t maxPixels);

// checkPictureFile, then decodes as cv::imread(path, cv::IMREAD_COLOR) does
// (grey, paletted, alpha and 16-bit files become 8-bit BGR). `image` is
// CV_8UC3 and not empty on success.
Status readPicture(const std::string& path, std::uint64_t maxPixels, cv::Mat& image);

// The same checks and decoding for bytes in memory.
Status decodePicture(const std::vector<unsigned char>& bytes, std::uint64_t maxPixels,
                     cv::Mat& image);

// Encodes `image` by the extension of `path` (with `params`, as cv::imwrite
// takes them) and puts it at `path` atomically: written to a temporary file
// in the same folder and renamed into place only when complete. An existing
// file at `path` is kept, and the call fails, unless `replaceExisting`. On
// any failure (full disk, no rights, missing folder) nothing is left behind.
Status writePictureAtomically(const std::string& path, const cv::Mat& image,
                              const std::vector<int>& params, bool replaceExisting);

}  // namespace skinmark::io
