#include "console/exit_status.h"

#include <csignal>

namespace skinmark::console {

const std::vector<ExitStatusRow>& exitStatusTable() {
  static const std::vector<ExitStatusRow> rows = {
      {static_cast<int>(ExitStatus::kSuccess), "success", "every input was done"},
      {static_cast<int>(ExitStatus::kSomeFailed), "some_failed",
       "some inputs failed (each is named on standard error; the others were done), or the "
       "report on standard output was lost"},
      {static_cast<int>(ExitStatus::kUsage), "usage", "usage error"},
      {static_cast<int>(ExitStatus::kSetupFailed), "setup_failed",
       "an output folder (or Dask scheduler) that cannot be used; nothing was done"},
      {interruptedStatus(SIGINT), "interrupted", "interrupted by SIGINT"},
      {interruptedStatus(SIGTERM), "terminated", "terminated by SIGTERM"},
  };
  return rows;
}

}  // namespace skinmark::console
