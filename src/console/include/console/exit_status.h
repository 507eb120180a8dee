#pragma once

namespace skinmark::console {

// Exit statuses of skinmark. An interrupted run exits with 128 + the signal
// number, the shells' convention (130 for SIGINT, 143 for SIGTERM).
enum class ExitStatus : int {
  kSuccess = 0,      // every input was done
  kSomeFailed = 1,   // an input failed (all others were done), or the report on stdout was lost
  kUsage = 2,        // the command line was not understood; nothing was done
  kSetupFailed = 2,  // the output folder cannot be made or used; nothing was done
  kInterruptBase = 128,
};

inline int interruptedStatus(int signal) {
  return static_cast<int>(ExitStatus::kInterruptBase) + signal;
}

}  // namespace skinmark::console
