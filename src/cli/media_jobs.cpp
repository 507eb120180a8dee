/*
 * Carries out the work on one input: it reads a picture or decodes a video, marks or masks the
 * pixels, and writes the result to its output. processPicture and processVideo report through the
 * ItemResult they are given, where fail records the path and the reason and the caller then
 * returns. Both look at the existing output before decoding, make folders only after the input has
 * opened, and check for an interrupt. A video is built in a temporary file, read back and only
 * then committed. looksLikeVideo decides which of the two an input of unknown kind belongs to.
 */
#include "cli/media_jobs.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <opencv2/core.hpp>
#include <thread>

#include "cli/standard_output.h"
#include "io/atomic_output.h"
#include "io/input_file.h"
#include "io/interrupt.h"
#include "io/picture_io.h"
#include "io/picture_stream.h"
#include "io/system_error.h"
#include "io/video_backend.h"
#include "skinmark/kernels.h"

namespace skinmark::cli {
namespace {

namespace fs = std::filesystem;
using io::VideoBackend;
using io::videoBackend;
using io::VideoReader;
using io::VideoWriter;

// How errors name the pipes.
const char kStandardInputName[] = "standard input";
const char kStandardOutputText[] = "standard output";

// Frame rate for containers that declare none.
constexpr double kDefaultFps = 25.0;

// Only records the error; the caller must return straight after it. Other fields already filled
// in, such as the frame count, are left as they are.
void fail(ItemResult& result, const std::string& path, Status status) {
  result.errorPath = path;
  result.error = std::move(status);
}

// The output's folders, made only once the input has been read, so a bad
// input leaves no empty folder behind.
bool makeOutputParents(const PlannedItem& item, ItemResult& result) {
  const fs::path parent = fs::path(item.output).parent_path();
  // An output such as "a.png" has no parent path, so there is nothing to make.
  if (parent.empty()) return true;
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) {
    fail(result, parent.string(), Status::error(io::systemErrorText(ec)));
    return false;
  }
  return true;
}

// Marks or masks `image` into `out` (which may be `image`) and adds its skin
// pixels to `skin` when counting.
Status markOrMask(cv::Mat& image, bool mask, const JobSettings& settings, cv::Mat& out,
                  std::uint64_t& skin) {
  if (mask) {
    if (Status s = skinMask(image, out, settings.kernelThreads); !s) return s;
    // The mask's nonzero pixels are the skin pixels, so counting here needs no second detection
    // pass.
    if (settings.countSkin) skin += static_cast<std::uint64_t>(cv::countNonZero(out));
    return {};
  }
  // Counting has to come before marking, which overwrites the pixels it looks at.
  if (settings.countSkin) {
    std::uint64_t count = 0;
    if (Status s = countSkin(image, count, settings.kernelThreads); !s) return s;
    skin += count;
  }
  // In place: the input picture is not needed afterwards.
  out = image;
  return markNonSkin(image, out, settings.kernelThreads);
}

}  // namespace

// Returns true when the output may be written. On false the result says why: skipped with no error
// when existing outputs are to be left alone, otherwise an error. With force nothing is looked up
// at all.
bool outputIsFree(const PlannedItem& item, const Options& options, ItemResult& result) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as an existing output. If the
  // lookup itself fails, the path is treated as free and the later steps that create the output
  // meet the problem.
  if (!options.force && fs::symlink_status(item.output, ec).type() != fs::file_type::not_found &&
      !ec) {
    if (options.skipExisting) {
      result.skipped = true;
    } else {
      fail(result, item.output,
           Status::error("the output exists (use --force to replace it, or --skip-existing)"));
    }
    return false;
  }
  return true;
}

