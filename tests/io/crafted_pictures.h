#pragma once

#include <cstdint>
#include <opencv2/core/mat.hpp>
#include <string>

// Pictures built byte by byte, for header layouts the encoders at hand do
// not write and for headers that lie about their size.
namespace skinmark::test {

// A PNG of 8-bit grey pixels, every one 0, whose IHDR declares
// width x height. With `allRows`, the compressed data holds every row, so
// the file is a valid picture (of about 1/1000 of its pixel bytes); without
// it, only 64 bytes of data, so the file is cut off after a valid header
// (and costs nothing to build, whatever size it declares).
std::string zeroPng(std::uint32_t width, std::uint32_t height, bool allRows);

// A 24-bit BMP with the 12-byte OS/2 core header; pixel (x, y) holds
// blue x, green y, red x + y (each & 255).
std::string coreHeaderBmp(std::uint16_t width, std::uint16_t height);

// A 24-bit uncompressed (BI_RGB) BMP of `image` (CV_8UC3) with an info
// header of `infoSize` bytes (40, 108 or 124; the fields after the first 40
// are zero), rows stored top-down (a negative height) when `topDown`, `gap`
// bytes of 0xEE between the headers and the pixels (bfOffBits points past
// them) and `trailing` bytes of 0xEE after the last row.
std::string rgbBmp(const cv::Mat& image, std::uint32_t infoSize, bool topDown, std::uint32_t gap,
                   std::uint32_t trailing);

// An uncompressed 8-bit grey TIFF in either byte order, classic or BigTIFF,
// with ImageWidth and ImageLength stored as SHORT or LONG (LONG8 in
// BigTIFF). Pixel (x, y) holds (x + 3 * y) & 255.
std::string greyTiff(std::uint32_t width, std::uint32_t height, bool bigEndian, bool bigTiff,
                     bool shortSizes);

// Headers that a careless reading takes for another size than OpenCV's
// decoder does. The decoder sees `width` x `height`; the careless reading
// sees 1 x 1 (a PFM: `width` x 1).
enum class MisreadHeader {
  kHdrLongLine,        // Radiance HDR: a 127-character line, whose line feed
                       // the decoder's 128-byte fgets takes for the blank
                       // line ending the header
  kExrTwoDataWindows,  // OpenEXR: two dataWindow attributes; the last holds
  kPamSpacedEndhdr,    // PAM: " ENDHDR", which the decoder takes for ENDHDR
  kPfmJoinedSizes,     // PFM: the size line "Wx1 H"
};

inline constexpr MisreadHeader kMisreadHeaders[] = {
    MisreadHeader::kHdrLongLine, MisreadHeader::kExrTwoDataWindows, MisreadHeader::kPamSpacedEndhdr,
    MisreadHeader::kPfmJoinedSizes};

// The extension of the format, with the dot, and a name fit for a test.
std::string extensionOf(MisreadHeader kind);
std::string nameOf(MisreadHeader kind);

// The file. With `allPixels`, it holds every pixel and decodes (keep it
// small: 64 x 64 takes 12 to 48 kB); without, 64 bytes of data follow the
// header, whatever size it declares.
std::string misreadHeaderPicture(MisreadHeader kind, std::uint32_t width, std::uint32_t height,
                                 bool allPixels);

}  // namespace skinmark::test
