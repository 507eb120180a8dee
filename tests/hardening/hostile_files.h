#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// The table of hostile inputs both programs are run on: damaged copies of the
// seed pictures, crafted headers, pixel bombs and files that are not regular
// files. Bytes are made when a case runs, never when the table is listed, so
// listing the tests stays cheap although one case makes a 1 MB bomb.
namespace skinmark::test {

enum class HostileKind {
  kBytes,        // a regular file holding bytes()
  kFifo,         // a named pipe nobody writes to
  kDevZeroLink,  // a symbolic link to /dev/zero
  kFolder,       // an empty folder
};

struct HostileCase {
  std::string name;       // letters, digits and underscores: a test name
  std::string extension;  // of the file name a program is given, with the dot
  HostileKind kind = HostileKind::kBytes;
  // True when the file must be refused (exit status 1 and an error naming
  // the input and `reason`). False for damaged copies of good pictures,
  // which may still decode, in part: then both programs must do what the io
  // layer does with them, mark them or give its reason.
  bool mustRefuse = true;
  // A pixel bomb: refused with a peak resident memory well under 100 MB.
  bool bomb = false;
  std::function<std::string()> bytes;  // kBytes only
  // Cases that must be refused: the reason both programs give after the
  // input's name, and skinmark's own where it words it otherwise.
  std::string reason;
  std::optional<std::string> skinmarkReason;
};

const std::vector<HostileCase>& hostileCases();

// Test names and failure messages show the case by its name.
void PrintTo(const HostileCase& hostile, std::ostream* os);

// Puts the case at `path` (a file, pipe, link or folder).
void createHostileFile(const HostileCase& hostile, const std::filesystem::path& path);

// A PNG that declares `width` x `height` 8-bit RGB and holds all its pixel
// data, all zero, so that a decoder that trusts it fills the whole picture.
std::string pngBomb(unsigned width, unsigned height);

}  // namespace skinmark::test
