#include "io/standard_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "standard_output_state.h"

namespace skinmark::io {
namespace {

bool descriptorOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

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
    if (fd == STDOUT_FILENO) detail::noteStandardOutputClosed();
  }
}

}  // namespace skinmark::io
