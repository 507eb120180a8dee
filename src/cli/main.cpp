#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include "cli/batch_runner.h"
#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/kernel_choice.h"
#include "cli/library_setup.h"
#include "cli/options.h"
#include "cli/standard_output.h"
#include "io/interrupt.h"

namespace {

// A report lost on its way to standard output fails the run.
int withStandardOutputChecked(int status) {
  using skinmark::cli::ExitStatus;
  if (skinmark::Status s = skinmark::cli::finishStandardOutput(); !s) {
    skinmark::cli::printError("standard output", s.reason());
    if (status == static_cast<int>(ExitStatus::kSuccess)) {
      return static_cast<int>(ExitStatus::kSomeFailed);
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  using skinmark::cli::ExitStatus;
  using skinmark::cli::ParseResult;
  skinmark::cli::guardStandardStreams();
  skinmark::cli::Options options;
  const ParseResult parsed = skinmark::cli::parseCommandLine(argc, argv, options);
  switch (parsed.kind) {
    case ParseResult::Kind::kHelp:
    case ParseResult::Kind::kVersion:
      skinmark::cli::writeStandardOutput(parsed.text);
      return withStandardOutputChecked(static_cast<int>(ExitStatus::kSuccess));
    case ParseResult::Kind::kUsageError:
      skinmark::cli::printError("", parsed.text);
      std::fputs("Run 'skinmark --help' for the options.\n", stderr);
      return static_cast<int>(ExitStatus::kUsage);
    case ParseResult::Kind::kRun:
      break;
  }
  std::string source;
  if (skinmark::Status s = skinmark::cli::applyKernelChoice(options, source); !s) {
    skinmark::cli::printError(source, s.reason());
    return static_cast<int>(ExitStatus::kUsage);
  }
  skinmark::cli::prepareLibraries();
  skinmark::io::installInterruptHandlers();

  skinmark::cli::ConsoleReporter reporter(options.json, !options.quiet && ::isatty(2) == 1);
  skinmark::cli::BatchSummary summary;
  try {
    summary = skinmark::cli::runBatch(options, options.json, reporter);
  } catch (const std::exception& e) {
    // Each input's failures are values; this is only for the run's own
    // (out of memory while listing folders, say).
    reporter.close();
    skinmark::cli::printError("", e.what());
    return withStandardOutputChecked(static_cast<int>(ExitStatus::kSomeFailed));
  }
  reporter.close();
  if (!summary.setupError.ok()) {
    skinmark::cli::printError(summary.setupErrorPath, summary.setupError.reason());
    return static_cast<int>(ExitStatus::kSetupFailed);
  }
  skinmark::cli::printClosingNotes(summary, options.recursive, options.quiet);
  if (summary.signal != 0) {
    skinmark::cli::printInterruption(summary);
    return withStandardOutputChecked(skinmark::cli::interruptedStatus(summary.signal));
  }
  return withStandardOutputChecked(
      static_cast<int>(summary.failed == 0 ? ExitStatus::kSuccess : ExitStatus::kSomeFailed));
}
