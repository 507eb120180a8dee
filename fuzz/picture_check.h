#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The checks one fuzz input goes through, shared by the libFuzzer target and
// the regression test that replays every input it ever crashed on.
namespace skinmark::fuzz {

// Pixel limit for fuzz inputs. Far below the programs' default so that a
// header the size check misreads shows up as a decode above this bound (or
// as libFuzzer's memory limit) instead of hiding among legal large pictures.
constexpr std::uint64_t kFuzzMaxPixels = 4'000'000;

// Feeds `size` bytes at `data` to readDeclaredSize and decodePicture, then,
// for every kernel variant, compares markNonSkin (out of place, in place and on
// a strided view), skinMask and countSkin with the reference pass, on the
// picture's top-left corner of at most 2^16 pixels. Returns one line per
// failed check; empty when all hold. Memory errors are left to
// the sanitizers. The active kernel is restored before returning.
std::vector<std::string> checkPictureBytes(const std::uint8_t* data, std::size_t size);

}  // namespace skinmark::fuzz
