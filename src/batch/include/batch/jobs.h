#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "batch/output_naming.h"
#include "batch/runner.h"
#include "batch/settings.h"

namespace skinmark::batch {

// Called after each video frame with the frames done and the frames the
// container declares (0 when unknown).
using FrameProgress = std::function<void(std::uint64_t done, std::uint64_t expected)>;

// How a job runs: how many threads each kernel call may use. Skin pixels
// are always counted, in the pass that marks them.
struct JobSettings {
  int kernelThreads = 0;  // 0: OpenCV's pool size
  // The batch's workers still at work, when there is a batch: once the
  // queue is empty, the cores of the workers that have left are shared out
  // among the pictures still being written.
  const std::atomic<std::size_t>* busyWorkers = nullptr;
  unsigned cores = 1;
  // The output is the name the caller asked for, kept as it is: a video
  // that cannot be written there is refused rather than renamed.
  bool exactOutput = false;
  // A video's decoder, encoder and kernel threads, fixed as it opens; 0:
  // kernelThreads.
  int videoThreads = 0;

  // Threads for one picture's encoder now.
  int encodeThreads() const;
};

// Checked before any work: an existing output is kept without --force. On
// refusal returns false, having filled in the error of `result`, or marked
// it skipped under --skip-existing.
bool outputIsFree(const PlannedItem& item, const BatchSettings& options, ItemResult& result);

// Reads one picture, marks (or masks) it and writes the result atomically.
// `result` already names the input and output; this fills in the figures or
// the error.
void processPicture(const PlannedItem& item, const BatchSettings& options,
                    const JobSettings& settings, ItemResult& result);

// The same for a video, by io::markVideo (io/video_io.h): frame by frame,
// stopping between frames on an interrupt, the output written atomically; a
// rotated clip's .mkv output is a .mov (refused with settings.exactOutput),
// and every path the output may
// take is refused or skipped as outputIsFree does.
void processVideo(const PlannedItem& item, const BatchSettings& options,
                  const JobSettings& settings, const FrameProgress& progress, ItemResult& result);

}  // namespace skinmark::batch
