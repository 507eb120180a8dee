#pragma once

#include <cstddef>
#include <string>

#include "skinmark/status.h"

// Standard output as a destination (a picture written with --stdout, JSON
// lines, help and version text), whose loss is an error of the run: a result
// or report that went nowhere is not a success.
namespace skinmark::io {

// Call first in main. A standard stream that is closed (`>&-`) is given a
// placeholder descriptor, so that no file the run opens later can take its
// number and receive text meant for the stream. A closed standard output
// stays unwritable: its placeholder is open for reading only.
void guardStandardStreams();

// Writes `text` to standard output and flushes it. The first failure is
// kept for finishStandardOutput.
void writeStandardOutput(const void* data, std::size_t size);
inline void writeStandardOutput(const std::string& text) {
  writeStandardOutput(text.data(), text.size());
}

// Flushes standard output. Fails, with what happened ("no space left on the
// device", "it is closed"), when this or any earlier write failed.
Status finishStandardOutput();

}  // namespace skinmark::io
