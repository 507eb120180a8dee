#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <opencv2/core/utils/logger.hpp>

#include "cli/batch_runner.h"
#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/options.h"
#include "fast/skin_kernels.h"
#include "io/interrupt.h"

int main(int argc, char** argv) {
  using skinmark::cli::ExitStatus;
  skinmark::cli::Options options;
  const skinmark::cli::ParseResult parsed = skinmark::cli::parseCommandLine(argc, argv, options);
  switch (parsed.kind) {
    case skinmark::cli::ParseResult::Kind::kHelp:
    case skinmark::cli::ParseResult::Kind::kVersion:
      std::fputs(parsed.text.c_str(), stdout);
      return static_cast<int>(ExitStatus::kSuccess);
    case skinmark::cli::ParseResult::Kind::kUsageError:
      skinmark::cli::printError("", parsed.text);
      std::fputs("Run 'skinmark --help' for the options.\n", stderr);
      return static_cast<int>(ExitStatus::kUsage);
    case skinmark::cli::ParseResult::Kind::kRun:
      break;
  }
  if (options.kernel.empty()) {
    // A kernel forced from the environment that this CPU cannot run would
    // otherwise quietly run another one.
    if (skinmark::Status s = skinmark::kernelEnvironmentStatus(); !s) {
      skinmark::cli::printError("SKINMARK_KERNEL", s.reason());
      return static_cast<int>(ExitStatus::kUsage);
    }
  } else {
    if (skinmark::Status s = skinmark::selectKernel(options.kernel); !s) {
      skinmark::cli::printError("", "--kernel: " + s.reason());
      return static_cast<int>(ExitStatus::kUsage);
    }
  }

  // Every failure reaches the user as one "skinmark: error:" line, so the
  // libraries' own chatter is turned off: OpenCV's log, and FFmpeg's (read
  // by OpenCV when it first opens a video; set before any thread starts).
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  ::setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
  // Videos come from strangers: a few bytes of playlist (HLS, concat) named
  // clip.avi would make FFmpeg open other local files or URLs and mark
  // their frames into the output. Only local files, only the containers
  // skinmark takes (OpenCV passes these to avformat_open_input).
  ::setenv("OPENCV_FFMPEG_CAPTURE_OPTIONS",
           "protocol_whitelist;file|format_whitelist;matroska,webm,avi,mov,mp4", 0);

  skinmark::io::installInterruptHandlers();
  skinmark::cli::ConsoleReporter reporter(options.json, !options.quiet && ::isatty(2) == 1);
  const skinmark::cli::BatchSummary summary =
      skinmark::cli::runBatch(options, options.json, reporter);
  reporter.close();
  if (summary.signal != 0) return skinmark::cli::interruptedStatus(summary.signal);
  return static_cast<int>(summary.failed == 0 ? ExitStatus::kSuccess : ExitStatus::kSomeFailed);
}
