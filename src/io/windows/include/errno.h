#pragma once
#pragma GCC system_header

// mingw-w64's errno.h, with the one POSIX code the io layer words that
// Windows never reports (so it never matches). Found only by the Windows build.
#include_next <errno.h>

#ifndef EDQUOT
#define EDQUOT 10069 /* WSAEDQUOT's number, outside the C runtime's own */
#endif
