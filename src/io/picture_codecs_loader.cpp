// Loads the picture codec module (see picture_codecs.h) once.
#include <mutex>
#include <string>

#include "io/module_loader.h"
#include "io/picture_codecs.h"

namespace skinmark::io {

Status pictureCodecs(PictureCodecs*& codecs) {
  static std::once_flag once;
  static PictureCodecs* loaded = nullptr;
  static Status failure;
  std::call_once(once, [] {
    void* entry = nullptr;
    failure = detail::loadModuleEntry(SKINMARK_IMGCODECS_MODULE, "skinmarkPictureCodecs",
                                      "support for this picture format is unavailable", entry);
    // A Status is true on success. After a failed load entry is null, so it must not be called.
    if (failure) loaded = reinterpret_cast<PictureCodecs* (*)()>(entry)();
  });
  codecs = loaded;
  // A null pointer beside a successful status means the entry itself returned null, which needs an
  // error of its own.
  if (loaded == nullptr)
    return failure ? Status::error("the picture codec module failed") : failure;
  return {};
}

}  // namespace skinmark::io
