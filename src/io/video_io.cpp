#include "io/video_io.h"

#include <filesystem>
#include <limits>
#include <memory>
#include <opencv2/core/mat.hpp>

#include "io/atomic_output.h"
#include "io/input_file.h"
#include "io/interrupt.h"
#include "io/marking.h"
#include "modules.h"
#include "pixel_limit.h"

namespace skinmark::io {
namespace {

namespace fs = std::filesystem;
using modules::VideoBackend;
using modules::VideoReader;
using modules::VideoWriter;

// Matroska cannot carry a rotation in this FFmpeg: a rotated clip's .mkv
// output goes to QuickTime, which FFV1 may live in too.
const char kMatroska[] = "mkv";
const char kRotatedMatroska[] = "mov";

// The extension of `path` without its dot; empty when it has none.
std::string extensionOf(const std::string& path) {
  // "a/clip.mkv" gives "mkv". Case is kept, and callers compare the result exactly with the
  // table's lower-case names.
  const std::string extension = fs::path(path).extension().string();
  return extension.empty() ? extension : extension.substr(1);
}

bool sameFile(const std::string& a, const std::string& b) {
  // The error_code overload does not throw; a path that cannot be examined, such as an output not
  // made yet, counts as a different file.
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

// The extensions of the outputs that hold `codec`, as advice words them:
// ".mkv or .mov".
std::string containersOf(VideoCodec codec) {
  const std::string container = std::string(".") + videoCodecEntry(codec).container;
  return codec == VideoCodec::kFfv1 ? container + " or ." + kRotatedMatroska : container;
}

// Whether `output`'s container holds the codec the job writes in.
Status checkContainer(const std::string& output, const VideoJobSettings& settings) {
  const VideoCodec codec = settings.mask ? VideoCodec::kFfv1 : settings.codec;
  const std::string extension = extensionOf(output);
  if (containerHolds(extension, codec)) return {};
  return Status::error("." + extension + " files cannot hold " +
                       (settings.mask ? "masks, which are " : "") + videoCodecEntry(codec).name +
                       " video; use " + containersOf(codec));
}

// Sets only the two error fields; the output name, size and frame count gathered so far stay in
// the result.
void fail(VideoJobResult& result, const std::string& path, Status status) {
  result.errorPath = path;
  result.error = std::move(status);
}

}  // namespace

const std::vector<VideoCodecEntry>& videoCodecs() {
  // The order matters: the first entry with a container is the one its extension selects, so "mp4"
  // means mp4v, and the first entry of all is the fallback of videoCodecEntry.
  static const std::vector<VideoCodecEntry> table = {
      {VideoCodec::kFfv1, "ffv1", "mkv"},
      {VideoCodec::kMp4v, "mp4v", "mp4"},
      {VideoCodec::kAvc1, "avc1", "mp4"},
  };
  return table;
}

const VideoCodecEntry& videoCodecEntry(VideoCodec codec) {
  for (const VideoCodecEntry& entry : videoCodecs()) {
    if (entry.codec == codec) return entry;
  }
  return videoCodecs().front();
}

bool containerHolds(const std::string& extension, VideoCodec codec) {
  return extension == videoCodecEntry(codec).container ||
         (codec == VideoCodec::kFfv1 && extension == kRotatedMatroska);
}

std::string regionsPathOf(const std::string& output) { return output + ".regions.jsonl"; }

Status videoCodecOfOutput(const std::string& path, VideoCodec& codec) {
  const std::string extension = extensionOf(path);
  if (extension == kRotatedMatroska) {
    codec = VideoCodec::kFfv1;
    return {};
  }
  std::string containers;
  for (const VideoCodecEntry& entry : videoCodecs()) {
    if (extension == entry.container) {
      codec = entry.codec;
      return {};
    }
    const std::string named = std::string(".") + entry.container;
    if (containers.find(named) != std::string::npos) continue;
    containers += (containers.empty() ? "" : ", ") + named;
  }
  return Status::error("a video's output must end in " + containers + " or ." + kRotatedMatroska);
}

bool isVideoFile(const std::string& path, std::uint64_t maxPixels) {
  // Pictures are ruled out first, with the pixel limit lifted so that a large picture is not
  // turned down for its size and then tried as a video.
  if (checkPictureFile(path, std::numeric_limits<std::uint64_t>::max()).ok()) return false;
  VideoBackend* backend = nullptr;
  if (!videoBackend(backend).ok()) return false;
  modules::VideoReadSettings settings;
  settings.maxPixels = maxPixels;
  std::unique_ptr<VideoReader> reader;
  // A clip whose header declares frames over the limit still opens, so it counts as a video here
  // and markVideo refuses it by size.
  return backend->openReader(path, settings, reader).ok();
}

void markVideo(const std::string& input, const std::string& output,
               const VideoJobSettings& settings, VideoObserver* observer, VideoJobResult& result) {
  result = VideoJobResult();
  result.output = output;
  const auto accepted = [&](const std::string& path) {
    result.outputRefused = observer != nullptr && !observer->acceptsOutput(path);
    return !result.outputRefused;
  };
  // Conditions of the file itself are worded as for pictures.
  if (Status s = checkInputFile(input); !s) return fail(result, input, s);
  VideoBackend* backend = nullptr;
  if (Status s = videoBackend(backend); !s) return fail(result, input, s);
  if (!accepted(output)) return;
  if (Status s = checkContainer(output, settings); !s) return fail(result, output, s);
  modules::VideoReadSettings readSettings;
  readSettings.threads = settings.threads;
  readSettings.maxPixels = settings.maxPixels;
  readSettings.keepOtherStreams = !settings.mask;
  std::unique_ptr<VideoReader> reader;
  if (Status s = backend->openReader(input, readSettings, reader); !s) {
    return fail(result, input, s);
  }
  if (detail::overPixelLimit(static_cast<std::uint64_t>(reader->width),
                             static_cast<std::uint64_t>(reader->height), settings.maxPixels)) {
    return fail(result, input,
                detail::overPixelLimitError(
                    detail::LimitedMedium::kVideoFrame, static_cast<std::uint64_t>(reader->width),
                    static_cast<std::uint64_t>(reader->height), settings.maxPixels));
  }
  if (reader->rotated && extensionOf(output) == kMatroska) {
    if (settings.exactOutput) {
      return fail(result, output,
                  Status::error("the clip is rotated, and .mkv files cannot hold its rotation "
                                "(the display matrix) in this FFmpeg; use ." +
                                std::string(kRotatedMatroska)));
    }
    result.output = fs::path(output).replace_extension(kRotatedMatroska).string();
    if (sameFile(result.output, input)) {
      return fail(result, result.output, outputIsInput(input));
    }
    if (!accepted(result.output)) return;
  }
  const std::string& outputPath = result.output;
  const bool withRegions = static_cast<bool>(settings.regionsLine);
  const std::string regionsPath = withRegions ? regionsPathOf(outputPath) : std::string();
  if (withRegions && !accepted(regionsPath)) return;
  modules::VideoWriteSettings writeSettings;
  writeSettings.codec = settings.mask ? VideoCodec::kFfv1 : settings.codec;
  writeSettings.container = extensionOf(outputPath);
  writeSettings.mask = settings.mask;
  writeSettings.noSubtitles = settings.noSubtitles;
  writeSettings.quality = settings.quality;
  writeSettings.threads = settings.threads;
  if (Status s = backend->checkOutput(*reader, writeSettings, result.subtitleUnfit); !s) {
    return fail(result, input, s);
  }
  std::string folder;
  if (Status s = makeParentFolders(settings.outputRoot, outputPath, folder); !s) {
    return fail(result, folder, s);
  }
  AtomicOutput file;
  if (Status s =
          AtomicOutput::create(outputPath, settings.replaceExisting, file, settings.outputRoot);
      !s) {
    return fail(result, outputPath, s);
  }
  AtomicOutput regionsFile;
  if (withRegions) {
    if (Status s = AtomicOutput::create(regionsPath, settings.replaceExisting, regionsFile,
                                        settings.outputRoot);
        !s) {
      return fail(result, regionsPath, s);
    }
  }
  // Declared after `file`, so that it is closed before the temporary file
  // is removed on every way out.
  std::unique_ptr<VideoWriter> writer;
  if (Status s = backend->openWriter(*reader, file.openablePath(), writeSettings, writer); !s) {
    return fail(result, outputPath, s);
  }
  result.width = reader->width;
  result.height = reader->height;

  const auto damaged = [&] { return Status::error("the video is damaged: " + reader->damage()); };
  cv::Mat frame;
  cv::Mat out;
  FrameRegions regions;
  regions.options = settings.regionOptions;
  std::vector<cv::Rect> covered;
  for (;;) {
    if (interruptSignal() != 0) {
      writer.reset();
      file.discard();
      regionsFile.discard();
      result.interrupted = true;
      return;
    }
    bool end = false;
    if (Status s = reader->read(frame, end); !s) return fail(result, input, s);
    if (!reader->damage().empty() && !settings.acceptDamaged) {
      return fail(result, input, damaged());
    }
    if (end) break;
    if (settings.cover.mode != CoverMode::kNone) {
      if (Status s = coverRegions(frame, settings.cover, settings.threads, result.skinPixels,
                                  regions, covered, settings.rule);
          !s) {
        return fail(result, input, s);
      }
      out = frame;
    } else if (Status s = markOrMask(frame, settings.mask, settings.threads, out, result.skinPixels,
                                     settings.rule, withRegions ? &regions : nullptr);
               !s) {
      return fail(result, input, s);
    }
    if (Status s = writer->write(out); !s) return fail(result, outputPath, s);
    if (withRegions) {
      const std::string line =
          settings.regionsLine(result.frames, reader->frameTime, regions.found) + "\n";
      if (Status s = regionsFile.write(line.data(), line.size()); !s) {
        return fail(result, regionsPath, s);
      }
    }
    ++result.frames;
    if (observer != nullptr) observer->framesDone(result.frames, reader->expectedFrames);
  }
  if (result.frames == 0) return fail(result, input, Status::error("no frame could be decoded"));
  if (Status s = writer->finish(); !s) return fail(result, outputPath, s);
  writer.reset();
  if (!reader->damage().empty()) {
    result.warnings.push_back(damaged().reason() + "; the " + std::to_string(result.frames) +
                              " frames that decode were written");
  }
  // The sidecar goes first: should the output's own rename fail, the
  // sidecar is taken away again, so that none is left without its video.
  if (withRegions) {
    if (Status s = regionsFile.commit(); !s) return fail(result, regionsPath, s);
  }
  if (Status s = file.commit(); !s) {
    if (withRegions) {
      std::error_code ignored;
      fs::remove(regionsPath, ignored);
    }
    return fail(result, outputPath, s);
  }
  if (withRegions) result.regionsFile = regionsPath;
}

VideoFrames::VideoFrames() = default;
VideoFrames::~VideoFrames() = default;

Status VideoFrames::open(const std::string& input, std::uint64_t maxPixels, int threads) {
  input_ = input;
  maxPixels_ = maxPixels;
  threads_ = threads;
  return reopen();
}

Status VideoFrames::reopen() {
  reader_.reset();
  next_ = 0;
  facts_ = VideoFacts();
  if (Status s = checkInputFile(input_); !s) return s;
  VideoBackend* backend = nullptr;
  if (Status s = videoBackend(backend); !s) return s;
  modules::VideoReadSettings readSettings;
  readSettings.threads = threads_;
  readSettings.maxPixels = maxPixels_;
  std::unique_ptr<VideoReader> reader;
  if (Status s = backend->openReader(input_, readSettings, reader); !s) return s;
  if (detail::overPixelLimit(static_cast<std::uint64_t>(reader->width),
                             static_cast<std::uint64_t>(reader->height), maxPixels_)) {
    return detail::overPixelLimitError(detail::LimitedMedium::kVideoFrame,
                                       static_cast<std::uint64_t>(reader->width),
                                       static_cast<std::uint64_t>(reader->height), maxPixels_);
  }
  facts_.width = reader->width;
  facts_.height = reader->height;
  facts_.expectedFrames = reader->expectedFrames;
  reader_ = std::move(reader);
  return {};
}

Status VideoFrames::read(std::uint64_t index, cv::Mat& frame) {
  frame.release();
  facts_.endsBefore = false;
  if (reader_ == nullptr || index < next_) {
    if (Status s = reopen(); !s) return s;
  }
  // A reader that failed is not read on: the next call opens the clip again.
  const auto failed = [this](Status s) {
    reader_.reset();
    return s;
  };
  cv::Mat next;
  for (;; ++next_) {
    bool end = false;
    if (Status s = reader_->read(next, end); !s) return failed(s);
    if (!reader_->damage().empty()) {
      return failed(Status::error("the video is damaged: " + reader_->damage()));
    }
    if (end) {
      if (next_ == 0) return failed(Status::error("no frame could be decoded"));
      facts_.endsBefore = true;
      const std::uint64_t frames = next_;
      return failed(Status::error("frame " + std::to_string(index) +
                                  " is past the end of the video, which has " +
                                  std::to_string(frames) + " frames"));
    }
    if (next_ == index) {
      ++next_;
      // The reader may reuse its frame's memory for the next one.
      frame = next.clone();
      return {};
    }
  }
}

Status readVideoFrame(const std::string& input, std::uint64_t index, std::uint64_t maxPixels,
                      int threads, VideoFacts& facts, cv::Mat& frame) {
  VideoFrames frames;
  Status s = frames.open(input, maxPixels, threads);
  if (s) s = frames.read(index, frame);
  facts = frames.facts();
  return s;
}

}  // namespace skinmark::io
