#pragma once
#pragma GCC system_header

// Gathered reads and writes for the Windows build of src/io, which has none
// of its own: the same names and contracts as POSIX's, on the C runtime's
// descriptors (posix_files_windows.cpp). Found only by the Windows build.
#include <sys/types.h>

#include <cstddef>

struct iovec {
  void* iov_base;
  std::size_t iov_len;
};

// The most pieces one call takes, as Linux's.
#ifndef IOV_MAX
#define IOV_MAX 1024
#endif

ssize_t writev(int fd, const struct iovec* pieces, int count);
ssize_t preadv(int fd, const struct iovec* pieces, int count, off_t offset);
