#include "debug_channel.h"

// POSIX systems have no debugger output channel: stderr stands in for it.
#include <errno.h>
#include <iconv.h>
#include <unistd.h>

bool shiftJisToUtf8(const std::string& shiftJisText, std::string& utf8) {
  utf8.clear();
  // CP932 is Microsoft's Shift_JIS, the code page the messages are kept in.
  iconv_t converter = iconv_open("UTF-8", "CP932");
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;

  std::string in = shiftJisText;
  // A Shift_JIS character takes at most three bytes in UTF-8 per input byte.
  std::string out(in.size() * 3 + 1, '\0');
  char* inPtr = in.data();
  size_t inLeft = in.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  const size_t converted = iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(converter);
  if (converted == static_cast<size_t>(-1) || inLeft != 0) return false;
  out.resize(out.size() - outLeft);
  utf8 = std::move(out);
  return true;
}

void writeDebugOutput(const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void writeShiftJisDebugOutput(const std::string& shiftJisText) {
  std::string utf8;
  writeDebugOutput(shiftJisToUtf8(shiftJisText, utf8) ? utf8 : shiftJisText);
}
