#include "cli/batch_runner.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <thread>
#include <vector>

#include "cli/media_jobs.h"
#include "cli/output_naming.h"
#include "io/interrupt.h"
#include "io/system_error.h"

namespace skinmark::cli {
namespace {

namespace fs = std::filesystem;

const char kNotDone[] = "not done: the run was interrupted";

Status makeOutputRoot(const std::string& folder) {
  std::error_code ec;
  const fs::file_status existing = fs::status(folder, ec);
  if (fs::exists(existing) && !fs::is_directory(existing)) {
    return Status::error("not a folder, so it cannot be the output folder (-o)");
  }
  fs::create_directories(folder, ec);
  if (ec) return Status::error("the output folder (-o) cannot be made: " + io::systemErrorText(ec));
  return {};
}

// --stdout has room for one picture.
Status checkSingleResult(const std::vector<InputItem>& inputs) {
  if (inputs.size() != 1) {
    return Status::error("--stdout takes one picture, and this gives " +
                         std::to_string(inputs.size()) + " inputs");
  }
  if (inputs.front().error.ok() && inputs.front().kind == MediaKind::kVideo) {
    return Status::error("--stdout takes a picture, not a video");
  }
  return {};
}

ItemResult process(const PlannedItem& item, std::size_t index, const Options& options,
                   const JobSettings& settings, BatchObserver& observer) {
  ItemResult result;
  result.index = index;
  result.input = item.item.input;
  result.output = item.output;
  result.kind = item.item.kind;
  if (!item.error.ok()) {
    result.errorPath = item.errorPath;
    result.error = item.error;
    return result;
  }
  try {
    if (item.item.kind == MediaKind::kVideo) {
      processVideo(
          item, options, settings,
          [&](std::uint64_t done, std::uint64_t expected) {
            observer.framesDone(index, done, expected);
          },
          result);
    } else {
      processPicture(item, options, settings, result);
    }
  } catch (const std::exception& e) {
    // Library calls report errors as values; this is the last guard so one
    // input's surprise cannot end the batch.
    result.errorPath = item.item.input;
    result.error = Status::error(e.what());
  }
  return result;
}

}  // namespace

BatchSummary runBatch(const Options& options, bool countSkin, BatchObserver& observer) {
  BatchSummary summary;
  if (options.toStdout) {
    // Encoded pictures would garble a terminal.
    if (::isatty(STDOUT_FILENO) == 1) {
      summary.setupErrorPath = "standard output";
      summary.setupError = Status::error("it is a terminal; redirect it to a file or a pipe");
      return summary;
    }
  } else if (Status s = makeOutputRoot(options.outputDir); !s) {
    summary.setupErrorPath = options.outputDir;
    summary.setupError = s;
    return summary;
  }

  std::vector<InputItem> inputs =
      discoverInputs(options.inputs, options.recursive, fileIdOf(options.outputDir), summary.notes);
  for (InputItem& input : inputs) {
    if (input.error.ok() && input.kind == MediaKind::kUnknown) {
      input.kind = looksLikeVideo(input.input) ? MediaKind::kVideo : MediaKind::kPicture;
    }
  }
  if (options.toStdout) {
    if (Status s = checkSingleResult(inputs); !s) {
      summary.setupErrorPath = options.inputs.front();
      summary.setupError = s;
      return summary;
    }
  }
  const std::vector<PlannedItem> planned = planOutputs(inputs, options);
  observer.started(planned.size());

  // Workers over files and kernel threads inside each picture share the
  // cores: with one file at a time its kernel calls get them all.
  const std::size_t workers =
      std::max<std::size_t>(1, std::min<std::size_t>(options.jobs, planned.size()));
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  JobSettings settings;
  settings.countSkin = countSkin;
  settings.kernelThreads = static_cast<int>(std::max<std::size_t>(1, cores / workers));

  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::atomic<std::size_t> failed{0};
  std::atomic<std::size_t> skipped{0};
  // One flag per item, each set only by the worker that took the item.
  std::vector<char> reported(planned.size(), 0);
  const auto work = [&] {
    for (;;) {
      if (io::interruptSignal() != 0) return;
      const std::size_t index = next.fetch_add(1);
      if (index >= planned.size()) return;
      const ItemResult result = process(planned[index], index, options, settings, observer);
      if (result.interrupted) return;
      (result.error.ok() ? done : failed).fetch_add(1);
      if (result.skipped) skipped.fetch_add(1);
      reported[index] = 1;
      observer.finished(result);
    }
  };
  if (workers == 1) {
    work();
  } else {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();
  }
  summary.items = planned.size();
  summary.done = done;
  summary.failed = failed;
  summary.skipped = skipped;
  summary.signal = io::interruptSignal();
  if (summary.signal == 0) return summary;
  for (std::size_t index = 0; index < planned.size(); ++index) {
    if (reported[index]) continue;
    ItemResult result;
    result.index = index;
    result.input = planned[index].item.input;
    result.output = planned[index].output;
    result.kind = planned[index].item.kind;
    result.interrupted = true;
    result.errorPath = result.input;
    result.error = Status::error(kNotDone);
    ++summary.notDone;
    observer.finished(result);
  }
  return summary;
}

}  // namespace skinmark::cli
