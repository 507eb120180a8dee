#pragma once
#pragma GCC system_header

// mingw-w64's unistd.h, with the positioned read the POSIX build uses
// (posix_files_windows.cpp). Found only by the Windows build.
#include <sys/types.h>
#include_next <unistd.h>

// Reads at `offset` without a seek of the caller's own; -1 with errno set.
ssize_t pread(int fd, void* out, size_t count, off_t offset);
