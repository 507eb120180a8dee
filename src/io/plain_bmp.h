#pragma once

#include <cstdint>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "io/atomic_output.h"
#include "skinmark/status.h"

// Uncompressed BMPs read and written without OpenCV's codec, for speed, with
// the very results OpenCV 4.6 gives. Internal to src/io.
namespace skinmark::io::detail {

// Reads the file open on `fd` (`fileSize` bytes, a regular file) if it is a
// complete, plain 24-bit BMP: BITMAPINFOHEADER, V4 or V5 header, BI_RGB,
// rows bottom-up or top-down, each padded to 4 bytes, all of them inside
// the file, and a size OpenCV's own limits accept. Returns false, with
// `image` untouched, for anything else (other BMPs, cut-off files, other
// formats), which is left to OpenCV. Returns true when it handled the
// file: then `status` tells whether `image` holds the picture, CV_8UC3 and
// byte for byte what cv::imread(path, cv::IMREAD_COLOR) gives, or why the
// file could not be read.
bool readPlainBmp(int fd, std::uint64_t fileSize, cv::Mat& image, Status& status);

// True when the output `extension` (".bmp" in any case) and `params` (none)
// ask for what writeBmp writes, and `image` is of a type it writes:
// CV_8UC3, or CV_8UC1 (a grey BMP with a palette), of any stride.
bool canWriteBmp(const std::string& extension, const cv::Mat& image,
                 const std::vector<int>& params);

// Appends to `output` exactly the bytes cv::imencode(".bmp", image) gives,
// straight from the rows of `image`, without building the file in memory.
// Only for pictures canWriteBmp accepts.
Status writeBmp(const cv::Mat& image, AtomicOutput& output);

}  // namespace skinmark::io::detail
