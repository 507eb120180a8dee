#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "batch/hints.h"
#include "batch/inputs.h"
#include "batch/output_naming.h"
#include "batch/result.h"
#include "batch/settings.h"
#include "skinmark/status.h"

namespace skinmark::batch {

// Told about the run as it goes. Calls come from the worker threads, one at
// a time per item but concurrently across items: implementations serialise.
class BatchObserver {
 public:
  virtual ~BatchObserver() = default;
  virtual void started(std::size_t items) = 0;
  virtual void framesDone(std::size_t index, std::uint64_t frames, std::uint64_t expected) = 0;
  virtual void finished(const ItemResult& result) = 0;
};

struct BatchSummary {
  std::size_t items = 0;
  std::size_t done = 0;
  std::size_t failed = 0;
  std::size_t notDone = 0;  // left undone by an interrupt
  std::size_t skipped = 0;  // outputs that existed, left alone (--skip-existing)
  DiscoveryNotes notes;
  int signal = 0;  // the interrupting signal, or 0
  // Set when the output folder cannot be made or used; then nothing ran and
  // the observer was told nothing.
  std::string setupErrorPath;
  Status setupError;
};

// The order `workers` workers take the planned items in (indices into
// `planned`). With several workers the videos go first, the largest file
// first: a video is one long job, and one started last would run on alone
// while the other cores sat idle. Otherwise, and for the pictures, the
// plan's order.
std::vector<std::size_t> workOrder(const std::vector<PlannedItem>& planned, std::size_t workers);

// Finds the inputs, plans their outputs and processes them on `jobs`
// workers, stopping between files (and video frames) once a SIGINT or
// SIGTERM has arrived. Every input that fails is reported through
// `observer` with its reason; the others are still done. After an interrupt
// every input not done is reported too, as interrupted. Skin pixels are
// counted in the pass that marks them. The setup error names the options
// of `surface`.
BatchSummary runBatch(const BatchSettings& options, BatchObserver& observer, Surface surface);

}  // namespace skinmark::batch
