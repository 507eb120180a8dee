#pragma once

#include <string>

#include "batch/settings.h"

namespace skinmark::cli {

// Everything the command line sets: the run itself, and how it is reported.
struct Options {
  batch::BatchSettings batch;
  bool json = false;
  bool quiet = false;
  std::string kernel;  // empty: the start-up choice (SKINMARK_KERNEL or the best)
};

// What the command line asks for. Text holds what the program prints: the
// help or version text (to stdout) or the usage error's description.
struct ParseResult {
  enum class Kind { kRun, kHelp, kVersion, kUsageError };
  Kind kind = Kind::kRun;
  std::string text;
};

ParseResult parseCommandLine(int argc, const char* const* argv, Options& options);

}  // namespace skinmark::cli
