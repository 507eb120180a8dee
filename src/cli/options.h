#pragma once

#include <optional>
#include <string>

#include "batch/options.h"

namespace CLI {
class App;
}

namespace skinmark::cli {

// Everything the command line sets: the run itself, and how it is reported.
using Options = batch::OptionSettings;

// What the command line asks for. Text holds what the program prints: the
// help or version text (to stdout) or the usage error's description.
struct ParseResult {
  enum class Kind { kRun, kHelp, kVersion, kUsageError };
  Kind kind = Kind::kRun;
  std::string text;
};

// Reads the command line into `options`, which start from the defaults
// (batch::defaultOptionSettings).
ParseResult parseCommandLine(int argc, const char* const* argv, Options& options);

// Adds the option table's rule rows (--rule, --hue, --saturation, --value)
// to a subcommand's `app`, read into `options.batch.rule` through the
// table's own checks; --rule comes first, so the ranges given beside it
// override the file whatever their order on the line.
void addRuleOptions(CLI::App& app, Options& options);

// Adds one row of the option table that takes a value (--max-pixels, ...)
// to a subcommand's `app`, read into `options` through the table's checks.
void addTableOption(CLI::App& app, Options& options, batch::Option option);

// Prints `reason` as a usage error of the subcommand `name`, with a pointer
// to its help, and gives the usage exit status.
int subcommandUsageError(const char* name, const std::string& reason);

// Parses a subcommand's arguments into `app`. Nothing when the subcommand
// goes on; otherwise the exit status, once its help is printed (success)
// or its usage error (subcommandUsageError).
std::optional<int> parseSubcommand(CLI::App& app, const char* name, int argc,
                                   const char* const* argv);

}  // namespace skinmark::cli
