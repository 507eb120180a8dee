#include "batch/inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "io/formats.h"
#include "io/input_file.h"
#include "io/system_error.h"

namespace skinmark::batch {
namespace {

namespace fs = std::filesystem;

using io::kindByExtension;
using io::lowerExtension;

InputItem failed(std::string input, const std::string& reason, Hint hint = Hint::kNone) {
  InputItem item;
  item.input = std::move(input);
  item.error = Status::error(reason);
  item.hint = hint;
  return item;
}

class Walker {
 public:
  Walker(bool recursive, const std::optional<FileId>& skipFolder, std::vector<InputItem>& items,
         DiscoveryNotes& notes)
      : recursive_(recursive), skipFolder_(skipFolder), items_(items), notes_(notes) {}

  bool sawSubfolder() const { return sawSubfolder_; }
  // Subfolders not walked (without -r) and not reported as inputs.
  std::size_t unvisitedSubfolders() const { return unvisitedSubfolders_; }

  // Walks the folder `argument` (as given) whose identity is `id`.
  void walkRoot(const std::string& argument, const FileId& id) {
    visited_.insert(id);
    walk(fs::path(argument), fs::path());
  }

 private:
  void walk(const fs::path& argument, const fs::path& inside) {
    const fs::path folder = inside.empty() ? argument : argument / inside;
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    if (ec) {
      items_.push_back(failed(folder.string(), io::systemErrorText(ec)));
      return;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const fs::path relative = inside / name;
      const std::string path = (argument / relative).string();
      const MediaKind kind = kindByExtension(name);
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) {
        // A dangling link or an entry gone since the listing: an error only
        // for what would have been processed.
        if (kind != MediaKind::kUnknown) items_.push_back(failed(path, io::systemErrorText(errno)));
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        sawSubfolder_ = true;
        if (recursive_) {
          const FileId id{st.st_dev, st.st_ino};
          if (skipFolder_ && id == *skipFolder_) continue;
          if (!visited_.insert(id).second) continue;
          walk(argument, relative);
        } else if (kind != MediaKind::kUnknown) {
          items_.push_back(failed(path, "a folder, not a file", Hint::kDescend));
        } else {
          ++unvisitedSubfolders_;
        }
        continue;
      }
      if (kind == MediaKind::kUnknown) {
        if (S_ISREG(st.st_mode)) {
          ++notes_.unsupportedFiles;
          const std::string extension = lowerExtension(name);
          if (!extension.empty()) notes_.unsupportedExtensions.insert(extension);
        }
        continue;
      }
      if (!S_ISREG(st.st_mode)) {
        items_.push_back(failed(path, io::notRegularFileText(st.st_mode)));
        continue;
      }
      InputItem item;
      item.input = path;
      item.relativeOutput = relative.string();
      item.kind = kind;
      items_.push_back(std::move(item));
    }
  }

  bool recursive_;
  std::optional<FileId> skipFolder_;
  std::vector<InputItem>& items_;
  DiscoveryNotes& notes_;
  std::set<FileId> visited_;
  bool sawSubfolder_ = false;
  std::size_t unvisitedSubfolders_ = 0;
};

// Drops every file whose identity and output name were already met.
void dropRepeats(std::vector<InputItem>& items) {
  std::set<std::pair<FileId, std::string>> seen;
  std::vector<InputItem> kept;
  kept.reserve(items.size());
  for (InputItem& item : items) {
    if (item.error.ok()) {
      if (const auto id = fileIdOf(item.input)) {
        if (!seen.emplace(*id, item.relativeOutput).second) continue;
      }
    }
    kept.push_back(std::move(item));
  }
  items = std::move(kept);
}

}  // namespace

std::optional<FileId> fileIdOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

std::vector<InputItem> discoverInputs(const std::vector<std::string>& arguments, bool recursive,
                                      const std::optional<FileId>& skipFolder,
                                      DiscoveryNotes& notes) {
  std::vector<InputItem> items;
  bool stdinTaken = false;
  for (const std::string& argument : arguments) {
    struct stat st {};
    if (argument == kStdinArgument) {
      if (stdinTaken) continue;
      stdinTaken = true;
      InputItem item;
      item.input = argument;
      item.relativeOutput = kStdinOutputName;
      item.kind = MediaKind::kPicture;
      item.fromStdin = true;
      items.push_back(std::move(item));
      continue;
    }
    if (argument.empty()) {
      items.push_back(failed(argument, "an empty path"));
      continue;
    }
    if (::stat(argument.c_str(), &st) != 0) {
      items.push_back(failed(argument, io::systemErrorText(errno)));
      continue;
    }
    const MediaKind kind = kindByExtension(argument);
    if (S_ISDIR(st.st_mode)) {
      if (kind != MediaKind::kUnknown && argument.back() != '/') {
        items.push_back(
            failed(argument, "a folder, not a picture or video (add a '/' to walk it)"));
        continue;
      }
      // A new walker per argument: the same folder named twice is walked
      // twice, and the repeats are dropped below.
      const std::size_t before = items.size();
      Walker walker(recursive, skipFolder, items, notes);
      walker.walkRoot(argument, FileId{st.st_dev, st.st_ino});
      if (items.size() == before) {
        notes.emptyFolders.push_back({argument, walker.sawSubfolder()});
      } else if (walker.unvisitedSubfolders() > 0) {
        notes.unvisitedSubfolders.push_back({argument, walker.unvisitedSubfolders()});
      }
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      items.push_back(failed(argument, io::notRegularFileText(st.st_mode)));
      continue;
    }
    InputItem item;
    item.input = argument;
    item.relativeOutput = fs::path(argument).filename().string();
    item.kind = kind;
    items.push_back(std::move(item));
  }
  dropRepeats(items);
  return items;
}

}  // namespace skinmark::batch
