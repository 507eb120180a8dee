#include "cli/batch_runner.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "cli/batch_plan.h"
#include "io/interrupt.h"

namespace skinmark::cli {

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

  const std::vector<PlannedItem> planned = planBatch(options);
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
  const auto work = [&] {
    for (;;) {
      if (io::interruptSignal() != 0) return;
      const std::size_t index = next.fetch_add(1);
      if (index >= planned.size()) return;
      const ItemResult result = processPlanned(planned[index], index, options, settings,
                                               [&](std::uint64_t frames, std::uint64_t expected) {
                                                 observer.framesDone(index, frames, expected);
                                               });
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
    for (std::thread& t : threads) t.join();
  }
  summary.done = done;
  summary.failed = failed;
  summary.signal = io::interruptSignal();
  return summary;
}

}  // namespace skinmark::cli
