#pragma once

#include <string>

// The debugger output channel of the fixed program.
//
// On Windows each call hands the text to OutputDebugStringA. On other
// systems each call becomes one write(2) to stderr, so two outputs never
// interleave mid-text.

// Text in the platform's own narrow encoding (paths, ASCII messages), passed
// on unchanged.
void writeDebugOutput(const std::string& text);

// Text kept as Shift_JIS (code page 932). Windows receives the bytes as they
// are; elsewhere they are converted to UTF-8, whatever the locale, so that a
// console shows them readably. Bytes that do not convert go out unchanged.
void writeShiftJisDebugOutput(const std::string& shiftJisText);

// Shift_JIS text as UTF-8. Returns false, leaving `utf8` empty, when the text
// is not valid Shift_JIS or the converter is unavailable.
bool shiftJisToUtf8(const std::string& shiftJisText, std::string& utf8);
