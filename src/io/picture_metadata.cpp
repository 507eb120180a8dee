#include "io/picture_metadata.h"

#include <cstdint>
#include <cstring>

namespace skinmark::io {
namespace {

// The TIFF structure of an EXIF block, read with every offset checked
// against its size.
class ExifBlock {
 public:
  ExifBlock(unsigned char* data, std::size_t size) : data_(data), size_(size) {}

  // The header and the first directory lie within the data, and so does
  // every value the directory points at.
  bool firstDirectory(std::size_t& entries, std::size_t& first) const {
    if (size_ < 8) return false;
    if (std::memcmp(data_, "II", 2) != 0 && std::memcmp(data_, "MM", 2) != 0) return false;
    if (u16(2) != 42) return false;
    const std::uint64_t offset = u32(4);
    if (offset < 8 || offset + 2 > size_) return false;
    entries = u16(static_cast<std::size_t>(offset));
    first = static_cast<std::size_t>(offset) + 2;
    if (first + std::uint64_t{entries} * 12 > size_) return false;
    for (std::size_t i = 0; i < entries; ++i) {
      if (!valueWithin(first + 12 * i)) return false;
    }
    return true;
  }

  std::uint32_t u16(std::size_t at) const {
    return intel() ? data_[at] | data_[at + 1] << 8 : data_[at] << 8 | data_[at + 1];
  }

  std::uint32_t u32(std::size_t at) const {
    const unsigned char* p = data_ + at;
    return intel() ? std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                         std::uint32_t{p[3]} << 24
                   : std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                         std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
  }

  void put16(std::size_t at, std::uint32_t v) {
    data_[at + (intel() ? 0 : 1)] = static_cast<unsigned char>(v & 0xFF);
    data_[at + (intel() ? 1 : 0)] = static_cast<unsigned char>(v >> 8);
  }

 private:
  bool intel() const { return data_[0] == 'I'; }

  // A value of more than 4 bytes lies where the entry's offset says; one of
  // an unknown type is not looked at, as TIFF readers skip it.
  bool valueWithin(std::size_t entry) const {
    static const unsigned kTypeSize[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    const std::uint32_t type = u16(entry + 2);
    if (type == 0 || type >= sizeof(kTypeSize) / sizeof(kTypeSize[0])) return true;
    const std::uint64_t bytes = std::uint64_t{u32(entry + 4)} * kTypeSize[type];
    if (bytes <= 4) return true;
    return std::uint64_t{u32(entry + 8)} + bytes <= size_;
  }

  unsigned char* data_;
  std::size_t size_;
};

constexpr std::uint32_t kOrientationTag = 0x0112;
constexpr std::uint32_t kShortType = 3;

}  // namespace

std::vector<unsigned char> keptExif(const unsigned char* exif, std::size_t size, bool turned) {
  if (exif == nullptr || size == 0 || size > kMaxExifBytes) return {};
  std::vector<unsigned char> kept(exif, exif + size);
  ExifBlock block(kept.data(), kept.size());
  std::size_t entries = 0, first = 0;
  if (!block.firstDirectory(entries, first)) return {};
  if (!turned) return kept;
  bool reset = false;
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t at = first + 12 * i;
    if (block.u16(at) != kOrientationTag) continue;
    if (block.u16(at + 2) != kShortType || block.u32(at + 4) != 1) return {};
    block.put16(at + 8, 1);
    reset = true;
  }
  // The decoder found an orientation this reading does not: what the block
  // says no longer matches the pixels either way.
  if (!reset) return {};
  return kept;
}

bool iccFitsOutput(const std::vector<unsigned char>& icc, int channels) {
  if (icc.empty() || icc.size() > kMaxIccBytes || channels == 1) return false;
  // The data colour space of the profile header, bytes 16 to 19.
  constexpr std::size_t kColourSpace = 16;
  if (icc.size() < kColourSpace + 4) return true;
  const unsigned char* space = icc.data() + kColourSpace;
  return std::memcmp(space, "GRAY", 4) != 0 && std::memcmp(space, "CMYK", 4) != 0 &&
         std::memcmp(space, "CMY ", 4) != 0;
}

}  // namespace skinmark::io
