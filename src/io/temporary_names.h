#pragma once

#include <string>

// The names of AtomicOutput's temporary files, ".NAME.XXXXXX.EXT", the same
// on every platform. Internal to src/io.
namespace skinmark::io::detail {

// Characters of the random part of a temporary name.
inline constexpr std::size_t kRandomLength = 6;

// Splits the final file name `name` into the stem and extension a temporary
// name is made of: hidden, and ending in the final extension so that writers
// that choose a format by extension pick the same one. The stem is cut so
// that the whole name stays within NAME_MAX; false when even an empty stem
// does not fit.
bool temporaryNameParts(const std::string& name, std::string& stem, std::string& extension);

// ".STEM.XXXXXX.EXT", the random part taken from `random` (kRandomLength
// bytes, each mapped onto [A-Za-z0-9]).
std::string temporaryName(const std::string& stem, const std::string& extension,
                          const unsigned char* random);

}  // namespace skinmark::io::detail
