// The module's entry point: readers and writers on FFmpeg's libraries.
#include "io/video_backend.h"
#include "video/ffmpeg_reader.h"
#include "video/ffmpeg_writer.h"

namespace skinmark::video {
namespace {

// Makes readers and writers and hands them out behind the io interfaces. It has no fields, so what
// belongs to a clip lives in the reader or writer.
class FfmpegBackend : public io::VideoBackend {
 public:
  Status openReader(const std::string& path, const io::VideoReadSettings& settings,
                    std::unique_ptr<io::VideoReader>& reader) override {
    auto opened = std::make_unique<FfmpegReader>();
    // On failure the half-opened reader is destroyed here and the caller's pointer stays as it
    // was.
    if (Status s = opened->open(path, settings); !s) return s;
    reader = std::move(opened);
    return {};
  }

  Status openWriter(io::VideoReader& source, const std::string& path,
                    const io::VideoWriteSettings& settings,
                    std::unique_ptr<io::VideoWriter>& writer) override {
    // Readers come from this module only.
    auto opened = std::make_unique<FfmpegWriter>(static_cast<FfmpegReader&>(source));
    // The writer holds a reference to the source, so the reader must outlive it.
    if (Status s = opened->open(path, settings); !s) return s;
    writer = std::move(opened);
    return {};
  }

  Status checkOutput(io::VideoReader& source, const io::VideoWriteSettings& settings) override {
    return otherStreamsFit(static_cast<FfmpegReader&>(source), settings);
  }

  void setSystemErrorText(std::string (*wording)(int)) override {
    // The qualifier is needed: inside this member the plain name would find the member itself and
    // recurse without end.
    video::setSystemErrorText(wording);
  }
};

}  // namespace
}  // namespace skinmark::video

extern "C" skinmark::io::VideoBackend* skinmarkVideoBackend() {
  skinmark::video::installLogCallback();
  // Built on the first call and shared by later ones; the caller gets a plain pointer and must not
  // delete it.
  static skinmark::video::FfmpegBackend backend;
  return &backend;
}
