#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "batch/hints.h"
#include "batch/system.h"
#include "io/formats.h"
#include "skinmark/status.h"

namespace skinmark::batch {

using MediaKind = io::MediaKind;

// One file to process, or an input that already failed while being found.
struct InputItem {
  // The path as given, or the folder argument joined with the file's path
  // inside it. It is also the path opened (bytes as given, any encoding).
  std::string input;
  // Where the result goes below the output folder, still with the input's
  // extension: the base name for a file given by name, the path inside the
  // folder for a file found in a folder.
  std::string relativeOutput;
  MediaKind kind = MediaKind::kUnknown;
  bool fromStdin = false;   // the argument "-": one picture read from standard input
  Status error;             // not ok: the input failed here, `input` names it
  Hint hint = Hint::kNone;  // with `error`: the advice that goes with it
};

// The argument that stands for standard input, its output's name, and the
// name reports give it.
inline constexpr const char* kStdinArgument = "-";
inline constexpr const char* kStdinOutputName = "stdin";
inline constexpr const char* kStdinName = "standard input";

// The identity of the file at `path` (batch/system.h), links followed.
std::optional<FileId> fileIdOf(const std::string& path);

// What the search found besides the files to process.
struct DiscoveryNotes {
  struct EmptyFolder {
    std::string path;            // the folder argument as given
    bool hasSubfolders = false;  // ... which were not walked, without -r
  };
  // Folder arguments in which nothing at all was found.
  std::vector<EmptyFolder> emptyFolders;
  struct UnvisitedSubfolders {
    std::string path;       // the folder argument as given
    std::size_t count = 0;  // its subfolders not walked, without -r
  };
  // Folder arguments with files found and subfolders left unwalked.
  std::vector<UnvisitedSubfolders> unvisitedSubfolders;
  // Files in folders left out because their format is not one handled.
  std::size_t unsupportedFiles = 0;
  std::set<std::string> unsupportedExtensions;  // lower case, without the dot
};

// Expands the command-line inputs into files, in order: each argument in
// turn, a folder's entries sorted by their names' bytes. Folders are
// descended when `recursive`; each folder is visited once (by FileId), so a
// link to a parent folder cannot loop, and the folder `skipFolder` (the
// output folder) is never entered. A missing path, a special file, or a
// folder named like a picture or video (without a trailing '/') given by
// name fail as items of their own. The same file met again under the same
// output name (`a.jpg ./a.jpg /abs/a.jpg`, or a folder named twice) is one
// input: only its first appearance is kept; so is a repeated "-". A file
// named "-" is given as "./-".
std::vector<InputItem> discoverInputs(const std::vector<std::string>& arguments, bool recursive,
                                      const std::optional<FileId>& skipFolder,
                                      DiscoveryNotes& notes);

}  // namespace skinmark::batch
