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
  bool interrupted = false;  // stopped by a signal; nothing was written
  std::string errorPath;     // with `error`: the path the reason is about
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
  std::size_t done = 0;
  std::size_t failed = 0;
  int signal = 0;  // the interrupting signal, or 0
};

// Finds the inputs, plans their outputs and processes them on `jobs`
// workers, stopping between files (and video frames) once a SIGINT or
// SIGTERM has arrived. Every input that fails is reported through
// `observer` with its reason; the others are still done. Skin counts are
// made only when `countSkin` (they cost a pass of their own on marked
// copies).
BatchSummary runBatch(const Options& options, bool countSkin, BatchObserver& observer);

}  // namespace skinmark::cli
