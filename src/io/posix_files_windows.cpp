// rand_s is declared only on request, before the C runtime's headers.
#define _CRT_RAND_S
// The POSIX file calls the shared io sources use, on the C runtime's
// descriptors, and Windows' side of file names and errors (windows_text.h).
#include <io.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "windows_text.h"

namespace skinmark::io::detail {

std::wstring widePath(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), n);
  return wide;
}

std::string utf8Text(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), n, nullptr, nullptr);
  return text;
}

int errnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    default:
      return EIO;
  }
}

bool randomBytes(unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; i += sizeof(unsigned int)) {
    unsigned int word = 0;
    if (::rand_s(&word) != 0) return false;
    for (std::size_t j = 0; j < sizeof(word) && i + j < count; ++j) {
      bytes[i + j] = static_cast<unsigned char>(word >> (8 * j));
    }
  }
  return true;
}

DWORD writeWhole(HANDLE handle, const char* bytes, std::size_t size, std::size_t& written) {
  while (size > 0) {
    const DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD wrote = 0;
    if (!::WriteFile(handle, bytes, want, &wrote, nullptr)) return ::GetLastError();
    if (wrote == 0) return 0;
    written += wrote;
    bytes += wrote;
    size -= wrote;
  }
  return 0;
}

}  // namespace skinmark::io::detail

using skinmark::io::detail::errnoOf;
using skinmark::io::detail::writeWhole;

ssize_t pread(int fd, void* out, size_t count, off_t offset) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  OVERLAPPED at{};
  const auto position = static_cast<std::uint64_t>(offset);
  at.Offset = static_cast<DWORD>(position);
  at.OffsetHigh = static_cast<DWORD>(position >> 32);
  const DWORD want = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
  DWORD got = 0;
  if (!::ReadFile(handle, out, want, &got, &at)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_HANDLE_EOF) return 0;
    errno = errnoOf(code);
    return -1;
  }
  return static_cast<ssize_t>(got);
}

ssize_t preadv(int fd, const struct iovec* pieces, int count, off_t offset) {
  ssize_t total = 0;
  for (int i = 0; i < count; ++i) {
    if (pieces[i].iov_len == 0) continue;
    const ssize_t n = pread(fd, pieces[i].iov_base, pieces[i].iov_len, offset + total);
    if (n < 0) return total > 0 ? total : -1;
    total += n;
    if (static_cast<std::size_t>(n) < pieces[i].iov_len) break;
  }
  return total;
}

ssize_t writev(int fd, const struct iovec* pieces, int count) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  std::size_t total = 0;
  for (int i = 0; i < count; ++i) {
    const std::size_t before = total;
    const DWORD error =
        writeWhole(handle, static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len, total);
    if (error != 0 && total == 0) {
      errno = errnoOf(error);
      return -1;
    }
    if (error != 0 || total - before < pieces[i].iov_len) break;
  }
  return static_cast<ssize_t>(total);
}

char* strerror_r(int error, char* buffer, size_t size) {
  if (::strerror_s(buffer, size, error) != 0 && size > 0) buffer[0] = '\0';
  return buffer;
}
