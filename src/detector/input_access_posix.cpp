#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "input_access.h"

namespace {
const char* const kOpenMode = "r";
}  // namespace

bool inputOpensForReading(const std::string& path) {
  // fopen(path, "r") would wait for ever on a FIFO with no writer; the
  // descriptor is opened without blocking and then handed to the same
  // stream open in mode "r".
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  std::FILE* file = ::fdopen(fd, kOpenMode);
  if (file == nullptr) {
    ::close(fd);
    return false;
  }
  std::fclose(file);
  return true;
}

MutedStderr::MutedStderr() : saved_(::dup(STDERR_FILENO)) {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
  if (null >= 0) ::close(null);
}

MutedStderr::~MutedStderr() {
  if (saved_ < 0) return;
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
}
