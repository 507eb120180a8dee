#pragma once
#pragma GCC system_header

// mingw-w64's limits.h, with the longest file name (one path component) the
// Windows file systems take, in UTF-16 units. Found only by the Windows build.
#include_next <limits.h>

#ifndef NAME_MAX
#define NAME_MAX 255
#endif
