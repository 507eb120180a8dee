/*
 * Runs a whole batch for one caller: it checks that the destination is usable, plans the items,
 * shares them among worker threads and adds up the outcome. Setup problems are returned in the
 * summary before the observer hears anything. After that, workers draw indexes from one atomic
 * counter and pass each result to the observer from their own thread. Once the workers are joined,
 * a single-threaded pass reports whatever an interrupt left undone, so after an interrupt done,
 * failed and notDone add up to items.
 */
#include "batch/runner.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "batch/plan.h"
#include "io/interrupt.h"

namespace skinmark::batch {
namespace {

// --stdout has room for one picture.
Status checkSingleResult(const std::vector<PlannedItem>& planned) {
  // An empty plan is refused here too, with a message that counts 0 inputs.
  if (planned.size() != 1) {
    return Status::error("--stdout takes one picture, and this gives " +
                         std::to_string(planned.size()) + " inputs");
  }
  // An item whose planning already failed passes this check, so its own error is reported as a
  // result and not as a setup error.
  if (planned.front().item.error.ok() && planned.front().item.kind == MediaKind::kVideo) {
    return Status::error("--stdout takes a picture, not a video");
  }
  return {};
}

}  // namespace

BatchSummary runBatch(const BatchSettings& options, BatchObserver& observer, Surface surface) {
  BatchSummary summary;
  if (options.toStdout) {
    // Encoded pictures would garble a terminal.
    if (::isatty(STDOUT_FILENO) == 1) {
      summary.setupErrorPath = "standard output";
      summary.setupError = Status::error("it is a terminal; redirect it to a file or a pipe");
      return summary;
    }
  } else if (Status s = makeOutputRoot(options.outputDir, surface); !s) {
    summary.setupErrorPath = options.outputDir;
    summary.setupError = s;
    return summary;
  }

  const std::vector<PlannedItem> planned = planBatch(options, &summary.notes);
  if (options.toStdout) {
    if (Status s = checkSingleResult(planned); !s) {
      // Needs at least one entry in options.inputs, even when the plan came out empty.
      summary.setupErrorPath = options.inputs.front();
      summary.setupError = s;
      return summary;
    }
  }
  observer.started(planned.size());

  // Workers over files and kernel threads inside each picture share the
  // cores: with one file at a time its kernel calls get them all.
  const std::size_t workers =
      std::max<std::size_t>(1, std::min<std::size_t>(options.jobs, planned.size()));
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  JobSettings settings;
  settings.kernelThreads = static_cast<int>(std::max<std::size_t>(1, cores / workers));
  // The workers reach this local through a pointer in settings, so they must all be joined before
  // the function returns.
  std::atomic<std::size_t> busyWorkers{workers};
  settings.busyWorkers = &busyWorkers;
  settings.cores = cores;

  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::atomic<std::size_t> failed{0};
  std::atomic<std::size_t> skipped{0};
  // One flag per item, each set only by the worker that took the item.
  std::vector<char> reported(planned.size(), 0);
  const auto work = [&] {
    // A worker that leaves hands its cores to the pictures still at work.
    struct Leaving {
      std::atomic<std::size_t>& busy;
      ~Leaving() { busy.fetch_sub(1); }
    } leaving{busyWorkers};
    for (;;) {
      if (io::interruptSignal() != 0) return;
      const std::size_t index = next.fetch_add(1);
      if (index >= planned.size()) return;
      const ItemResult result = processPlanned(planned[index], index, options, settings,
                                               [&](std::uint64_t frames, std::uint64_t expected) {
                                                 observer.framesDone(index, frames, expected);
                                               });
      // The flag stays 0, so the pass after the join reports this item as not done.
      if (result.interrupted) return;
      (result.error.ok() ? done : failed).fetch_add(1);
      // A skipped item without an error is counted in done as well.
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
  // A signal that lands after the last item still shows here; the loop below then finds nothing to
  // report.
  summary.signal = io::interruptSignal();
  if (summary.signal == 0) return summary;
  for (std::size_t index = 0; index < planned.size(); ++index) {
    if (reported[index]) continue;
    ItemResult result = failedResult(planned[index], index, Status::error(kNotDoneText));
    result.interrupted = true;
    ++summary.notDone;
    observer.finished(result);
  }
  return summary;
}

}  // namespace skinmark::batch