void processPicture(const PlannedItem& item, const Options& options, const JobSettings& settings,
                    ItemResult& result) {
  // With toStdout there is no output file, so neither this check nor the making of folders
  // applies.
  if (!options.toStdout && !outputIsFree(item, options, result)) return;
  cv::Mat image;
  io::PictureReadOptions read;
  read.maxPixels = options.maxPixels;
  read.acceptDamaged = options.acceptDamaged;
  read.applyOrientation = !options.noRotate;
  if (item.item.fromStdin) {
    // A terminal would wait for a picture to be typed.
    if (::isatty(STDIN_FILENO) == 1) {
      return fail(result, kStandardInputName,
                  Status::error("it is a terminal; pipe a picture into it"));
    }
    if (Status s = io::readPictureStream(STDIN_FILENO, read, image, result.warnings); !s) {
      return fail(result, kStandardInputName, s);
    }
  } else if (Status s = io::readPicture(item.item.input, read, image, result.warnings); !s) {
    return fail(result, item.item.input, s);
  }
  // Reading can take long, above all from a pipe, so a signal that came meanwhile stops the job
  // here, before any folder is made.
  if (io::interruptSignal() != 0) {
    result.interrupted = true;
    return;
  }
  if (!options.toStdout && !makeOutputParents(item, result)) return;
  result.width = image.cols;
  result.height = image.rows;
  cv::Mat out;
  if (Status s = markOrMask(image, options.mask, settings, out, result.skinPixels); !s) {
    return fail(result, item.item.input, s);
  }
  // A kernelThreads of 0 or less sets no limit of its own, so the encoder gets the machine's
  // thread count.
  const int encodeThreads = settings.kernelThreads > 0
                                ? settings.kernelThreads
                                : static_cast<int>(std::thread::hardware_concurrency());
  if (options.toStdout) {
    std::vector<unsigned char> bytes;
    if (Status s = io::encodePicture("." + pictureExtension(options), out,
                                     pictureWriteParams(options), bytes, encodeThreads);
        !s) {
      return fail(result, kStandardOutputText, s);
    }
    // A failed write is the run's error, reported once at its end.
    writeStandardOutput(bytes.data(), bytes.size());
    return;
  }
  // force is passed on because the earlier check is only a snapshot: another process may have
  // created the output since then.
  if (Status s = io::writePictureAtomically(item.output, out, pictureWriteParams(options),
                                            options.force, encodeThreads);
      !s) {
    return fail(result, item.output, s);
  }
}

