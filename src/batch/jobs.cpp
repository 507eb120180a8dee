#include "batch/jobs.h"

#include <algorithm>
#include <opencv2/core.hpp>

#include "batch/result.h"
#include "batch/system.h"
#include "io/atomic_output.h"
#include "io/interrupt.h"
#include "io/marking.h"
#include "io/picture_io.h"
#include "io/picture_stream.h"
#include "io/standard_output.h"
#include "io/video_io.h"

namespace skinmark::batch {
namespace {

void fail(ItemResult& result, const std::string& path, Status status) {
  result.errorPath = path;
  result.error = std::move(status);
}

// Checked before any work: an existing output is kept without --force, and
// with --skip-existing the input is passed over without an error. A link
// below the output folder is an error whatever the options: it is no output
// of this program's to keep, skip or replace.
bool outputPathIsFree(const std::string& output, const BatchSettings& options, ItemResult& result) {
  bool exists = false;
  std::string errorPath;
  if (Status s = io::findOutput(options.outputDir, output, exists, errorPath); !s) {
    fail(result, errorPath, s);
    return false;
  }
  if (!options.force && exists) {
    if (options.skipExisting) {
      result.skipped = true;
    } else {
      fail(result, output, Status::error(io::kOutputExists));
      result.hint = Hint::kForceOrSkipExisting;
    }
    return false;
  }
  return true;
}

// The output's folders, made only once the input has been read, so a bad
// input leaves no empty folder behind.
bool makeOutputParents(const PlannedItem& item, const BatchSettings& options, ItemResult& result) {
  std::string folder;
  if (Status s = io::makeParentFolders(options.outputDir, item.output, folder); !s) {
    fail(result, folder, s);
    return false;
  }
  return true;
}

}  // namespace

int JobSettings::encodeThreads() const {
  if (busyWorkers != nullptr) {
    const std::size_t busy = std::max<std::size_t>(1, busyWorkers->load());
    return static_cast<int>(std::max<std::size_t>(1, cores / busy));
  }
  return kernelThreads > 0 ? kernelThreads : static_cast<int>(usableCores());
}

bool outputIsFree(const PlannedItem& item, const BatchSettings& options, ItemResult& result) {
  return outputPathIsFree(item.output, options, result);
}

void processPicture(const PlannedItem& item, const BatchSettings& options,
                    const JobSettings& settings, ItemResult& result) {
  if (!options.toStdout && !outputIsFree(item, options, result)) return;
  cv::Mat image;
  io::PictureReadOptions read;
  read.maxPixels = options.maxPixels;
  read.acceptDamaged = options.acceptDamaged;
  read.applyOrientation = !options.noRotate;
  // The input's profile and EXIF, for the output (io::writePictureAtomically
  // says which formats take them).
  io::PictureMetadata metadata;
  if (!options.strip) read.metadata = &metadata;
  const io::PictureMetadata* kept = options.strip ? nullptr : &metadata;
  if (item.item.fromStdin) {
    // A terminal would wait for a picture to be typed.
    if (isTerminal(0)) {
      return fail(result, kStdinName, Status::error("it is a terminal; pipe a picture into it"));
    }
    if (Status s = io::readPictureStream(0, read, image, result.warnings); !s) {
      return fail(result, kStdinName, s);
    }
  } else if (Status s = io::readPicture(item.item.input, read, image, result.warnings); !s) {
    return fail(result, item.item.input, s);
  }
  if (io::interruptSignal() != 0) {
    result.interrupted = true;
    return;
  }
  if (!options.toStdout && !makeOutputParents(item, options, result)) return;
  result.width = image.cols;
  result.height = image.rows;
  cv::Mat out;
  io::FrameRegions regions;
  regions.options = regionOptionsOf(options);
  if (options.cover.mode != io::CoverMode::kNone) {
    if (Status s = io::coverRegions(image, options.cover, settings.kernelThreads, result.skinPixels,
                                    regions, result.covered, options.rule);
        !s) {
      return fail(result, item.item.input, s);
    }
    result.cover = coverModeName(options.cover.mode);
    out = image;
  } else if (Status s =
                 io::markOrMask(image, options.mask, settings.kernelThreads, out, result.skinPixels,
                                options.rule, options.regions ? &regions : nullptr);
             !s) {
    return fail(result, item.item.input, s);
  }
  if (options.regions) {
    result.hasRegions = true;
    result.regions = std::move(regions.found.regions);
    result.regionCount = regions.found.regionCount;
  }
  const int encodeThreads = settings.encodeThreads();
  if (options.toStdout) {
    std::vector<unsigned char> bytes;
    if (Status s = io::encodePicture("." + pictureExtension(options), out,
                                     pictureWriteParams(options), bytes, encodeThreads, kept);
        !s) {
      return fail(result, kStandardOutputText, s);
    }
    // A failed write is the run's error, reported once at its end.
    io::writeStandardOutput(bytes.data(), bytes.size());
    return;
  }
  if (Status s = io::writePictureAtomically(item.output, out, pictureWriteParams(options),
                                            options.force, encodeThreads, options.outputDir, kept);
      !s) {
    return fail(result, item.output, s);
  }
}

namespace {

// The batch's side of a video job: each path the output may take is
// refused or skipped as a picture's output would be, and the frames done go
// to the run's progress.
class VideoJobObserver : public io::VideoObserver {
 public:
  VideoJobObserver(const BatchSettings& options, const FrameProgress& progress, ItemResult& result)
      : options_(options), progress_(progress), result_(result) {}

  bool acceptsOutput(const std::string& path) override {
    return outputPathIsFree(path, options_, result_);
  }
  void framesDone(std::uint64_t done, std::uint64_t expected) override {
    if (progress_) progress_(done, expected);
  }

 private:
  const BatchSettings& options_;
  const FrameProgress& progress_;
  ItemResult& result_;
};

}  // namespace

void processVideo(const PlannedItem& item, const BatchSettings& options,
                  const JobSettings& settings, const FrameProgress& progress, ItemResult& result) {
  io::VideoJobSettings video;
  video.codec = options.videoCodec;
  video.mask = options.mask;
  video.quality = options.videoQuality;
  video.maxPixels = options.maxPixels;
  video.acceptDamaged = options.acceptDamaged;
  video.noSubtitles = options.noSubtitles;
  video.replaceExisting = options.force;
  video.outputRoot = options.outputDir;
  video.threads = settings.videoThreads > 0 ? settings.videoThreads : settings.kernelThreads;
  video.rule = options.rule;
  video.exactOutput = settings.exactOutput;
  video.regionOptions = regionOptionsOf(options);
  if (options.regions) video.regionsLine = regionsLine;
  video.cover = options.cover;
  VideoJobObserver observer(options, progress, result);
  io::VideoJobResult done;
  io::markVideo(item.item.input, item.output, video, &observer, done);
  result.output = done.output;
  // A refused output has its error (or skip) from the observer already.
  if (done.outputRefused) return;
  result.width = done.width;
  result.height = done.height;
  result.frames = done.frames;
  result.skinPixels = done.skinPixels;
  result.hasRegions = options.regions;
  result.regionsFile = done.regionsFile;
  result.cover = coverModeName(options.cover.mode);
  result.warnings.insert(result.warnings.end(), done.warnings.begin(), done.warnings.end());
  result.interrupted = done.interrupted;
  if (!done.error.ok()) fail(result, done.errorPath, done.error);
  if (done.subtitleUnfit) result.hint = Hint::kNoSubtitles;
}

}  // namespace skinmark::batch
