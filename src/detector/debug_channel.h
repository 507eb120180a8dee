#pragma once

#include <string>

// The debugger output channel of the fixed program.
//
// Each call is one OutputDebugStringA on Windows (debug_channel_windows.cpp)
// and one write(2) to stderr on POSIX systems, which have no debugger
// output call (debug_channel_posix.cpp), so two outputs never interleave
// mid-text.

// Text in the platform's own narrow encoding (paths, ASCII messages), passed
// on unchanged.
void writeDebugOutput(const std::string& text);

// Text kept as Shift_JIS (code page 932). On POSIX it is converted to UTF-8
// whatever the locale, so that a console shows it readably (bytes that do
// not convert go out unchanged); Windows' channel takes the bytes as they
// are.
void writeShiftJisDebugOutput(const std::string& shiftJisText);

// Shift_JIS text as UTF-8. Returns false, leaving `utf8` empty, when the text
// is not valid Shift_JIS or the converter is unavailable.
bool shiftJisToUtf8(const std::string& shiftJisText, std::string& utf8);
