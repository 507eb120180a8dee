#pragma once

#include <cstdint>
#include <functional>

#include "cli/batch_runner.h"
#include "cli/options.h"
#include "cli/output_naming.h"

namespace skinmark::cli {

// Called after each video frame with the frames done and the frames the
// container declares (0 when unknown).
using FrameProgress = std::function<void(std::uint64_t done, std::uint64_t expected)>;

// How a job runs: whether skin pixels are counted (a pass of its own on
// marked copies) and how many threads each kernel call may use.
struct JobSettings {
  bool countSkin = false;
  int kernelThreads = 0;  // 0: OpenCV's pool size
};

// Checked before any work: an existing output is kept without --force. On
// refusal returns false, having filled in the error of `result`, or marked
// it skipped under --skip-existing.
bool outputIsFree(const PlannedItem& item, const Options& options, ItemResult& result);

// Reads one picture, marks (or masks) it and writes the result atomically.
// `result` already names the input and output; this fills in the figures or
// the error.
void processPicture(const PlannedItem& item, const Options& options, const JobSettings& settings,
                    ItemResult& result);

// The same for a video, frame by frame, polling for interrupts between
// frames. The output is written to a temporary file beside it, checked by
// reading it back (the encoder reports no write errors, so a full disk would
// otherwise pass unnoticed) and renamed into place.
void processVideo(const PlannedItem& item, const Options& options, const JobSettings& settings,
                  const FrameProgress& progress, ItemResult& result);

// True when the file given by name with no known extension holds a video
// rather than a picture.
bool looksLikeVideo(const std::string& path);

}  // namespace skinmark::cli
