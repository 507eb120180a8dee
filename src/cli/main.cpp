#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "arguments.h"
#include "batch/library_setup.h"
#include "batch/runner.h"
#include "batch/system.h"
#include "console/console.h"
#include "console/exit_status.h"
#include "explain.h"
#include "io/interrupt.h"
#include "io/standard_output.h"
#include "kernel_choice.h"
#include "lut.h"
#include "options.h"
#include "self_test.h"
#include "serve.h"

namespace {

// A report lost on its way to standard output fails the run.
int withStandardOutputChecked(int status) {
  using skinmark::console::ExitStatus;
  if (skinmark::Status s = skinmark::io::finishStandardOutput(); !s) {
    skinmark::console::printError("standard output", s.reason());
    // A status that already tells of a failure or an interrupt is kept, as it says more than the
    // lost output does.
    if (status == static_cast<int>(ExitStatus::kSuccess)) {
      return static_cast<int>(ExitStatus::kSomeFailed);
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argvGiven) {
  using skinmark::cli::ParseResult;
  using skinmark::console::ExitStatus;
  skinmark::io::guardStandardStreams();
  // Every path below is UTF-8 text.
  std::vector<std::string> arguments = skinmark::cli::commandLineArguments(argc, argvGiven);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  char** argv = pointers.data();
  // `skinmark self-test` proves the kernels on this machine; a file of that
  // name is marked as ./self-test.
  if (argc >= 2 && std::strcmp(argv[1], "self-test") == 0) {
    return withStandardOutputChecked(skinmark::cli::runSelfTest(argc - 1, argv + 1));
  }
  // `skinmark explain ...` judges colours; a file of that name is marked
  // as ./explain.
  if (argc >= 2 && std::strcmp(argv[1], "explain") == 0) {
    skinmark::batch::prepareLibraries();
    return withStandardOutputChecked(skinmark::cli::runExplain(argc, argv));
  }
  // `skinmark lut OUTPUT ...` writes the rule as a LUT; a file named lut is
  // marked as ./lut.
  if (argc >= 2 && std::strcmp(argv[1], "lut") == 0) {
    return withStandardOutputChecked(skinmark::cli::runLut(argc - 1, argv + 1));
  }
  // `skinmark serve INPUT...` shows the inputs in a browser; a file named
  // serve is marked as ./serve.
  if (argc >= 2 && std::strcmp(argv[1], "serve") == 0) {
    skinmark::batch::prepareLibraries();
    return skinmark::cli::runServe(argc, argv);
  }
  skinmark::cli::Options options;
  const ParseResult parsed = skinmark::cli::parseCommandLine(argc, argv, options);
  switch (parsed.kind) {
    case ParseResult::Kind::kHelp:
    case ParseResult::Kind::kVersion:
      skinmark::io::writeStandardOutput(parsed.text);
      return withStandardOutputChecked(static_cast<int>(ExitStatus::kSuccess));
    case ParseResult::Kind::kUsageError:
      skinmark::console::printError("", parsed.text);
      std::fprintf(stderr, "%s\n",
                   skinmark::batch::usageHint(skinmark::batch::Surface::kCommandLine).c_str());
      return static_cast<int>(ExitStatus::kUsage);
    case ParseResult::Kind::kRun:
      break;
  }
  std::string source;
  if (skinmark::Status s = skinmark::cli::applyKernelChoice(options, source); !s) {
    skinmark::console::printError(source, s.reason());
    return static_cast<int>(ExitStatus::kUsage);
  }
  skinmark::batch::prepareLibraries();
  skinmark::io::installInterruptHandlers();

  constexpr skinmark::batch::Surface kSurface = skinmark::batch::Surface::kCommandLine;
  skinmark::console::ConsoleReporter reporter(
      options.json, !options.quiet && skinmark::batch::isTerminal(2), kSurface);
  skinmark::batch::BatchSummary summary;
  try {
    summary = skinmark::batch::runBatch(options.batch, reporter, kSurface);
  } catch (const std::exception& e) {
    // Each input's failures are values; this is only for the run's own
    // (out of memory while listing folders, say).
    reporter.close();
    skinmark::console::printError("", e.what());
    return withStandardOutputChecked(static_cast<int>(ExitStatus::kSomeFailed));
  }
  reporter.close();
  if (!summary.setupError.ok()) {
    skinmark::console::printError(summary.setupErrorPath, summary.setupError.reason());
    return static_cast<int>(ExitStatus::kSetupFailed);
  }
  skinmark::console::printClosingNotes(summary, options.batch.recursive, options.quiet, kSurface);
  if (summary.signal != 0) {
    skinmark::console::printInterruption(summary);
    return withStandardOutputChecked(skinmark::console::interruptedStatus(summary.signal));
  }
  return withStandardOutputChecked(
      static_cast<int>(summary.failed == 0 ? ExitStatus::kSuccess : ExitStatus::kSomeFailed));
}
