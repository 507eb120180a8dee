#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/inputs.h"
#include "cli/options.h"
#include "skinmark/status.h"

namespace skinmark::cli {

// How one input ended.
struct ItemResult {
  std::size_t index = 0;  // position in the run, 0 .. items-1
  std::string input;
  std::string output;  // empty when none was assigned
  MediaKind kind = MediaKind::kPicture;
  // Stopped by a signal, or never started because of one; nothing was
  // written. Reported with an `error` saying so.
  bool interrupted = false;
  bool skipped = false;   // its output existed and --skip-existing left it alone
  std::string errorPath;  // with `error`: the path the reason is about
  Status error;
  int width = 0;
  int height = 0;
  std::uint64_t frames = 0;           // videos only
  std::uint64_t skinPixels = 0;       // over all frames for a video; counted only when asked
  std::vector<std::string> warnings;  // done, but with these reservations
};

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

// Finds the inputs, plans their outputs and processes them on `jobs`
// workers, stopping between files (and video frames) once a SIGINT or
// SIGTERM has arrived. Every input that fails is reported through
// `observer` with its reason; the others are still done. After an interrupt
// every input not done is reported too, as interrupted. Skin counts are
// made only when `countSkin` (they cost a pass of their own on marked
// copies).
BatchSummary runBatch(const Options& options, bool countSkin, BatchObserver& observer);

}  // namespace skinmark::cli
