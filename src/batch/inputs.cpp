#include "batch/inputs.h"

#include <algorithm>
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
    walk(pathOf(argument), fs::path());
  }

 private:
  void walk(const fs::path& argument, const fs::path& inside) {
    const fs::path folder = inside.empty() ? argument : argument / inside;
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(textOf(it->path().filename()));
    }
    if (ec) {
      items_.push_back(failed(textOf(folder), io::systemErrorText(ec)));
      return;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const fs::path relative = inside / pathOf(name);
      const std::string path = textOf(argument / relative);
      const MediaKind kind = kindByExtension(name);
      PathInfo st;
      if (int error = 0; !examinePath(path, st, error)) {
        // A dangling link or an entry gone since the listing: an error only
        // for what would have been processed.
        if (kind != MediaKind::kUnknown) items_.push_back(failed(path, io::systemErrorText(error)));
        continue;
      }
      if (st.folder) {
        sawSubfolder_ = true;
        if (recursive_) {
          if (skipFolder_ && st.id == *skipFolder_) continue;
          if (!visited_.insert(st.id).second) continue;
          walk(argument, relative);
        } else if (kind != MediaKind::kUnknown) {
          items_.push_back(failed(path, "a folder, not a file", Hint::kDescend));
        } else {
          ++unvisitedSubfolders_;
        }
        continue;
      }
      if (kind == MediaKind::kUnknown) {
        if (st.regular) {
          ++notes_.unsupportedFiles;
          const std::string extension = lowerExtension(name);
          if (!extension.empty()) notes_.unsupportedExtensions.insert(extension);
        }
        continue;
      }
      if (!st.regular) {
        items_.push_back(failed(path, io::notRegularFileText(st.mode)));
        continue;
      }
      InputItem item;
      item.input = path;
      item.relativeOutput = textOf(relative);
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
  // Both halves of the key matter: one file reached under two output names stays twice, and two
  // files sharing an output name both stay. Failed items, and files whose identity cannot be read,
  // are kept.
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
  PathInfo info;
  int error = 0;
  if (!examinePath(path, info, error)) return std::nullopt;
  return info.id;
}

std::vector<InputItem> discoverInputs(const std::vector<std::string>& arguments, bool recursive,
                                      const std::optional<FileId>& skipFolder,
                                      DiscoveryNotes& notes) {
  std::vector<InputItem> items;
  bool stdinTaken = false;
  for (const std::string& argument : arguments) {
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
    PathInfo st;
    if (int error = 0; !examinePath(argument, st, error)) {
      items.push_back(failed(argument, io::systemErrorText(error)));
      continue;
    }
    const MediaKind kind = kindByExtension(argument);
    if (st.folder) {
      // "photos.png/" (on Windows "photos.png\\" too) asks for the walk.
      if (kind != MediaKind::kUnknown && pathOf(argument).has_filename()) {
        items.push_back(
            failed(argument, "a folder, not a picture or video (add a '/' to walk it)"));
        continue;
      }
      // A new walker per argument: the same folder named twice is walked
      // twice, and the repeats are dropped below.
      const std::size_t before = items.size();
      Walker walker(recursive, skipFolder, items, notes);
      walker.walkRoot(argument, st.id);
      if (items.size() == before) {
        notes.emptyFolders.push_back({argument, walker.sawSubfolder()});
      } else if (walker.unvisitedSubfolders() > 0) {
        notes.unvisitedSubfolders.push_back({argument, walker.unvisitedSubfolders()});
      }
      continue;
    }
    if (!st.regular) {
      items.push_back(failed(argument, io::notRegularFileText(st.mode)));
      continue;
    }
    InputItem item;
    item.input = argument;
    item.relativeOutput = textOf(pathOf(argument).filename());
    item.kind = kind;
    items.push_back(std::move(item));
  }
  dropRepeats(items);
  return items;
}

}  // namespace skinmark::batch
