#include <windows.h>
// After windows.h.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include "batch/settings.h"
#include "batch/system.h"

namespace skinmark::batch {
namespace {

std::wstring wideOf(const std::string& path) { return pathOf(path).wstring(); }

FileId idOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileId{info.dwVolumeSerialNumber,
                (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// The volume and file index of what `path` names; folders too. A path
// that cannot be opened for its attributes gets its own resolved name
// instead, which still tells two paths to one file apart from two files.
FileId idOfPath(const std::string& path) {
  const HANDLE handle = ::CreateFileW(wideOf(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
    ::CloseHandle(handle);
    if (known) return idOf(info);
  }
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(pathOf(path), ec);
  return FileId{~std::uint64_t{0},
                std::hash<std::wstring>{}(absolute.lexically_normal().wstring())};
}

}  // namespace

bool examinePath(const std::string& path, PathInfo& info, int& error) {
  struct _stat64 st {};
  if (::_wstat64(wideOf(path).c_str(), &st) != 0) {
    error = errno;
    return false;
  }
  info.folder = (st.st_mode & _S_IFMT) == _S_IFDIR;
  info.regular = (st.st_mode & _S_IFMT) == _S_IFREG;
  info.mode = static_cast<mode_t>(st.st_mode);
  info.id = idOfPath(path);
  return true;
}

bool somethingAt(const std::string& path) {
  return ::GetFileAttributesW(wideOf(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<FileId> regularFileOpenAs(int fd) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_DISK) {
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle, &info) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  return idOf(info);
}

std::size_t longestFileName() { return 255; }

bool isTerminal(int fd) {
  // Only a console: the NUL device is a character device too.
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

Status readRegularFile(const std::string& path, std::size_t limit, std::string& text) {
  // A folder cannot be opened as a file on Windows: it is named as POSIX
  // names it. A pipe or device is refused before any read, so nothing can
  // hold the run.
  const std::wstring wide = wideOf(path);
  struct _stat64 named {};
  if (::_wstat64(wide.c_str(), &named) == 0 && (named.st_mode & _S_IFMT) != _S_IFREG) {
    return Status::error(path + ": not a regular file");
  }
  const int fd = ::_wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return Status::error(path + ": " + std::strerror(errno));
  struct _stat64 info {};
  Status status;
  if (::_fstat64(fd, &info) != 0) {
    status = Status::error(path + ": " + std::strerror(errno));
  } else if ((info.st_mode & _S_IFMT) != _S_IFREG) {
    status = Status::error(path + ": not a regular file");
  } else {
    text.resize(limit + 1);
    std::size_t got = 0;
    while (got < text.size()) {
      const unsigned chunk =
          static_cast<unsigned>(std::min<std::size_t>(text.size() - got, 1u << 20));
      const int n = ::_read(fd, text.data() + got, chunk);
      if (n < 0) {
        status = Status::error(path + ": " + std::strerror(errno));
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
  }
  ::_close(fd);
  return status;
}

unsigned usableCores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) != 0 && process != 0) {
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace skinmark::batch
