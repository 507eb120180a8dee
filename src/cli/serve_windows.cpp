#include "console/console.h"
#include "console/exit_status.h"
#include "serve.h"

namespace skinmark::cli {

// The server's HTTP library is POSIX's, so this build has no server: the
// subcommand is refused as a usage error, whatever follows it.
int runServe(int, const char* const*) {
  console::printError("", "serve is not in the Windows build (it is in the Linux build)");
  return static_cast<int>(console::ExitStatus::kUsage);
}

}  // namespace skinmark::cli
