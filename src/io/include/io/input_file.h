#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "skinmark/status.h"

// The checks every input file passes before any decoder, picture or video,
// sees it, so that each condition has one wording wherever it is met.
namespace skinmark::io {

// Opens `path` for reading without blocking (a FIFO never waits for a
// writer) and refuses what no decoder can read: a path that cannot be
// opened, a folder or special file, an empty file. On success `fd` is open
// (the caller closes it; close-on-exec) and `size` is the file's size; on
// failure `fd` is -1.
Status openInputFile(const std::string& path, int& fd, std::uint64_t& size);

// openInputFile, closing the file again.
Status checkInputFile(const std::string& path);

// "not a regular file (a FIFO)" and the like, for a stat mode that is not a
// regular file's.
std::string notRegularFileText(mode_t mode);

}  // namespace skinmark::io
