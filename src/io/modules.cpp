/*
 * Gives callers the video and picture codec modules, each loaded at the first request and shared
 * by later ones. Each function owns a static LoadedModule, whose get runs the load, the entry call
 * and the preparation under one once_flag, then hands out the stored pointer and outcome.
 */
#include "modules.h"

#include <mutex>
#include <string>

#include "io/system_error.h"
#include "module_loader.h"

namespace skinmark::io {
namespace {

// One module's entry point, called once; `ready` prepares what it gave
// before any caller sees it.
template <typename Module>
struct LoadedModule {
  std::once_flag once;
  Module* module = nullptr;
  // Kept for failures too: call_once does not run again after a normal return, so later calls get
  // this same error without another attempt.
  Status outcome;

  template <typename Ready>
  Status get(const char* file, const char* entry, const char* unavailable, Module*& out,
             Ready ready) {
    std::call_once(once, [&] {
      void* address = nullptr;
      outcome = detail::loadModuleEntry(file, entry, unavailable, address);
      if (!outcome) return;
      module = reinterpret_cast<Module* (*)()>(address)();
      if (module == nullptr) {
        outcome = Status::error(std::string(unavailable) + ": the module gave nothing");
        return;
      }
      ready(*module);
    });
    // Needs no lock: the call_once has completed for any thread that gets here, and nothing writes
    // these fields afterwards.
    out = module;
    return outcome;
  }
};

}  // namespace

Status videoBackend(modules::VideoBackend*& backend) {
  static LoadedModule<modules::VideoBackend> video;
  return video.get(SKINMARK_VIDEO_MODULE, modules::kVideoBackendEntry, "video support unavailable",
                   backend, [](modules::VideoBackend& loaded) {
                     // The module words system errors as the rest of the program does.
                     loaded.setSystemErrorText(static_cast<std::string (*)(int)>(&systemErrorText));
                   });
}

Status pictureCodecs(modules::PictureCodecs*& codecs) {
  static LoadedModule<modules::PictureCodecs> imgcodecs;
  return imgcodecs.get(SKINMARK_IMGCODECS_MODULE, modules::kPictureCodecsEntry,
                       "support for this picture format is unavailable", codecs,
                       [](modules::PictureCodecs&) {});
}

}  // namespace skinmark::io
