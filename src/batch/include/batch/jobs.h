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

// How a job runs: whether skin pixels are counted (a pass of its own on
// marked copies) and how many threads each kernel call may use.
struct JobSettings {
  bool countSkin = false;
  int kernelThreads = 0;  // 0: OpenCV's pool size
  // The batch's workers still at work, when there is a batch: once the
  // queue is empty, the cores of the workers that have left are shared out
  // among the pictures still being written.
  const std::atomic<std::size_t>* busyWorkers = nullptr;
  unsigned cores = 1;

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

// The same for a video, frame by frame, polling for interrupts between
// frames: each frame keeps its timestamp, and the clip's other streams and
// metadata are copied (not for masks). Every write is checked as it
// happens; the output is written to a temporary file beside it and renamed
// into place once complete. A damaged clip (one that ends before the length
// its container declares, or has data that does not decode) is an error,
// or with --accept-damaged a warning. A rotated clip's lossless output is a
// .mov, since Matroska cannot carry the rotation.
void processVideo(const PlannedItem& item, const BatchSettings& options,
                  const JobSettings& settings, const FrameProgress& progress, ItemResult& result);

// True when the file given by name with no known extension holds a video
// rather than a picture. Frames over `maxPixels` are not decoded to tell.
bool looksLikeVideo(const std::string& path, std::uint64_t maxPixels);

}  // namespace skinmark::batch
