#pragma once

#include <string>

// The run's two file operations that differ by platform
// (input_access_posix.cpp, input_access_windows.cpp).

// True when `path` opens for reading. Nothing is read, and opening never
// waits (a FIFO with no writer included).
bool inputOpensForReading(const std::string& path);

// While it lives, what is written to stderr goes nowhere. The decoders under
// cv::imread print their own complaints there (libpng's "Read Error",
// libjpeg's "Premature end of JPEG file"), which would stand in front of the
// program's one message about the same file.
class MutedStderr {
 public:
  MutedStderr();
  ~MutedStderr();
  MutedStderr(const MutedStderr&) = delete;
  MutedStderr& operator=(const MutedStderr&) = delete;

 private:
  const int saved_;  // the descriptor stderr had, or -1
};
