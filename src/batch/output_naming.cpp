#include "batch/output_naming.h"

#include <sys/stat.h>
#include <unistd.h>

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
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return fs::path(path).lexically_normal().string();
  const fs::path canonical = fs::weakly_canonical(absolute, ec);
  return (ec ? absolute.lexically_normal() : canonical).string();
}

// The input's whole path as a path inside the output folder. A path that
// would climb out of it (`..`) or is absolute is taken from the root, so
// every output stays below the output folder.
fs::path wholePathInside(const std::string& input) {
  fs::path path = fs::path(input).lexically_normal();
  if (path.is_absolute() || (!path.empty() && *path.begin() == "..")) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(input, ec);
    if (!ec) path = absolute.lexically_normal();
  }
  return path.relative_path();
}

// Which option would give two inputs with one output name outputs of their
// own.
Hint collisionHint(const std::string& input, const std::string& earlier) {
  const bool sameFolder = fs::path(input).lexically_normal().parent_path() ==
                          fs::path(earlier).lexically_normal().parent_path();
  return sameFolder ? Hint::kKeepExtension : Hint::kKeepPaths;
}

// The identity of the regular file open as descriptor `fd`; none for
// pipes, terminals and devices, which are no file an output could replace
// (`<>/dev/null` gives standard input and output the same device).
std::optional<FileId> regularFileOpenAs(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

}  // namespace

std::string outputPathFor(const InputItem& item, const BatchSettings& options) {
  if (options.toStdout) return kStandardOutputName;
  fs::path output = fs::path(options.outputDir) / (options.keepPaths && !item.fromStdin
                                                       ? wholePathInside(item.input)
                                                       : fs::path(item.relativeOutput));
  const std::string extension =
      item.kind == MediaKind::kVideo
          ? videoExtension(options.mask ? VideoCodec::kFfv1 : options.videoCodec)
          : pictureExtension(options);
  if (options.keepExtension) {
    output += "." + extension;
  } else {
    output.replace_extension(extension);
  }
  return output.string();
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
      const std::optional<FileId> standardOutput = regularFileOpenAs(STDOUT_FILENO);
      const std::optional<FileId> input =
          item.fromStdin ? regularFileOpenAs(STDIN_FILENO) : fileIdOf(item.input);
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
