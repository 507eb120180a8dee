#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "skinmark/status.h"

// The few questions the batch engine and its surfaces put to the system,
// answered by one file per system (system_posix.cpp, system_windows.cpp).
// Paths are UTF-8 text on every system, as the command line gives them.
namespace skinmark::batch {

// A path from its UTF-8 text, and back: std::filesystem's plain string
// forms use the ANSI code page on Windows, which cannot spell every name.
inline std::filesystem::path pathOf(const std::string& text) {
  return std::filesystem::u8path(text);
}
inline std::string textOf(const std::filesystem::path& path) { return path.u8string(); }

// A file's identity, which no link or `..` can disguise: its device and
// inode, or on Windows its volume's serial number and its file index.
using FileId = std::pair<std::uint64_t, std::uint64_t>;

// What a path names, links followed.
struct PathInfo {
  bool folder = false;
  bool regular = false;
  mode_t mode = 0;  // for io::notRegularFileText
  FileId id;
};
// False, with `error` an errno value, when the path cannot be examined.
bool examinePath(const std::string& path, PathInfo& info, int& error);

// Whether anything, even a dangling link, is at `path`.
bool somethingAt(const std::string& path);

// The identity of the regular file open as descriptor `fd`; none for
// pipes, terminals and devices, which are no file an output could replace.
std::optional<FileId> regularFileOpenAs(int fd);

// The longest name a folder entry may have, as io::AtomicOutput cuts its
// temporary names to: NAME_MAX on POSIX, 255 on Windows.
std::size_t longestFileName();

// Whether descriptor `fd` is a terminal (on Windows, a console).
bool isTerminal(int fd);

// The whole of the regular file at `path`, without waiting on a FIFO, and
// at most `limit` + 1 bytes of it, so that the caller can tell one that is
// too large. Errors read "<path>: <what the system says>".
Status readRegularFile(const std::string& path, std::size_t limit, std::string& text);

}  // namespace skinmark::batch
