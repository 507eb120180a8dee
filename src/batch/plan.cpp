#include "batch/plan.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <iterator>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <utility>

#include "batch/options.h"
#include "batch/system.h"
#include "io/atomic_output.h"
#include "io/formats.h"
#include "io/input_file.h"
#include "io/picture_io.h"
#include "io/system_error.h"
#include "io/video_io.h"

namespace skinmark::batch {
namespace {

namespace fs = std::filesystem;

// Tells a file whose extension does not say it by its content. One named
// as a video container that is not read, and that is neither a picture nor
// a video that is read, fails here, so that it claims no output name.
void settleKinds(std::vector<InputItem>& inputs, std::uint64_t maxPixels) {
  for (InputItem& input : inputs) {
    if (!input.error.ok() || input.kind != MediaKind::kUnknown) continue;
    if (io::isVideoFile(input.input, maxPixels)) {
      input.kind = MediaKind::kVideo;
      continue;
    }
    input.kind = MediaKind::kPicture;
    const char* container = io::unsupportedVideoContainer(input.input);
    if (container != nullptr && io::checkInputFile(input.input).ok() &&
        !io::checkPictureFile(input.input, std::numeric_limits<std::uint64_t>::max()).ok()) {
      input.error =
          Status::error(std::string(container) + " is not a supported video container (only " +
                        io::supportedVideoContainersText() + ")");
    }
  }
}

using Json = nlohmann::ordered_json;

// Leaves the index and kind at their defaults; failedResult fills them in for an item of a batch.
ItemResult failedItem(const std::string& input, const std::string& output,
                      const std::string& errorPath, Status error, Hint hint = Hint::kNone) {
  ItemResult result;
  result.input = input;
  result.output = output;
  result.errorPath = errorPath;
  result.error = std::move(error);
  result.hint = hint;
  return result;
}

// Read in both directions, by kindName when writing and by fromJson when reading, so a new kind
// needs one entry here. kUnknown is listed because an input that failed before its kind was
// settled must also survive the trip through JSON.
constexpr std::pair<MediaKind, const char*> kKindNames[] = {{MediaKind::kPicture, "picture"},
                                                            {MediaKind::kVideo, "video"},
                                                            {MediaKind::kUnknown, "unknown"}};

const char* kindName(MediaKind kind) {
  for (const auto& [named, name] : kKindNames) {
    if (named == kind) return name;
  }
  return "unknown";
}

Status notAPlannedItem(const std::string& what) {
  return Status::error("not a planned item: " + what);
}

// The string member `key` of `object`, which must be present when
// `required`.
Status readString(const Json& object, const char* key, bool required, std::string& value) {
  const auto found = object.find(key);
  if (found == object.end()) {
    // An absent optional member is no error and leaves `value` as the caller set it.
    return required ? notAPlannedItem(std::string("no \"") + key + "\"") : Status();
  }
  if (!found->is_string()) return notAPlannedItem(std::string("\"") + key + "\" is not a string");
  value = found->get_ref<const std::string&>();
  return {};
}

// An absent flag keeps the caller's value, which matters because toJson writes flags only when
// they are true.
Status readFlag(const Json& object, const char* key, bool& value) {
  const auto found = object.find(key);
  if (found == object.end()) return {};
  if (!found->is_boolean()) {
    return notAPlannedItem(std::string("\"") + key + "\" is not true or false");
  }
  value = found->get<bool>();
  return {};
}

}  // namespace

Status makeOutputRoot(const std::string& folder, Surface surface) {
  const std::string named = outputFolderWords(surface);
  std::error_code ec;
  const fs::file_status existing = fs::status(pathOf(folder), ec);
  if (fs::exists(existing) && !fs::is_directory(existing)) {
    return Status::error("not a folder, so it cannot be " + named);
  }
  fs::create_directories(pathOf(folder), ec);
  if (ec) return Status::error(named + " cannot be made: " + io::systemErrorText(ec));
  return {};
}

// `notes` may be null; the discovery notes then go into a local object and are dropped.
std::vector<PlannedItem> planBatch(const BatchSettings& options, DiscoveryNotes* notes) {
  DiscoveryNotes unused;
  std::vector<InputItem> inputs =
      discoverInputs(options.inputs, options.recursive, fileIdOf(options.outputDir),
                     notes != nullptr ? *notes : unused);
  settleKinds(inputs, options.maxPixels);
  return planOutputs(inputs, options);
}

std::vector<InputItem> findInputs(const std::vector<std::string>& arguments, bool recursive,
                                  std::uint64_t maxPixels, DiscoveryNotes& notes) {
  std::vector<InputItem> inputs = discoverInputs(arguments, recursive, std::nullopt, notes);
  settleKinds(inputs, maxPixels);
  return inputs;
}

void refuseExistingOutputs(std::vector<PlannedItem>& planned, const BatchSettings& options) {
  for (PlannedItem& item : planned) {
    // An item that already failed keeps its first error. The others are marked in place, so the
    // plan keeps its length and order.
    if (!item.error.ok()) continue;
    ItemResult refused;
    if (!outputIsFree(item, options, refused)) {
      item.errorPath = refused.errorPath;
      item.error = refused.error;
      item.hint = refused.hint;
    }
  }
}

ItemResult processPlanned(const PlannedItem& item, std::size_t index, const BatchSettings& options,
                          const JobSettings& settings, const FrameProgress& progress) {
  ItemResult result;
  result.index = index;
  result.input = item.item.input;
  result.output = item.output;
  result.kind = item.item.kind;
  result.rule = options.rule;
  if (!item.error.ok()) {
    result.errorPath = item.errorPath;
    result.error = item.error;
    result.hint = item.hint;
    return result;
  }
  try {
    if (item.item.kind == MediaKind::kVideo) {
      processVideo(item, options, settings, progress, result);
    } else {
      processPicture(item, options, settings, result);
    }
  } catch (const std::exception& e) {
    // Library calls report errors as values; this is the last guard so one
    // input's surprise cannot end the batch.
    result.errorPath = item.item.input;
    result.error = Status::error(e.what());
  }
  // An output that appeared while the job wrote its own may be replaced.
  if (result.hint == Hint::kNone) result.hint = hintFor(result.error);
  return result;
}

ItemResult processPlannedIn(const std::string& folder, const PlannedItem& item, std::size_t index,
                            const BatchSettings& options, const JobSettings& settings,
                            const FrameProgress& progress) {
  const fs::path base = pathOf(folder);
  PlannedItem resolved = item;
  if (!item.item.fromStdin) resolved.item.input = textOf(base / pathOf(item.item.input));
  const bool outputResolved = !item.output.empty() && !options.toStdout;
  if (outputResolved) resolved.output = textOf(base / pathOf(item.output));
  BatchSettings resolvedOptions = options;
  if (outputResolved) resolvedOptions.outputDir = textOf(base / pathOf(options.outputDir));
  ItemResult result = processPlanned(resolved, index, resolvedOptions, settings, progress);

  // Paths the job derived from the output (its folders, another extension)
  // lose the folder prefix that resolving gave them.
  std::string prefix = textOf(base);
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  const bool outputWasRelative = outputResolved && pathOf(item.output).is_relative();
  const auto asPlanned = [&](std::string& path) {
    if (path == resolved.item.input) {
      path = item.item.input;
    } else if (outputWasRelative && path.compare(0, prefix.size(), prefix) == 0) {
      path.erase(0, prefix.size());
    }
  };
  asPlanned(result.input);
  asPlanned(result.output);
  asPlanned(result.errorPath);
  return result;
}

// Builds a result for an item without running it; the error is reported against the input,
// whatever error the plan itself holds.
ItemResult failedResult(const PlannedItem& item, std::size_t index, Status error) {
  ItemResult result = failedItem(item.item.input, item.output, item.item.input, std::move(error));
  result.index = index;
  result.kind = item.item.kind;
  return result;
}

Json toJson(const PlannedItem& item) {
  Json object;
  object["input"] = item.item.input;
  object["relative_output"] = item.item.relativeOutput;
  object["kind"] = kindName(item.item.kind);
  if (item.item.fromStdin) object["stdin"] = true;
  // Written even when empty, as for an input that failed before it got an output, because fromJson
  // requires the member.
  object["output"] = item.output;
  if (!item.error.ok()) {
    object["error"] = item.error.reason();
    object["error_path"] = item.errorPath;
    if (item.hint != Hint::kNone) object["hint"] = hintName(item.hint);
    // Tells an error of the input itself from one found while planning, such as two inputs with
    // one output. fromJson uses it to put the error back into the inner item as well.
    if (!item.item.error.ok()) object["input_error"] = true;
  }
  return object;
}

// Reads into a local item and moves it out only at the end, so `item` is unchanged when an error
// is returned. The members that describe an error are looked at only if "error" is present.
Status fromJson(const Json& object, PlannedItem& item) {
  if (!object.is_object()) return notAPlannedItem("not an object");
  PlannedItem read;
  std::string kind;
  if (Status s = readString(object, "input", true, read.item.input); !s) return s;
  if (Status s = readString(object, "relative_output", true, read.item.relativeOutput); !s) {
    return s;
  }
  if (Status s = readString(object, "kind", true, kind); !s) return s;
  const auto named = std::find_if(std::begin(kKindNames), std::end(kKindNames),
                                  [&](const auto& entry) { return kind == entry.second; });
  if (named == std::end(kKindNames)) return notAPlannedItem("the kind \"" + kind + "\"");
  read.item.kind = named->first;
  if (Status s = readFlag(object, "stdin", read.item.fromStdin); !s) return s;
  if (Status s = readString(object, "output", true, read.output); !s) return s;
  if (object.contains("error")) {
    std::string reason;
    std::string hint;
    bool inputError = false;
    if (Status s = readString(object, "error", true, reason); !s) return s;
    if (Status s = readString(object, "error_path", true, read.errorPath); !s) return s;
    if (Status s = readString(object, "hint", false, hint); !s) return s;
    if (!hint.empty() && !hintNamed(hint, read.hint)) {
      return notAPlannedItem("the hint \"" + hint + "\"");
    }
    if (Status s = readFlag(object, "input_error", inputError); !s) return s;
    read.error = Status::error(reason);
    if (inputError) {
      read.item.error = read.error;
      read.item.hint = read.hint;
    }
  }
  item = std::move(read);
  return {};
}

ItemResult processFile(const std::string& input, const std::string& output, BatchSettings options,
                       const JobSettings& settings, bool videoCodecGiven) {
  DiscoveryNotes notes;
  std::vector<InputItem> inputs = discoverInputs({input}, false, std::nullopt, notes);
  settleKinds(inputs, options.maxPixels);
  // A file argument gives exactly one item.
  InputItem item = inputs.empty() ? InputItem{} : inputs.front();
  if (!item.error.ok()) return failedItem(input, output, input, item.error, item.hint);

  const fs::path target = pathOf(output);
  const std::string name = textOf(target.filename());
  if (name.empty() || name == "." || name == "..") {
    return failedItem(input, output, output, Status::error("the output name is not a file name"));
  }
  // The plan names the output by folder, relative name and extension; with
  // these taken from `output` itself it names `output` again, and refuses
  // it as a run would.
  const std::string extension = target.has_extension() ? textOf(target.extension()).substr(1) : "";
  if (item.kind == MediaKind::kVideo) {
    io::VideoCodec named = options.videoCodec;
    if (Status s = io::videoCodecOfOutput(output, named); !s) {
      return failedItem(input, output, output, s);
    }
    // A given codec the container cannot hold is refused by the job, in
    // its words.
    if (!videoCodecGiven) options.videoCodec = named;
  } else {
    options.format = extension;
  }
  options.outputDir = target.has_parent_path() ? textOf(target.parent_path()) : ".";
  item.relativeOutput = name;
  // Named as a picture of the output's own extension, so that the plan
  // checks `output` itself, whatever container a video's codec names.
  InputItem naming = item;
  naming.kind = MediaKind::kPicture;
  BatchSettings namingOptions = options;
  namingOptions.format = extension;
  std::vector<PlannedItem> planned = planOutputs({naming}, namingOptions);
  PlannedItem& plan = planned.front();
  plan.item = item;
  // The plan joined the folder and the name again ("./a.png" for "a.png"):
  // reports name the output as it was asked for.
  if (plan.errorPath == plan.output) plan.errorPath = output;
  plan.output = output;
  // Encoded as --format names it: a .jpeg is JPEG, with its quality.
  options.format = pictureFormatNamed(options.format);
  JobSettings exact = settings;
  exact.exactOutput = true;
  ItemResult result = processPlanned(plan, 0, options, exact, nullptr);
  return result;
}

std::vector<std::string> temporaryFilesOf(const std::vector<std::string>& outputs) {
  // Folder -> the output names in it.
  std::map<std::string, std::set<std::string>> namesByFolder;
  for (const std::string& output : outputs) {
    const fs::path path = pathOf(output);
    namesByFolder[path.has_parent_path() ? textOf(path.parent_path()) : "."].insert(
        textOf(path.filename()));
  }
  std::vector<std::string> found;
  for (const auto& [folder, names] : namesByFolder) {
    std::error_code ec;
    fs::directory_iterator entries(pathOf(folder), ec);
    if (ec) continue;
    for (const fs::directory_entry& entry : entries) {
      const std::string candidate = textOf(entry.path().filename());
      if (candidate.size() < 9 || candidate[0] != '.') continue;
      // ".NAME.XXXXXX.EXT" names NAME.EXT (EXT may be empty) unless NAME
      // was cut to fit, which only names at the length limit show.
      const auto isTemporaryOfAnOutput = [&](std::size_t extension) {
        const std::string named = candidate.substr(1, candidate.size() - extension - 8) +
                                  candidate.substr(candidate.size() - extension);
        return names.count(named) != 0 && io::isTemporaryNameOf(named, candidate);
      };
      const std::size_t dot = candidate.find_last_of('.');
      const std::size_t extension = candidate.size() - dot;
      bool matches = isTemporaryOfAnOutput(0) || (dot >= 8 && extension <= candidate.size() - 8 &&
                                                  isTemporaryOfAnOutput(extension));
      if (!matches && candidate.size() >= longestFileName()) {
        matches = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
          return io::isTemporaryNameOf(name, candidate);
        });
      }
      if (matches) found.push_back(textOf(entry.path()));
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace skinmark::batch
