// Finds and loads the picture codec module (see picture_codecs.h).
#include <dlfcn.h>

#include <mutex>
#include <string>

#include "io/picture_codecs.h"

namespace skinmark::io {
namespace {

// The folder this library was loaded from; the module is installed below
// it (lib/skinmark/), as in the build tree. Never a path from the
// environment or the working folder, so no one else's library is loaded.
std::string libraryFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&pictureCodecs), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  const std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

Status pictureCodecs(PictureCodecs*& codecs) {
  static std::once_flag once;
  static PictureCodecs* loaded = nullptr;
  static std::string failure;
  std::call_once(once, [] {
    const std::string folder = libraryFolder();
    if (folder.empty()) {
      failure = "support for this picture format is unavailable: the library's folder is unknown";
      return;
    }
    const std::string path = folder + "/" SKINMARK_IMGCODECS_MODULE;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      failure = std::string("support for this picture format is unavailable: ") +
                (why != nullptr ? why : path);
      return;
    }
    using Entry = PictureCodecs* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, "skinmarkPictureCodecs"));
    if (entry == nullptr) {
      failure = "support for this picture format is unavailable: " + path + " has no entry point";
      return;
    }
    loaded = entry();
  });
  codecs = loaded;
  if (loaded == nullptr) return Status::error(failure);
  return {};
}

}  // namespace skinmark::io
