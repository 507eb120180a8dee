#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "input_access.h"

namespace {
constexpr int kStderr = 2;
}  // namespace

bool inputOpensForReading(const std::string& path) {
  // Backup semantics open a folder too, as open(2) does on POSIX, so that
  // the picture check names it rather than calling it missing.
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(file);
  return true;
}

MutedStderr::MutedStderr() : saved_(::_dup(kStderr)) {
  const int null = ::_open("NUL", _O_WRONLY | _O_NOINHERIT);
  if (saved_ >= 0 && null >= 0) ::_dup2(null, kStderr);
  if (null >= 0) ::_close(null);
}

MutedStderr::~MutedStderr() {
  if (saved_ < 0) return;
  ::_dup2(saved_, kStderr);
  ::_close(saved_);
}
