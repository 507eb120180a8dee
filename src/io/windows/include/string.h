#pragma once
#pragma GCC system_header

// mingw-w64's string.h, with GNU's strerror_r, which returns the text
// (posix_files_windows.cpp). Found only by the Windows build.
#include_next <string.h>

#ifdef __cplusplus
char* strerror_r(int error, char* buffer, size_t size);
#endif
