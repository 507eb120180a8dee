#include "io/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "input_path.h"
#include "io/system_error.h"

namespace skinmark::io {

std::string notRegularFileText(mode_t mode) {
  const char* what = S_ISDIR(mode)    ? "a folder"
                     : S_ISFIFO(mode) ? "a FIFO"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "a device";
  return std::string("not a regular file (") + what + ")";
}

Status openInputFile(const std::string& path, int& fd, std::uint64_t& size) {
  size = 0;
  do {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the type test
    // below could refuse it.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return Status::error(errno == ENOENT ? systemErrorText(errno)
                                         : "cannot be opened: " + systemErrorText(errno));
  }
  struct stat info {};
  Status status;
  // Asks about the descriptor, not the path, so the answer holds for the opened file even if the
  // path is replaced meanwhile.
  if (::fstat(fd, &info) != 0) {
    status = Status::error("cannot be read: " + systemErrorText(errno));
  } else if (!S_ISREG(info.st_mode)) {
    status = Status::error(notRegularFileText(info.st_mode));
  } else if (info.st_size == 0) {
    status = Status::error("the file is empty");
  }
  if (!status) {
    ::close(fd);
    fd = -1;
    return status;
  }
  size = static_cast<std::uint64_t>(info.st_size);
  return status;
}

Status checkInputFile(const std::string& path) {
  int fd = -1;
  std::uint64_t size = 0;
  Status status = openInputFile(path, fd, size);
  if (fd >= 0) ::close(fd);
  return status;
}

namespace detail {

std::string reopenablePath(int fd, const std::string& path) {
  const std::string viaFd = "/proc/self/fd/" + std::to_string(fd);
  return ::access(viaFd.c_str(), R_OK) == 0 ? viaFd : path;
}

}  // namespace detail

}  // namespace skinmark::io
