#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// io's own decoders against cv::imread on the same bytes, shared by the
// libFuzzer target and the suite's replay of committed inputs.
namespace skinmark::fuzz {

// Decodes `size` bytes at `data` with io's own decoders (JPEG, PNG, WebP and
// TIFF through their libraries, damage accepted; a complete plain 24-bit BMP
// through the direct reader) and with cv::imread(IMREAD_COLOR) on a file of
// the same bytes. Both must give the same pixels, or both nothing. io may
// also refuse, on purpose, what imread would decode: data far too small for
// the size it declares, and sizes above kFuzzMaxPixels. Bytes of any other
// format are not compared. Returns one line per difference; empty when the
// decoders agree.
std::vector<std::string> checkDecodersAgainstImread(const std::uint8_t* data, std::size_t size);

// Whether io decodes these bytes itself (a format checkDecodersAgainstImread
// compares), so a replay can tell a compared input from one passed over.
bool decodedByIoItself(const std::uint8_t* data, std::size_t size);

}  // namespace skinmark::fuzz
