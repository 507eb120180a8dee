#pragma once

#include <cstddef>
#include <string>
#include <utility>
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

// Each value once, with the meanings of its rows joined: "usage error, or
// an output folder ... that cannot be used; nothing was done".
std::vector<std::pair<int, std::string>> exitStatusMeanings();

// The statuses as the help of a command line lists them: "Exit status:",
// then a line (or more) for each value, within 78 columns.
std::string exitStatusHelp();

// `text` broken at spaces into lines of at most `width` columns, each line
// after the first begun with `indent`: how command lines set the prose of
// their help.
std::string wrapText(const std::string& text, std::size_t width, const std::string& indent = "");

}  // namespace skinmark::console
