#include "batch/output_naming.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "batch/result.h"
#include "io/atomic_output.h"

namespace skinmark::batch {
namespace {

namespace fs = std::filesystem;

// The path with every link and `..` of its existing part resolved; the
// lexical form if even that fails.
std::string resolved(const std::string& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(pathOf(path), ec);
  if (ec) return textOf(pathOf(path).lexically_normal());
  const fs::path canonical = fs::weakly_canonical(absolute, ec);
  return textOf(ec ? absolute.lexically_normal() : canonical);
}

// The input's whole path as a path inside the output folder. A path that
// would climb out of it (`..`) or is absolute is taken from the root, so
// every output stays below the output folder.
fs::path wholePathInside(const std::string& input) {
  fs::path path = pathOf(input).lexically_normal();
  if (path.is_absolute() || (!path.empty() && *path.begin() == "..")) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(pathOf(input), ec);
    if (!ec) path = absolute.lexically_normal();
  }
  return path.relative_path();
}

// Which option would give two inputs with one output name outputs of their
// own.
Hint collisionHint(const std::string& input, const std::string& earlier) {
  const bool sameFolder = pathOf(input).lexically_normal().parent_path() ==
                          pathOf(earlier).lexically_normal().parent_path();
  return sameFolder ? Hint::kKeepExtension : Hint::kKeepPaths;
}

}  // namespace

std::string outputPathFor(const InputItem& item, const BatchSettings& options) {
  if (options.toStdout) return kStandardOutputName;
  fs::path output = pathOf(options.outputDir) / (options.keepPaths && !item.fromStdin
                                                     ? wholePathInside(item.input)
                                                     : pathOf(item.relativeOutput));
  const std::string extension =
      item.kind == MediaKind::kVideo
          ? videoExtension(options.mask ? VideoCodec::kFfv1 : options.videoCodec)
          : pictureExtension(options);
  if (options.keepExtension) {
    output += "." + extension;
  } else {
    output.replace_extension(extension);
  }
  return textOf(output);
}

std::vector<PlannedItem> planOutputs(const std::vector<InputItem>& items,
                                     const BatchSettings& options) {
  std::map<std::string, std::string> inputByPath;
  std::map<FileId, std::string> inputById;
  for (const InputItem& item : items) {
    if (!item.error.ok()) continue;
    inputByPath.emplace(resolved(item.input), item.input);
    if (const auto id = fileIdOf(item.input)) inputById.emplace(*id, item.input);
  }

  std::vector<PlannedItem> planned;
  std::map<std::string, std::string> claimedBy;  // resolved output -> input
  for (const InputItem& item : items) {
    PlannedItem p;
    p.item = item;
    if (!item.error.ok()) {
      p.errorPath = item.input;
      p.error = item.error;
      p.hint = item.hint;
      planned.push_back(std::move(p));
      continue;
    }
    p.output = outputPathFor(item, options);
    if (options.toStdout) {
      // Standard output may be an input opened by the shell (`>> in.png`,
      // `1<> in.png`, a hard link to it): writing there would damage it.
      // Pipes, terminals and devices have no identity here (`<>/dev/null`
      // gives standard input and output the same device).
      const std::optional<FileId> standardOutput = regularFileOpenAs(1);
      const std::optional<FileId> input =
          item.fromStdin ? regularFileOpenAs(0) : fileIdOf(item.input);
      if (standardOutput && standardOutput == input) {
        p.errorPath = kStandardOutputText;
        p.error = io::outputIsInput(reportedInput(item.input));
      }
      planned.push_back(std::move(p));
      continue;
    }
    const std::string key = resolved(p.output);
    std::string overwritten;
    if (const auto found = inputByPath.find(key); found != inputByPath.end()) {
      overwritten = found->second;
    } else if (const auto id = fileIdOf(p.output)) {
      if (const auto same = inputById.find(*id); same != inputById.end())
        overwritten = same->second;
    }
    if (!overwritten.empty()) {
      p.errorPath = p.output;
      p.error = io::outputIsInput(overwritten);
    } else if (const auto [it, inserted] = claimedBy.emplace(key, item.input); !inserted) {
      p.errorPath = item.input;
      p.error = Status::error("its output " + p.output + " is already the output of " + it->second);
      p.hint = collisionHint(item.input, it->second);
    }
    planned.push_back(std::move(p));
  }
  return planned;
}

}  // namespace skinmark::batch
