#pragma once

#include <string>

// Internal to src/io.
namespace skinmark::io::detail {

// A name that opens the file open as `fd` (opened from `path`), for
// decoders that take a path: /proc/self/fd/N where /proc shows it, so that
// the file checked is the one decoded even if `path` is renamed over
// meanwhile; `path` itself elsewhere (Windows has no such folder).
std::string reopenablePath(int fd, const std::string& path);

}  // namespace skinmark::io::detail
