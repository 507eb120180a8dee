#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace skinmark::cli {

// The SHA-256 digest (FIPS 180-4) of `size` bytes at `data`, in lower-case
// hexadecimal.
std::string sha256Hex(const std::uint8_t* data, std::size_t size);

}  // namespace skinmark::cli