// Copies a video frame by frame through markOrMask, so one frame is held at a time and not the
// whole video. The output path gets its file only from the commit at the very end, after the
// temporary file has been reopened and its frames counted. Every earlier return leaves the commit
// undone.
void processVideo(const PlannedItem& item, const Options& options, const JobSettings& settings,
                  const FrameProgress& progress, ItemResult& result) {
  // Conditions of the file itself are worded as for pictures.
  if (Status s = io::checkInputFile(item.item.input); !s) return fail(result, item.item.input, s);
  VideoBackend* backend = nullptr;
  if (Status s = videoBackend(backend); !s) return fail(result, item.item.input, s);
  // Checked before the reader is opened, so skipping an existing output costs no decoding setup.
  if (!outputIsFree(item, options, result)) return;
  std::unique_ptr<VideoReader> reader = backend->openReader(item.item.input);
  if (!reader) {
    return fail(result, item.item.input, Status::error("not a video this program can read"));
  }
  // The pixel limit holds per frame, as for pictures.
  const std::uint64_t framePixels = static_cast<std::uint64_t>(reader->size.width) *
                                    static_cast<std::uint64_t>(reader->size.height);
  // The product was formed in 64 bits, so 65536 x 65536 gives 4294967296 here and does not wrap to
  // 0.
  if (framePixels > options.maxPixels) {
    return fail(result, item.item.input,
                Status::error("the video declares " + std::to_string(reader->size.width) + " x " +
                              std::to_string(reader->size.height) +
                              " pixels per frame, more than the limit of " +
                              std::to_string(options.maxPixels)));
  }
  if (!makeOutputParents(item, result)) return;
  // Declared before the writer, so on an early return the writer is destroyed first and lets go of
  // the temporary file.
  io::AtomicOutput output;
  if (Status s = io::AtomicOutput::create(item.output, options.force, output); !s) {
    return fail(result, item.output, s);
  }
  // A rate that is NaN, infinite, zero or negative falls back to the default, since the writer
  // needs a usable one.
  const double fps = std::isfinite(reader->fps) && reader->fps > 0 ? reader->fps : kDefaultFps;
  // The last argument is false for masks, which have a single channel, and true for marked colour
  // frames.
  std::unique_ptr<VideoWriter> writer = backend->openWriter(
      output.tempPath(), videoFourcc(options.videoCodec), fps, reader->size, !options.mask);
  if (!writer) {
    return fail(
        result, item.output,
        Status::error("the video encoder does not open for " + std::to_string(reader->size.width) +
                      "x" + std::to_string(reader->size.height) + " frames"));
  }
  result.width = reader->size.width;
  result.height = reader->size.height;
  // Passed to the progress callback as 0 when the container gives no usable frame count.
  const std::uint64_t expected =
      reader->frameCount > 0 ? static_cast<std::uint64_t>(reader->frameCount) : 0;

  cv::Mat frame;
  cv::Mat out;
  for (;;) {
    if (io::interruptSignal() != 0) {
      // The writer goes first so that its file handle is closed before the
      // temporary file is removed.
      writer.reset();
      output.discard();
      result.interrupted = true;
      return;
    }
    if (!reader->read(frame)) break;
    // The writer was opened for one frame size, so a stream that changes midway ends as an error.
    // The message counts from 1: after 10 written frames it names frame 11.
    if (frame.size() != reader->size || frame.type() != CV_8UC3) {
      return fail(result, item.item.input,
                  Status::error("frame " + std::to_string(result.frames + 1) +
                                " differs in size or type from the first"));
    }
    if (Status s = markOrMask(frame, options.mask, settings, out, result.skinPixels); !s) {
      return fail(result, item.item.input, s);
    }
    writer->write(out);
    ++result.frames;
    if (progress) progress(result.frames, expected);
  }
  // The file must be finished and closed before it is opened again for the count below.
  writer->close();
  writer.reset();
  // A file can open as a video and still yield no frame. Past this point frames is at least 1, so
  // a read-back of 0 is sure to be a mismatch.
  if (result.frames == 0) {
    return fail(result, item.item.input, Status::error("no frame could be decoded"));
  }

  // Counts the frames that can be fetched from the finished file, because write returns nothing
  // that is checked here. The loop stops one past the expected number: after 100 written frames, a
  // count of 101 is enough to show a mismatch. If the file does not open, the count stays 0.
  std::uint64_t readBack = 0;
  if (std::unique_ptr<VideoReader> check = backend->openReader(output.tempPath())) {
    while (readBack <= result.frames && check->grab()) ++readBack;
  }
  if (readBack != result.frames) {
    return fail(result, item.output,
                Status::error("the video could not be written completely (" +
                              std::to_string(readBack) + " of " + std::to_string(result.frames) +
                              " frames read back; is the disk full?)"));
  }
  // The output appears under its final name only now, with its frame count confirmed.
  if (Status s = output.commit(); !s) return fail(result, item.output, s);
}

// Tries the file as a picture first, so one that a video backend could open too stays a picture.
// The largest possible pixel limit is passed so that size does not affect the kind; processPicture
// applies the real limit. A file that is neither gives false, as does a missing video backend.
bool looksLikeVideo(const std::string& path) {
  if (io::checkPictureFile(path, std::numeric_limits<std::uint64_t>::max()).ok()) return false;
  VideoBackend* backend = nullptr;
  if (!videoBackend(backend).ok()) return false;
  return backend->openReader(path) != nullptr;
}

}  // namespace skinmark::cli
