/*
 * Finds the folder of this library with dladdr, opens a module relative to it and looks up one C
 * symbol there, turning each failed step into an error text.
 */
#include "module_loader.h"

#include <dlfcn.h>

namespace skinmark::io::detail {
namespace {

// The folder of the shared object this function is in.
std::string libraryFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&loadModuleEntry), &info) == 0 ||
      info.dli_fname == nullptr) {
    return {};
  }
  const std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

Status loadModuleEntry(const char* module, const char* entry, const std::string& unavailable,
                       void*& address) {
  address = nullptr;
  const std::string folder = libraryFolder();
  if (folder.empty()) return Status::error(unavailable + ": the library's folder is unknown");
  const std::string path = folder + "/" + module;
  // The path holds a slash, so dlopen does not use its search path. RTLD_NOW makes an unresolved
  // function fail here rather than at a later call.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return Status::error(unavailable + ": " + (why != nullptr ? why : path));
  }
  // The handle has to stay open, as the address points into the module.
  address = ::dlsym(handle, entry);
  if (address == nullptr) return Status::error(unavailable + ": " + path + " has no entry point");
  return {};
}

}  // namespace skinmark::io::detail
