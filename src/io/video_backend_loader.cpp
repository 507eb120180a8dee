// Loads the video module (see video_backend.h) once.
#include <mutex>
#include <string>

#include "io/module_loader.h"
#include "io/system_error.h"
#include "io/video_backend.h"

namespace skinmark::io {

Status videoBackend(VideoBackend*& backend) {
  static std::once_flag once;
  static VideoBackend* loaded = nullptr;
  static Status failure;
  std::call_once(once, [] {
    void* entry = nullptr;
    failure = detail::loadModuleEntry(SKINMARK_VIDEO_MODULE, "skinmarkVideoBackend",
                                      "video support unavailable", entry);
    if (!failure) return;
    loaded = reinterpret_cast<VideoBackend* (*)()>(entry)();
    // The module words system errors as the rest of the program does.
    if (loaded != nullptr) {
      loaded->setSystemErrorText(static_cast<std::string (*)(int)>(&systemErrorText));
    }
  });
  backend = loaded;
  if (loaded == nullptr) return failure ? Status::error("the video module failed") : failure;
  return {};
}

}  // namespace skinmark::io
