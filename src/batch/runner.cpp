#include "batch/runner.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <numeric>
#include <thread>
#include <vector>

#include "batch/plan.h"
#include "batch/system.h"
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

std::vector<std::size_t> workOrder(const std::vector<PlannedItem>& planned, std::size_t workers) {
  std::vector<std::size_t> order(planned.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (workers <= 1) return order;
  const auto isVideo = [&](std::size_t index) {
    return planned[index].error.ok() && planned[index].item.kind == MediaKind::kVideo;
  };
  const auto pictures = std::stable_partition(order.begin(), order.end(), isVideo);
  std::vector<std::uintmax_t> sizes(planned.size(), 0);
  for (auto at = order.begin(); at != pictures; ++at) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(pathOf(planned[*at].item.input), ec);
    sizes[*at] = ec ? 0 : size;
  }
  std::stable_sort(order.begin(), pictures,
                   [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
  return order;
}

BatchSummary runBatch(const BatchSettings& options, BatchObserver& observer, Surface surface) {
  BatchSummary summary;
  if (options.toStdout) {
    // Encoded pictures would garble a terminal.
    if (isTerminal(1)) {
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
  const unsigned cores = usableCores();
  JobSettings settings;
  settings.kernelThreads = static_cast<int>(std::max<std::size_t>(1, cores / workers));
  // A video's codec threads are fixed as it opens, and it outlasts the
  // pictures around it: the cores are shared among the videos that can run
  // at once, and the pictures beside a video share them with it until they
  // are done.
  const std::vector<std::size_t> order = workOrder(planned, workers);
  const std::size_t videos = static_cast<std::size_t>(
      std::count_if(planned.begin(), planned.end(), [](const PlannedItem& item) {
        return item.error.ok() && item.item.kind == MediaKind::kVideo;
      }));
  settings.videoThreads = static_cast<int>(
      std::max<std::size_t>(1, cores / std::max<std::size_t>(1, std::min(workers, videos))));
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
      const std::size_t taken = next.fetch_add(1);
      if (taken >= planned.size()) return;
      const std::size_t index = order[taken];
      const ItemResult result = processPlanned(planned[index], index, options, settings,
                                               [&](std::uint64_t frames, std::uint64_t expected) {
                                                 observer.framesDone(index, frames, expected);
                                               });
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
    ItemResult result = failedResult(planned[index], index, Status::error(kNotDoneText));
    result.interrupted = true;
    ++summary.notDone;
    observer.finished(result);
  }
  return summary;
}

}  // namespace skinmark::batch
