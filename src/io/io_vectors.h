#pragma once

#include <sys/uio.h>

#include <cstddef>

// Progress through an array of iovecs after a short readv/writev. Internal
// to src/io.
namespace skinmark::io::detail {

// Steps past `done` bytes from pieces[first], trimming the piece they end
// inside so that it starts at the first byte not yet transferred. Returns
// the index of the first piece with bytes left (`count` once all are done).
inline std::size_t skipTransferred(struct iovec* pieces, std::size_t first, std::size_t count,
                                   std::size_t done) {
  while (first < count && done >= pieces[first].iov_len) {
    done -= pieces[first].iov_len;
    ++first;
  }
  if (first < count) {
    pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + done;
    pieces[first].iov_len -= done;
  }
  return first;
}

}  // namespace skinmark::io::detail
