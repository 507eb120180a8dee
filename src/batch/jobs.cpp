#include "batch/jobs.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <opencv2/core.hpp>
#include <thread>

#include "io/atomic_output.h"
#include "io/input_file.h"
#include "io/interrupt.h"
#include "io/modules.h"
#include "io/picture_io.h"
#include "io/picture_stream.h"
#include "io/standard_output.h"
#include "io/system_error.h"
#include "skinmark/kernels.h"

namespace skinmark::batch {
namespace {

namespace fs = std::filesystem;
using io::videoBackend;
using modules::VideoBackend;
using modules::VideoReader;
using modules::VideoWriter;

// How errors name the pipes.
const char kStandardInputName[] = "standard input";
const char kStandardOutputText[] = "standard output";

void fail(ItemResult& result, const std::string& path, Status status) {
  result.errorPath = path;
  result.error = std::move(status);
}

// Checked before any work: an existing output is kept without --force, and
// with --skip-existing the input is passed over without an error.
bool outputPathIsFree(const std::string& output, const BatchSettings& options, ItemResult& result) {
  std::error_code ec;
  if (!options.force && fs::symlink_status(output, ec).type() != fs::file_type::not_found && !ec) {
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
bool makeOutputParents(const PlannedItem& item, ItemResult& result) {
  const fs::path parent = fs::path(item.output).parent_path();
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
    if (settings.countSkin) skin += static_cast<std::uint64_t>(cv::countNonZero(out));
    return {};
  }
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

int JobSettings::encodeThreads() const {
  if (busyWorkers != nullptr) {
    const std::size_t busy = std::max<std::size_t>(1, busyWorkers->load());
    return static_cast<int>(std::max<std::size_t>(1, cores / busy));
  }
  return kernelThreads > 0 ? kernelThreads : static_cast<int>(std::thread::hardware_concurrency());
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
  const int encodeThreads = settings.encodeThreads();
  if (options.toStdout) {
    std::vector<unsigned char> bytes;
    if (Status s = io::encodePicture("." + pictureExtension(options), out,
                                     pictureWriteParams(options), bytes, encodeThreads);
        !s) {
      return fail(result, kStandardOutputText, s);
    }
    // A failed write is the run's error, reported once at its end.
    io::writeStandardOutput(bytes.data(), bytes.size());
    return;
  }
  if (Status s = io::writePictureAtomically(item.output, out, pictureWriteParams(options),
                                            options.force, encodeThreads);
      !s) {
    return fail(result, item.output, s);
  }
}

namespace {

modules::VideoEncoding encodingOf(const BatchSettings& options) {
  if (options.mask) return modules::VideoEncoding::kFfv1;
  switch (options.videoCodec) {
    case VideoCodec::kMp4v:
      return modules::VideoEncoding::kMpeg4;
    case VideoCodec::kAvc1:
      return modules::VideoEncoding::kH264;
    case VideoCodec::kFfv1:
    default:
      return modules::VideoEncoding::kFfv1;
  }
}

bool sameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

void processVideo(const PlannedItem& item, const BatchSettings& options,
                  const JobSettings& settings, const FrameProgress& progress, ItemResult& result) {
  // Conditions of the file itself are worded as for pictures.
  if (Status s = io::checkInputFile(item.item.input); !s) return fail(result, item.item.input, s);
  VideoBackend* backend = nullptr;
  if (Status s = videoBackend(backend); !s) return fail(result, item.item.input, s);
  if (!outputPathIsFree(item.output, options, result)) return;
  modules::VideoReadSettings readSettings;
  readSettings.threads = settings.kernelThreads;
  readSettings.maxPixels = options.maxPixels;
  readSettings.keepOtherStreams = !options.mask;
  std::unique_ptr<VideoReader> reader;
  if (Status s = backend->openReader(item.item.input, readSettings, reader); !s) {
    return fail(result, item.item.input, s);
  }
  // The pixel limit holds per frame, as for pictures.
  const std::uint64_t framePixels =
      static_cast<std::uint64_t>(reader->width) * static_cast<std::uint64_t>(reader->height);
  if (framePixels > options.maxPixels) {
    return fail(result, item.item.input,
                Status::error("the video declares " + std::to_string(reader->width) + " x " +
                              std::to_string(reader->height) +
                              " pixels per frame, more than the limit of " +
                              std::to_string(options.maxPixels)));
  }
  // Matroska cannot carry a rotation here: such clips go to QuickTime,
  // which FFV1 may live in too.
  std::string outputPath = item.output;
  if (reader->rotated && fs::path(outputPath).extension() == ".mkv") {
    outputPath = fs::path(outputPath).replace_extension(".mov").string();
    result.output = outputPath;
    if (sameFile(outputPath, item.item.input)) {
      return fail(result, outputPath, Status::error("the output would replace the input"));
    }
    if (!outputPathIsFree(outputPath, options, result)) return;
  }
  modules::VideoWriteSettings writeSettings;
  writeSettings.encoding = encodingOf(options);
  writeSettings.container = fs::path(outputPath).extension().string().substr(1);
  writeSettings.mask = options.mask;
  writeSettings.quality = options.videoQuality;
  writeSettings.threads = settings.kernelThreads;
  if (Status s = backend->checkOutput(*reader, writeSettings); !s) {
    return fail(result, item.item.input, s);
  }
  if (!makeOutputParents(item, result)) return;
  io::AtomicOutput output;
  if (Status s = io::AtomicOutput::create(outputPath, options.force, output); !s) {
    return fail(result, outputPath, s);
  }
  std::unique_ptr<VideoWriter> writer;
  if (Status s = backend->openWriter(*reader, output.tempPath(), writeSettings, writer); !s) {
    return fail(result, outputPath, s);
  }
  result.width = reader->width;
  result.height = reader->height;

  const auto damaged = [&] { return Status::error("the video is damaged: " + reader->damage()); };
  cv::Mat frame;
  cv::Mat out;
  for (;;) {
    if (io::interruptSignal() != 0) {
      // The writer goes first so that its file is closed before the
      // temporary file is removed.
      writer.reset();
      output.discard();
      result.interrupted = true;
      return;
    }
    bool end = false;
    if (Status s = reader->read(frame, end); !s) return fail(result, item.item.input, s);
    if (!reader->damage().empty() && !options.acceptDamaged) {
      return fail(result, item.item.input, damaged());
    }
    if (end) break;
    if (Status s = markOrMask(frame, options.mask, settings, out, result.skinPixels); !s) {
      return fail(result, item.item.input, s);
    }
    if (Status s = writer->write(out); !s) return fail(result, outputPath, s);
    ++result.frames;
    if (progress) progress(result.frames, reader->expectedFrames);
  }
  if (result.frames == 0) {
    return fail(result, item.item.input, Status::error("no frame could be decoded"));
  }
  if (Status s = writer->finish(); !s) return fail(result, outputPath, s);
  writer.reset();
  if (!reader->damage().empty()) {
    result.warnings.push_back(damaged().reason() + "; the " + std::to_string(result.frames) +
                              " frames that decode were written");
  }
  if (Status s = output.commit(); !s) return fail(result, outputPath, s);
}

bool looksLikeVideo(const std::string& path, std::uint64_t maxPixels) {
  if (io::checkPictureFile(path, std::numeric_limits<std::uint64_t>::max()).ok()) return false;
  VideoBackend* backend = nullptr;
  if (!videoBackend(backend).ok()) return false;
  modules::VideoReadSettings settings;
  settings.maxPixels = maxPixels;
  std::unique_ptr<VideoReader> reader;
  return backend->openReader(path, settings, reader).ok();
}

}  // namespace skinmark::batch
