#pragma once

#include <vector>

namespace skinmark::console {

// Exit statuses of the command lines (skinmark and python3 -m skinmark.dask).
// An interrupted run exits with 128 + the signal number, the shells'
// convention (130 for SIGINT, 143 for SIGTERM).
enum class ExitStatus : int {
  kSuccess = 0,      // every input was done
  kSomeFailed = 1,   // an input failed (all others were done), or the report on stdout was lost
  kUsage = 2,        // the command line was not understood; nothing was done
  kSetupFailed = 2,  // the output folder (or the Dask scheduler) cannot be used; nothing was done
  kInterruptBase = 128,
};

inline int interruptedStatus(int signal) {
  return static_cast<int>(ExitStatus::kInterruptBase) + signal;
}

// One exit status as users are told of it. Statuses that share a value
// (kUsage, kSetupFailed) are rows of their own, next to each other; their
// meanings read as one when joined with ", or ".
struct ExitStatusRow {
  int value;
  const char* name;     // the status's name in other languages: "some_failed"
  const char* meaning;  // a phrase, lower case, without a full stop
};

// Every exit status, in order of value, the interrupting signals included.
const std::vector<ExitStatusRow>& exitStatusTable();

}  // namespace skinmark::console
