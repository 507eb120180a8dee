#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <string>

#include "cli/video_backend.h"

namespace skinmark::cli {
namespace {

// The folder of the running program: the module is installed beside it, as
// the build leaves it. Never a path from the environment or the working
// folder, so no one else's library is loaded.
std::string programFolder() {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  std::string path(buffer, static_cast<std::size_t>(length));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

Status videoBackend(VideoBackend*& backend) {
  static std::once_flag once;
  static VideoBackend* loaded = nullptr;
  static std::string failure;
  std::call_once(once, [] {
    const std::string folder = programFolder();
    if (folder.empty()) {
      failure = "video support unavailable: the program's folder is unknown";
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
  });
  backend = loaded;
  if (loaded == nullptr) return Status::error(failure);
  return {};
}

}  // namespace skinmark::cli
