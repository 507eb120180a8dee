#include "batch/result.h"

#include <nlohmann/json.hpp>

namespace skinmark::batch {

std::string jsonLine(const ItemResult& result) {
  nlohmann::ordered_json object;
  object["input"] = result.input;
  if (result.output.empty()) {
    object["output"] = nullptr;
  } else {
    object["output"] = result.output;
  }
  if (!result.error.ok()) {
    object["error"] = result.error.reason();
  } else if (result.skipped) {
    object["skipped"] = true;
  } else {
    object["width"] = result.width;
    object["height"] = result.height;
    const double frames = result.kind == MediaKind::kVideo ? static_cast<double>(result.frames) : 1;
    if (result.kind == MediaKind::kVideo) object["frames"] = result.frames;
    object["skin_pixels"] = result.skinPixels;
    const double pixels = static_cast<double>(result.width) * result.height * frames;
    object["skin_ratio"] = pixels > 0 ? static_cast<double>(result.skinPixels) / pixels : 0.0;
    if (!result.warnings.empty()) object["warnings"] = result.warnings;
  }
  if (!result.warnings.empty()) object["warnings"] = result.warnings;
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace skinmark::batch
