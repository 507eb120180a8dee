// The standard streams on Windows: binary, so that a picture written to
// standard output (`-`) reaches it byte for byte, with no line ending
// changed; a closed stream gets a placeholder on NUL, as /dev/null on POSIX.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "io/standard_output.h"
#include "standard_output_state.h"

namespace skinmark::io {

void guardStandardStreams() {
  FILE* streams[] = {stdin, stdout, stderr};
  for (int fd = 0; fd <= 2; ++fd) {
    // A stream the program was started without has no descriptor, or one
    // on no handle.
    const bool open =
        ::_fileno(streams[fd]) >= 0 && ::_get_osfhandle(fd) != -1 && ::_get_osfhandle(fd) != -2;
    if (!open) {
      const int placeholder = ::_open("NUL", (fd == 1 ? _O_RDONLY : _O_RDWR) | _O_BINARY);
      if (placeholder >= 0 && placeholder != fd) {
        ::_dup2(placeholder, fd);
        ::_close(placeholder);
      }
      if (fd == 1) detail::noteStandardOutputClosed();
    }
    ::_setmode(fd, _O_BINARY);
  }
}

}  // namespace skinmark::io
