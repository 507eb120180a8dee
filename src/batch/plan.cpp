#include "batch/plan.h"

#include <limits.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "io/atomic_output.h"
#include "io/system_error.h"
#include "io/video_io.h"

namespace skinmark::batch {
namespace {

namespace fs = std::filesystem;

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

void settleKinds(std::vector<InputItem>& inputs, std::uint64_t maxPixels) {
  for (InputItem& input : inputs) {
    if (input.error.ok() && input.kind == MediaKind::kUnknown) {
      input.kind =
          io::isVideoFile(input.input, maxPixels) ? MediaKind::kVideo : MediaKind::kPicture;
    }
  }
}

ItemResult failedItem(const std::string& input, const std::string& output,
                      const std::string& errorPath, Status error) {
  ItemResult result;
  result.input = input;
  result.output = output;
  result.errorPath = errorPath;
  result.error = std::move(error);
  return result;
}

}  // namespace

Status makeOutputRoot(const std::string& folder) {
  std::error_code ec;
  const fs::file_status existing = fs::status(folder, ec);
  if (fs::exists(existing) && !fs::is_directory(existing)) {
    return Status::error("not a folder, so it cannot be the output folder (-o)");
  }
  fs::create_directories(folder, ec);
  if (ec) return Status::error("the output folder (-o) cannot be made: " + io::systemErrorText(ec));
  return {};
}

std::vector<PlannedItem> planBatch(const BatchSettings& options, DiscoveryNotes* notes) {
  DiscoveryNotes unused;
  std::vector<InputItem> inputs =
      discoverInputs(options.inputs, options.recursive, fileIdOf(options.outputDir),
                     notes != nullptr ? *notes : unused);
  settleKinds(inputs, options.maxPixels);
  return planOutputs(inputs, options);
}

void refuseExistingOutputs(std::vector<PlannedItem>& planned, const BatchSettings& options) {
  for (PlannedItem& item : planned) {
    if (!item.error.ok()) continue;
    ItemResult refused;
    if (!outputIsFree(item, options, refused)) {
      item.errorPath = refused.errorPath;
      item.error = refused.error;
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
  if (!item.error.ok()) {
    result.errorPath = item.errorPath;
    result.error = item.error;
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
  return result;
}

ItemResult processFile(const std::string& input, const std::string& output, BatchSettings options,
                       const JobSettings& settings) {
  DiscoveryNotes notes;
  std::vector<InputItem> inputs = discoverInputs({input}, false, std::nullopt, notes);
  settleKinds(inputs, options.maxPixels);
  // A file argument gives exactly one item.
  InputItem item = inputs.empty() ? InputItem{} : inputs.front();
  if (!item.error.ok()) return failedItem(input, output, input, item.error);

  const fs::path target(output);
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") {
    return failedItem(input, output, output, Status::error("the output name is not a file name"));
  }
  // The plan names the output by folder, relative name and extension; with
  // these taken from `output` itself it names `output` again, and refuses
  // it as a run would.
  const std::string extension = target.has_extension() ? target.extension().string().substr(1) : "";
  if (item.kind == MediaKind::kVideo) {
    if (Status s = io::videoCodecOfOutput(output, options.videoCodec); !s) {
      return failedItem(input, output, output, s);
    }
  } else {
    options.format = extension;
  }
  options.outputDir = target.has_parent_path() ? target.parent_path().string() : ".";
  item.relativeOutput = name;
  std::vector<PlannedItem> planned = planOutputs({item}, options);
  PlannedItem& plan = planned.front();
  plan.output = output;
  options.format = lowered(options.format);
  ItemResult result = processPlanned(plan, 0, options, settings, nullptr);
  return result;
}

std::vector<std::string> temporaryFilesOf(const std::vector<std::string>& outputs) {
  // Folder -> the output names in it.
  std::map<std::string, std::set<std::string>> namesByFolder;
  for (const std::string& output : outputs) {
    const fs::path path(output);
    namesByFolder[path.has_parent_path() ? path.parent_path().string() : "."].insert(
        path.filename().string());
  }
  std::vector<std::string> found;
  for (const auto& [folder, names] : namesByFolder) {
    std::error_code ec;
    fs::directory_iterator entries(folder, ec);
    if (ec) continue;
    for (const fs::directory_entry& entry : entries) {
      const std::string candidate = entry.path().filename().string();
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
      if (!matches && candidate.size() >= NAME_MAX) {
        matches = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
          return io::isTemporaryNameOf(name, candidate);
        });
      }
      if (matches) found.push_back(entry.path().string());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace skinmark::batch
