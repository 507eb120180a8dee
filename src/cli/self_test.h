#pragma once

namespace skinmark::cli {

// `skinmark self-test`: every kernel variant this machine runs, on one thread
// and on all threads, marks and masks all 16,777,216 colours with the rule
// of the rule options (the default rule without them), against the reference
// pass. One line per variant (its name, "ok" or
// "FAILED", its marking speed in megapixels per second on one and on all
// threads), then the SHA-256 of the reference mask of all colours, in the
// order 0x000000, 0x000001, ... 0xFFFFFF of 0xRRGGBB (rows of 4096 pixels).
// `argc` and `argv` are the words after "self-test". Returns the exit
// status: success, usage on a bad option, or some_failed on any mismatch.
int runSelfTest(int argc, const char* const* argv);

}  // namespace skinmark::cli
