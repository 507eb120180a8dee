// The module's entry point: readers and writers on FFmpeg's libraries.
#include "ffmpeg_reader.h"
#include "ffmpeg_writer.h"
#include "modules/video_backend.h"

namespace skinmark::video {
namespace {

class FfmpegBackend : public modules::VideoBackend {
 public:
  Status openReader(const std::string& path, const modules::VideoReadSettings& settings,
                    std::unique_ptr<modules::VideoReader>& reader) override {
    auto opened = std::make_unique<FfmpegReader>();
    // On failure the caller's reader keeps its old value, and the half-opened object is destroyed
    // here.
    if (Status s = opened->open(path, settings); !s) return s;
    reader = std::move(opened);
    return {};
  }

  Status openWriter(modules::VideoReader& source, const std::string& path,
                    const modules::VideoWriteSettings& settings,
                    std::unique_ptr<modules::VideoWriter>& writer) override {
    // Readers come from this module only.
    auto opened = std::make_unique<FfmpegWriter>(static_cast<FfmpegReader&>(source));
    if (Status s = opened->open(path, settings); !s) return s;
    writer = std::move(opened);
    return {};
  }

  Status checkOutput(modules::VideoReader& source, const modules::VideoWriteSettings& settings,
                     bool& subtitleUnfit) override {
    return otherStreamsFit(static_cast<FfmpegReader&>(source), settings, &subtitleUnfit);
  }

  void setSystemErrorText(std::string (*wording)(int)) override {
    // The qualifier is needed: the bare name would find this member and recurse without end.
    video::setSystemErrorText(wording);
  }
};

}  // namespace
}  // namespace skinmark::video

extern "C" skinmark::modules::VideoBackend* skinmarkVideoBackend() {
  skinmark::video::installLogCallback();
  // Built on the first call and shared by all later ones, so callers must not delete it.
  static skinmark::video::FfmpegBackend backend;
  return &backend;
}
