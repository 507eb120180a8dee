#include "batch/result.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "batch/rule_file.h"

namespace skinmark::batch {
namespace {

using Json = nlohmann::ordered_json;

// Decides whether "error_path" can be left out. fromJson fills a missing one with
// reportedInput(input), so a path given as the raw input, or left empty, comes back in that form.
bool aboutTheInput(const ItemResult& result) {
  return result.errorPath.empty() || result.errorPath == result.input ||
         result.errorPath == reportedInput(result.input);
}

Status notAResult(const std::string& what) { return Status::error("not a result object: " + what); }

// The member `key` of `object` into `value` when present; false (with
// `error` set) when present with the wrong type.
bool readString(const Json& object, const char* key, std::string& value, Status& error) {
  const auto found = object.find(key);
  if (found == object.end()) return true;
  if (!found->is_string()) {
    error = notAResult(std::string("\"") + key + "\" is not a string");
    return false;
  }
  value = found->get_ref<const std::string&>();
  return true;
}

// Accepts whole numbers from 0 to the largest `Number`; anything else leaves `value` alone. With a
// 32-bit int, 2147483647 passes, while 2147483648, -1 and 12.0 are refused.
template <typename Number>
bool readCount(const Json& object, const char* key, Number& value, Status& error) {
  const auto found = object.find(key);
  if (found == object.end()) return true;
  const auto largest = static_cast<std::uint64_t>(std::numeric_limits<Number>::max());
  bool fits = false;
  // Must be tested first: is_number_integer is also true for unsigned values, and the largest of
  // those do not fit the signed type read there.
  if (found->is_number_unsigned()) {
    fits = found->get<std::uint64_t>() <= largest;
  } else if (found->is_number_integer()) {
    const std::int64_t signedValue = found->get<std::int64_t>();
    fits = signedValue >= 0 && static_cast<std::uint64_t>(signedValue) <= largest;
  }
  if (!fits) {
    error = notAResult(std::string("\"") + key + "\" is not a count");
    return false;
  }
  value = found->get<Number>();
  return true;
}

bool readRegions(const Json& object, std::vector<SkinRegion>& regions, Status& error) {
  const auto found = object.find("regions");
  if (found == object.end()) return true;
  if (!found->is_array()) {
    error = notAResult("\"regions\" is not a list");
    return false;
  }
  for (const Json& item : *found) {
    SkinRegion region;
    if (!item.is_object() || !item.contains("area") || !readCount(item, "x", region.x, error) ||
        !readCount(item, "y", region.y, error) || !readCount(item, "width", region.width, error) ||
        !readCount(item, "height", region.height, error) ||
        !readCount(item, "area", region.area, error) || !item.contains("cx") ||
        !item["cx"].is_number() || !item.contains("cy") || !item["cy"].is_number()) {
      if (error.ok()) error = notAResult("a region is not an object of its figures");
      return false;
    }
    region.cx = item["cx"].get<double>();
    region.cy = item["cy"].get<double>();
    regions.push_back(region);
  }
  return true;
}

bool readCovered(const Json& object, std::vector<cv::Rect>& boxes, Status& error) {
  const auto found = object.find("covered");
  if (found == object.end()) return true;
  if (!found->is_array()) {
    error = notAResult("\"covered\" is not a list");
    return false;
  }
  for (const Json& item : *found) {
    cv::Rect box;
    if (!item.is_object() || !item.contains("height") || !readCount(item, "x", box.x, error) ||
        !readCount(item, "y", box.y, error) || !readCount(item, "width", box.width, error) ||
        !readCount(item, "height", box.height, error)) {
      if (error.ok()) error = notAResult("a covered box is not an object of its figures");
      return false;
    }
    boxes.push_back(box);
  }
  return true;
}

}  // namespace

Json regionsJson(const std::vector<SkinRegion>& regions) {
  Json list = Json::array();
  for (const SkinRegion& region : regions) {
    Json object;
    object["x"] = region.x;
    object["y"] = region.y;
    object["width"] = region.width;
    object["height"] = region.height;
    object["area"] = region.area;
    object["cx"] = region.cx;
    object["cy"] = region.cy;
    list.push_back(std::move(object));
  }
  return list;
}

std::string regionsLine(std::uint64_t frame, double time, const SkinRegions& regions) {
  Json object;
  object["frame"] = frame;
  object["time"] = time;
  object["regions"] = regionsJson(regions.regions);
  object["region_count"] = regions.regionCount;
  return object.dump();
}

std::string reportedInput(const std::string& input) {
  return input == kStdinArgument ? kStdinName : input;
}

double skinRatio(std::uint64_t skinPixels, double pixels) {
  return pixels > 0 ? static_cast<double>(skinPixels) / pixels : 0.0;
}

Json toJson(const ItemResult& result, Surface surface) {
  Json object;
  object["input"] = result.input;
  if (result.output.empty()) {
    object["output"] = nullptr;
  } else {
    object["output"] = result.output;
  }
  if (result.interrupted) {
    object["error"] = kNotDoneText;
  } else if (!result.error.ok()) {
    object["error"] = withHint(result.error.reason(), result.hint, surface);
    if (!aboutTheInput(result)) object["error_path"] = result.errorPath;
  } else if (result.skipped) {
    object["skipped"] = true;
  } else {
    object["width"] = result.width;
    object["height"] = result.height;
    const double frames = result.kind == MediaKind::kVideo ? static_cast<double>(result.frames) : 1;
    if (result.kind == MediaKind::kVideo) object["frames"] = result.frames;
    object["skin_pixels"] = result.skinPixels;
    const double pixels = static_cast<double>(result.width) * result.height * frames;
    object["skin_ratio"] = skinRatio(result.skinPixels, pixels);
    object["rule"] = ruleJson(result.rule);
    if (result.hasRegions && result.kind == MediaKind::kVideo) {
      object["regions_file"] = result.regionsFile;
    } else if (result.hasRegions) {
      object["regions"] = regionsJson(result.regions);
      object["region_count"] = result.regionCount;
    }
    if (!result.cover.empty()) {
      object["cover"] = result.cover;
      if (result.kind != MediaKind::kVideo) {
        Json boxes = Json::array();
        for (const cv::Rect& box : result.covered) {
          boxes.push_back(
              {{"x", box.x}, {"y", box.y}, {"width", box.width}, {"height", box.height}});
        }
        object["covered"] = std::move(boxes);
      }
    }
  }
  if (!result.warnings.empty()) object["warnings"] = result.warnings;
  return object;
}

Status fromJson(const Json& object, ItemResult& result) {
  if (!object.is_object()) return notAResult("not an object");
  ItemResult read;
  Status error;
  if (!object.contains("input")) return notAResult("no \"input\"");
  if (!readString(object, "input", read.input, error)) return error;
  if (const auto output = object.find("output"); output != object.end() && !output->is_null()) {
    if (!readString(object, "output", read.output, error)) return error;
  }
  if (object.contains("error")) {
    std::string reason;
    if (!readString(object, "error", reason, error)) return error;
    read.error = Status::error(reason);
    read.interrupted = reason == kNotDoneText;
    read.errorPath = reportedInput(read.input);
    if (!readString(object, "error_path", read.errorPath, error)) return error;
  } else if (const auto skipped = object.find("skipped"); skipped != object.end()) {
    if (!skipped->is_boolean()) return notAResult("\"skipped\" is not true or false");
    read.skipped = skipped->get<bool>();
  } else {
    read.kind = object.contains("frames") ? MediaKind::kVideo : MediaKind::kPicture;
    if (!readCount(object, "width", read.width, error) ||
        !readCount(object, "height", read.height, error) ||
        !readCount(object, "frames", read.frames, error) ||
        !readCount(object, "skin_pixels", read.skinPixels, error) ||
        !readCount(object, "region_count", read.regionCount, error) ||
        !readString(object, "regions_file", read.regionsFile, error) ||
        !readRegions(object, read.regions, error) ||
        !readString(object, "cover", read.cover, error) ||
        !readCovered(object, read.covered, error)) {
      return error;
    }
    read.hasRegions = object.contains("regions_file") || object.contains("region_count");
    if (const auto rule = object.find("rule"); rule != object.end()) {
      if (Status s = ruleFromJson(*rule, read.rule); !s)
        return notAResult("\"rule\": " + s.reason());
    }
  }
  if (const auto warnings = object.find("warnings"); warnings != object.end()) {
    if (!warnings->is_array()) return notAResult("\"warnings\" is not a list");
    for (const Json& warning : *warnings) {
      if (!warning.is_string()) return notAResult("a warning is not a string");
      read.warnings.push_back(warning.get<std::string>());
    }
  }
  result = std::move(read);
  return {};
}

// The indent of -1 keeps everything on one line. File names may hold bytes that are not valid
// UTF-8, on which dump would throw by default; the replace handler substitutes them instead.
std::string jsonLine(const ItemResult& result, Surface surface) {
  return toJson(result, surface).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace skinmark::batch
