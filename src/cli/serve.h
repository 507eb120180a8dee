#pragma once

namespace skinmark::cli {

// `skinmark serve [--port N] [--host ADDR] [--open] [rule options]
// [--max-pixels N] INPUT...`: serves the inputs, found as `skinmark -r` finds them, to the
// page built into the program, prints the one line with its address on
// standard error, and serves until SIGINT or SIGTERM. `argv[1]` is
// "serve". Returns the exit status: usage for a bad command line or an
// address that cannot be listened on, 128 + the signal when stopped.
int runServe(int argc, const char* const* argv);

}  // namespace skinmark::cli
