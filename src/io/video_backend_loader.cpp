// Finds and loads the video module (see video_backend.h).
#include <dlfcn.h>

#include <mutex>
#include <string>

#include "io/system_error.h"
#include "io/video_backend.h"

namespace skinmark::io {
namespace {

// The folder this library was loaded from. The module is installed below it
// (lib/skinmark/), as the build tree lays it out too, so it is found wherever
// the package was installed. Never a path from the environment or the working
// folder, so no one else's library is loaded.
std::string libraryFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&videoBackend), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  const std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

Status videoBackend(VideoBackend*& backend) {
  static std::once_flag once;
  static VideoBackend* loaded = nullptr;
  static std::string failure;
  std::call_once(once, [] {
    const std::string folder = libraryFolder();
    if (folder.empty()) {
      failure = "video support unavailable: the library's folder is unknown";
      return;
    }
    const std::string path = folder + "/" SKINMARK_VIDEO_MODULE;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      failure = std::string("video support unavailable: ") + (why != nullptr ? why : path);
      return;
    }
    using Entry = VideoBackend* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, "skinmarkVideoBackend"));
    if (entry == nullptr) {
      failure = "video support unavailable: " + path + " has no entry point";
      return;
    }
    loaded = entry();
    if (loaded != nullptr) {
      loaded->setSystemErrorText(static_cast<std::string (*)(int)>(&systemErrorText));
    }
  });
  backend = loaded;
  if (loaded == nullptr) return Status::error(failure);
  return {};
}

}  // namespace skinmark::io
