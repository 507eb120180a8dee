#pragma once

#include <cstddef>
#include <cstdint>

#include "skinmark/status.h"

// Reading a picture's declared size from its header. Internal to src/io.
namespace skinmark::io::detail {

// Random access to the bytes of a picture: memory or an open file. Headers
// point anywhere (a TIFF's first directory usually sits after the pixel
// data), so the parsers ask for ranges rather than scanning a prefix.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Copies bytes [offset, offset + count) to `out`. False when the range is
  // not wholly inside the source or the bytes cannot be read.
  virtual bool read(std::uint64_t offset, void* out, std::size_t count) = 0;
};

class MemorySource : public ByteSource {
 public:
  MemorySource(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t offset, void* out, std::size_t count) override;

 private:
  const unsigned char* data_;
  std::size_t size_;
};

// Width and height declared by the header in `source`, for the formats the
// decoder is known to handle. The format is recognised by the same
// signatures the decoder uses, so the size read is the one it would act on.
Status readDeclaredSize(ByteSource& source, std::uint64_t& width, std::uint64_t& height);

}  // namespace skinmark::io::detail
