#include "io/standard_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "io/system_error.h"

namespace skinmark::io {
namespace {

bool stdoutWasClosed = false;
int firstError = 0;  // errno of the first failed write or flush

bool descriptorOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

void keepError() {
  if (firstError == 0) firstError = errno != 0 ? errno : EIO;
}

}  // namespace

void guardStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (descriptorOpen(fd)) continue;
    // open() returns the lowest free number, which is `fd` itself here as
    // the lower ones are open by now.
    const int flags = fd == STDOUT_FILENO ? O_RDONLY : O_RDWR;
    const int placeholder = ::open("/dev/null", flags | O_NOCTTY);
    if (placeholder >= 0 && placeholder != fd) {
      ::dup2(placeholder, fd);
      ::close(placeholder);
    }
    if (fd == STDOUT_FILENO) stdoutWasClosed = true;
  }
}

void writeStandardOutput(const void* data, std::size_t size) {
  errno = 0;
  if (std::fwrite(data, 1, size, stdout) != size) keepError();
  errno = 0;
  if (std::fflush(stdout) != 0) keepError();
}

Status finishStandardOutput() {
  errno = 0;
  if (std::fflush(stdout) != 0) keepError();
  if (firstError == 0) return {};
  if (stdoutWasClosed) return Status::error("it is closed");
  return Status::error(systemErrorText(firstError));
}

}  // namespace skinmark::io
