// Input files on Windows: opened by their UTF-16 names, shared with other
// readers and writers as POSIX files are, and handed on as C runtime
// descriptors.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "input_path.h"
#include "io/input_file.h"
#include "io/system_error.h"
#include "windows_text.h"

namespace skinmark::io {

std::string notRegularFileText(mode_t mode) {
  const char* what = S_ISDIR(mode) ? "a folder" : S_ISFIFO(mode) ? "a FIFO" : "a device";
  return std::string("not a regular file (") + what + ")";
}

Status openInputFile(const std::string& path, int& fd, std::uint64_t& size) {
  fd = -1;
  size = 0;
  // Backup semantics open folders too, so that one is named as such.
  const HANDLE handle = ::CreateFileW(detail::widePath(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const int error = detail::errnoOf(::GetLastError());
    return Status::error(error == ENOENT ? systemErrorText(error)
                                         : "cannot be opened: " + systemErrorText(error));
  }
  Status status;
  BY_HANDLE_FILE_INFORMATION info{};
  const DWORD type = ::GetFileType(handle);
  if (type == FILE_TYPE_PIPE) {
    status = Status::error(notRegularFileText(_S_IFIFO));
  } else if (type != FILE_TYPE_DISK) {
    status = Status::error(notRegularFileText(_S_IFCHR));
  } else if (!::GetFileInformationByHandle(handle, &info)) {
    status = Status::error("cannot be read: " + systemErrorText(detail::errnoOf(::GetLastError())));
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    status = Status::error(notRegularFileText(_S_IFDIR));
  } else {
    size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    if (size == 0) status = Status::error("the file is empty");
  }
  if (status) {
    fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd >= 0) return status;
    status = Status::error("cannot be opened: " + systemErrorText(EMFILE));
  }
  ::CloseHandle(handle);
  size = 0;
  return status;
}

Status checkInputFile(const std::string& path) {
  int fd = -1;
  std::uint64_t size = 0;
  Status status = openInputFile(path, fd, size);
  if (fd >= 0) ::_close(fd);
  return status;
}

namespace detail {

// A path such as /proc/self/fd/N would name a file of Wine's own process
// under Wine, so the path it was opened from is the one decoders get.
std::string reopenablePath(int /*fd*/, const std::string& path) { return path; }

}  // namespace detail

}  // namespace skinmark::io
