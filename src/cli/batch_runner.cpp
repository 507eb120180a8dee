/*
 * Processes a list of inputs into an output folder on several threads. The folder is made first,
 * then the inputs are discovered, those of unknown kind are probed, and outputs are planned for
 * the complete list. Workers then take indexes from a shared atomic counter, run process on each
 * item and hand the result to the observer. The plan is only read once the workers start, and the
 * counters are atomic, so the observer is the one shared object that has to do its own locking.
 */
#include "cli/batch_runner.h"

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

Status makeOutputRoot(const std::string& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Status::error(io::systemErrorText(ec));
  // create_directories can succeed without making anything, so the path is checked to really be a
  // folder.
  if (!fs::is_directory(folder, ec)) return Status::error("not a folder");
  return {};
}

// Turns one planned item into a result and catches standard exceptions on the way. The result is
// filled in by reference, so what was recorded before a throw, such as the size or the frame
// count, is kept beside the error.
ItemResult process(const PlannedItem& item, std::size_t index, const Options& options,
                   const JobSettings& settings, BatchObserver& observer) {
  ItemResult result;
  result.index = index;
  result.input = item.item.input;
  result.output = item.output;
  result.kind = item.item.kind;
  // An item that failed in planning is passed on as a result, and its input is never opened.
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
  if (Status s = makeOutputRoot(options.outputDir); !s) {
    ItemResult result;
    result.errorPath = options.outputDir;
    result.error = s;
    observer.started(1);
    observer.finished(result);
    summary.failed = 1;
    return summary;
  }

  // makeOutputRoot has succeeded by now, so fileIdOf is asked about a folder that exists.
  std::vector<InputItem> inputs =
      discoverInputs(options.inputs, options.recursive, fileIdOf(options.outputDir));
  for (InputItem& input : inputs) {
    // Probing opens the file, so it is done only where discovery could not tell the kind, and
    // before planning so that planOutputs sees the final kinds.
    if (input.error.ok() && input.kind == MediaKind::kUnknown) {
      input.kind =
          looksLikeVideo(input.input, options.maxPixels) ? MediaKind::kVideo : MediaKind::kPicture;
    }
  }
  const std::vector<PlannedItem> planned = planOutputs(inputs, options);
  observer.started(planned.size());

  // Workers over files and kernel threads inside each picture share the
  // cores: with one file at a time its kernel calls get them all.
  const std::size_t workers =
      std::max<std::size_t>(1, std::min<std::size_t>(options.jobs, planned.size()));
  // hardware_concurrency may return 0 when the number is unknown. With 4 cores and 8 workers the
  // division below gives 0, which is raised to 1 kernel thread.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  JobSettings settings;
  settings.countSkin = countSkin;
  settings.kernelThreads = static_cast<int>(std::max<std::size_t>(1, cores / workers));

  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::atomic<std::size_t> failed{0};
  const auto work = [&] {
    for (;;) {
      if (io::interruptSignal() != 0) return;
      // fetch_add gives each index to exactly one worker; an index past the end means that the
      // list is used up.
      const std::size_t index = next.fetch_add(1);
      if (index >= planned.size()) return;
      const ItemResult result = process(planned[index], index, options, settings, observer);
      if (result.interrupted) return;
      (result.error.ok() ? done : failed).fetch_add(1);
      observer.finished(result);
    }
  };
  if (workers == 1) {
    work();
  } else {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(work);
    // The joins come before the counters are read, so the totals include every worker's last item.
    for (std::thread& t : threads) t.join();
  }
  summary.done = done;
  summary.failed = failed;
  summary.signal = io::interruptSignal();
  return summary;
}

}  // namespace skinmark::cli
