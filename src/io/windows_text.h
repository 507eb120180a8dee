#pragma once

#include <windows.h>

#include <string>

// Windows' side of the io layer's file names, errors and random names. Internal to src/io.
namespace skinmark::io::detail {

// The project's UTF-8 text as the UTF-16 the wide file APIs take, and back.
// Bytes that are not UTF-8 become U+FFFD, so they never name another file
// than the one meant: that name is simply not found.
std::wstring widePath(const std::string& utf8);
std::string utf8Text(const std::wstring& wide);

// The errno value the POSIX build would see for a Win32 error code, so that
// both builds word the same conditions the same way (systemErrorText).
int errnoOf(DWORD code);

// Writes `size` bytes to `handle` in pieces WriteFile's DWORD count holds,
// adding what went to `written`. Returns 0, or the Win32 error of the write
// that failed; a write that took nothing without an error (a full device)
// stops it early with 0, so `written` falls short of `size`.
DWORD writeWhole(HANDLE handle, const char* bytes, std::size_t size, std::size_t& written);

// Fills `bytes` from the system's random number generator (rand_s, in the C
// runtime, so no other DLL is needed); false when it fails.
bool randomBytes(unsigned char* bytes, std::size_t count);

}  // namespace skinmark::io::detail
