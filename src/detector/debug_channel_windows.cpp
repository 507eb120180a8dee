#include <windows.h>

#include "debug_channel.h"

// Windows' own debugger output channel: each call is one
// OutputDebugStringA, seen by a debugger or a viewer of debug output.

bool shiftJisToUtf8(const std::string& shiftJisText, std::string& utf8) {
  utf8.clear();
  if (shiftJisText.empty()) return true;
  // CP932 is Microsoft's Shift_JIS, the code page the messages are kept in.
  const int size = static_cast<int>(shiftJisText.size());
  const int wide =
      ::MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, shiftJisText.data(), size, nullptr, 0);
  if (wide <= 0) return false;
  std::wstring text(static_cast<std::size_t>(wide), L'\0');
  ::MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, shiftJisText.data(), size, text.data(), wide);
  const int bytes =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  utf8.assign(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, utf8.data(), bytes, nullptr, nullptr);
  return true;
}

void writeDebugOutput(const std::string& text) { ::OutputDebugStringA(text.c_str()); }

// The channel takes the narrow text as it is: a debugger shows it in the
// system's code page, which on a Japanese system is Shift_JIS itself.
void writeShiftJisDebugOutput(const std::string& shiftJisText) {
  ::OutputDebugStringA(shiftJisText.c_str());
}
