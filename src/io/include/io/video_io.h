#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io/marking.h"
#include "io/picture_io.h"
#include "modules/video_backend.h"
#include "modules/video_codec.h"
#include "skinmark/regions.h"
#include "skinmark/rule.h"
#include "skinmark/status.h"

// Whole videos: a clip read, every frame marked (or masked) and the result
// written atomically, on the video module (FFmpeg), which is loaded the
// first time a video is met. Also the table of the codecs outputs are
// written in, with their names and containers.
namespace skinmark::io {

using VideoCodec = modules::VideoCodec;

// One row of the codec table.
struct VideoCodecEntry {
  VideoCodec codec;
  const char* name;       // as options and reports spell it: "ffv1", "mp4v", "avc1"
  const char* container;  // the extension of its outputs, without the dot: "mkv", "mp4"
};

// Every codec, lossless FFV1 (the default, and the codec of masks) first.
const std::vector<VideoCodecEntry>& videoCodecs();
const VideoCodecEntry& videoCodecEntry(VideoCodec codec);

// The codec a video output named `path` is written in, told by its
// extension: the first codec of the table in that container (.mkv FFV1,
// .mp4 MPEG-4 Visual), and FFV1 for .mov, the QuickTime file FFV1 also goes
// in. Other extensions are refused ("a video's output must end in .mkv,
// .mp4 or .mov").
Status videoCodecOfOutput(const std::string& path, VideoCodec& codec);

// Whether an output with `extension` (without its dot) can hold `codec`:
// its table container, and .mov for FFV1.
bool containerHolds(const std::string& extension, VideoCodec codec);

// True when `path`, a file whose name does not tell, holds a video rather
// than a picture: it is no picture whose header is understood, and the
// video module opens it. Frames over `maxPixels` are not decoded to tell.
bool isVideoFile(const std::string& path, std::uint64_t maxPixels);

struct VideoJobSettings {
  VideoCodec codec = VideoCodec::kFfv1;  // masks are FFV1 whatever this says
  bool mask = false;
  int quality = 18;  // H.264's constant rate factor: 0 lossless .. 51 worst
  // Each frame is held to it, as a picture is.
  std::uint64_t maxPixels = kDefaultMaxPixels;
  // A damaged clip (one that ends before the length its container declares,
  // or has data that does not decode) is an error unless this is set; then
  // the frames that decode are written, with a warning.
  bool acceptDamaged = false;
  bool replaceExisting = false;  // an existing output is replaced, not refused
  bool noSubtitles = false;      // the clip's subtitle streams are left out
  // The folder the output is kept below: no link below it is followed
  // (AtomicOutput::create); empty: the output's own folder, followed.
  std::string outputRoot;
  int threads = 0;  // decoder, kernel and encoder threads; 0: each one's default
  Rule rule;        // every frame is judged by it
  // The output's name was asked for and is kept as it is: a rotated clip's
  // .mkv is refused (Matroska cannot carry the rotation) rather than
  // written as a .mov.
  bool exactOutput = false;
  // When set, each frame's skin regions (found with regionOptions on the
  // frame's mask) go to the sidecar regionsPathOf(output), one line a
  // frame, as this makes them from the frame's index (from 0), its
  // timestamp in seconds and its regions. The sidecar is written and
  // committed with the output, and never left behind without it.
  std::function<std::string(std::uint64_t frame, double time, const SkinRegions& regions)>
      regionsLine;
  RegionOptions regionOptions;
  // A mode other than kNone: each frame is covered (coverRegions, with
  // regionOptions' minimum area) instead of marked; the regions written
  // to the sidecar are then those it found.
  CoverSettings cover;
};

// The regions sidecar of the video output `output`: OUTPUT.regions.jsonl.
std::string regionsPathOf(const std::string& output);

// Told about a video job as it goes, on the thread that runs it.
class VideoObserver {
 public:
  virtual ~VideoObserver() = default;
  // Asked for each path the output may take before anything is made there:
  // the one asked for (before the clip is opened), then the .mov of a
  // rotated clip. False ends the job at once with nothing made and no error
  // of its own: the refusal (or the skip) is the observer's to record.
  virtual bool acceptsOutput(const std::string& path) = 0;
  // After each frame written: the frames done and the frames the container
  // declares (0 when it does not say).
  virtual void framesDone(std::uint64_t done, std::uint64_t expected) = 0;
};

struct VideoJobResult {
  std::string output;  // where the output went: the one asked for, or a .mov
  int width = 0;       // set once the output is started
  int height = 0;
  std::uint64_t frames = 0;
  std::uint64_t skinPixels = 0;       // over every frame written
  std::vector<std::string> warnings;  // accepted damage
  bool outputRefused = false;         // the observer refused the output
  bool interrupted = false;           // stopped by a signal; nothing was left behind
  bool subtitleUnfit = false;         // the error: a subtitle stream the output cannot hold
  std::string errorPath;  // the file the error is about: the input, the output or a folder
  Status error;
  std::string regionsFile;  // the regions sidecar, once committed; else empty
};

// Marks (or, with settings.mask, masks) every frame of the clip `input`
// into `output`, whose extension must be one that holds the codec
// (containerHolds: .mkv or .mov for FFV1 and every mask, .mp4 for MPEG-4
// Visual and H.264). Frames keep their timestamps, and the clip's other
// streams and metadata are copied (not for masks). A rotated clip's .mkv
// output goes to a .mov of the same name instead, since Matroska cannot
// carry the rotation (refused instead with settings.exactOutput). The
// output's missing folders are made once the clip has been opened and
// checked. Every write is checked; the output is written to a temporary
// file beside it and renamed into place once complete, and on any failure,
// or on an interrupt (polled between frames, see interrupt.h), nothing is
// left behind. `observer` may be null.
void markVideo(const std::string& input, const std::string& output,
               const VideoJobSettings& settings, VideoObserver* observer, VideoJobResult& result);

// What a clip's container declares: its frame size and its number of
// frames (0 when it does not say).
struct VideoFacts {
  int width = 0;
  int height = 0;
  std::uint64_t expectedFrames = 0;
  // Set by readVideoFrame when the clip, read whole, ends before the frame.
  bool endsBefore = false;
};

// A clip's frames one at a time, for callers that show frames rather than
// write a clip (skinmark serve). The clip is opened and checked as
// markVideo opens it, with its words (the file's conditions, the pixel
// limit). Damage met on the way to a frame fails it ("the video is
// damaged: ..."), as markVideo without acceptDamaged does; so does a clip
// that ends before it. Not for use from two threads at once.
class VideoFrames {
 public:
  VideoFrames();
  ~VideoFrames();
  VideoFrames(const VideoFrames&) = delete;
  VideoFrames& operator=(const VideoFrames&) = delete;

  // Opens `input` with `threads` decoder threads (0: FFmpeg's choice).
  Status open(const std::string& input, std::uint64_t maxPixels, int threads);
  // Set once the clip is open; endsBefore by the last read.
  const VideoFacts& facts() const { return facts_; }
  // Frame `index` (from 0) as CV_8UC3: read on from the last frame read
  // when it lies ahead, from the clip's start again otherwise, so moving
  // forward through a clip decodes each frame once.
  Status read(std::uint64_t index, cv::Mat& frame);

 private:
  Status reopen();

  std::string input_;
  std::uint64_t maxPixels_ = 0;
  int threads_ = 0;
  std::unique_ptr<modules::VideoReader> reader_;
  std::uint64_t next_ = 0;  // the index of the frame the reader gives next
  VideoFacts facts_;
};

// Frame `index` of the clip `input`, read from its start: VideoFrames,
// opened for one frame.
Status readVideoFrame(const std::string& input, std::uint64_t index, std::uint64_t maxPixels,
                      int threads, VideoFacts& facts, cv::Mat& frame);

}  // namespace skinmark::io
