// Writes to standard output, on every system: the first error is kept and
// reported once, by finishStandardOutput, with the reason of a stream the
// program was started without.
#include <cerrno>
#include <cstdio>

#include "io/standard_output.h"
#include "io/system_error.h"
#include "standard_output_state.h"

namespace skinmark::io {
namespace {

bool stdoutWasClosed = false;
int firstError = 0;  // errno of the first failed write or flush

void keepError() {
  if (firstError == 0) firstError = errno != 0 ? errno : EIO;
}

}  // namespace

namespace detail {

void noteStandardOutputClosed() { stdoutWasClosed = true; }

}  // namespace detail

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
