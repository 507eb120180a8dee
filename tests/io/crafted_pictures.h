#pragma once

#include <cstdint>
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

// An uncompressed 8-bit grey TIFF in either byte order, classic or BigTIFF,
// with ImageWidth and ImageLength stored as SHORT or LONG (LONG8 in
// BigTIFF). Pixel (x, y) holds (x + 3 * y) & 255.
std::string greyTiff(std::uint32_t width, std::uint32_t height, bool bigEndian, bool bigTiff,
                     bool shortSizes);

}  // namespace skinmark::test
