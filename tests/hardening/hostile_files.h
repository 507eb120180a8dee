#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// The table of hostile inputs both programs are run on: damaged copies of the
// seed pictures, crafted headers, pixel bombs and files that are not regular
// files, each with what each program must do with it. Bytes are made when a
// case runs, never when the table is listed, so listing the tests stays
// cheap although one case makes a 1 MB bomb.
namespace skinmark::test {

enum class HostileKind {
  kBytes,        // a regular file holding bytes()
  kFifo,         // a named pipe nobody writes to
  kDevZeroLink,  // a symbolic link to /dev/zero
  kFolder,       // an empty folder
};

// Where a program's expected outcome on a case comes from. Never from the
// code under test: a verdict judged by hand from what the case breaks, or
// cv::imread's on the same bytes.
enum class Oracle {
  // Refused with `reason` (exit status 1, that one message, nothing
  // written).
  kJudged,
  // As cv::imread decides. skin-detector, which decodes with imread once its
  // header check (judged to pass here) is done, gets as far as opening its
  // window where imread gives a picture and says the picture cannot be
  // decoded where imread gives nothing. skinmark, whose decoders must give
  // imread's pixels for a picture with no damage they notice, marks the
  // pixels imread gives.
  kImread,
};

struct Expected {
  Oracle oracle = Oracle::kJudged;
  std::string reason;  // kJudged: what the program says after the input's name
  // kJudged: `reason` is how the message begins; the rest is a figure a
  // library computes that is not judged (see the case).
  bool reasonIsPrefix = false;
};

struct HostileCase {
  std::string name;       // letters, digits and underscores: a test name
  std::string extension;  // of the file name a program is given, with the dot
  HostileKind kind = HostileKind::kBytes;
  // A pixel bomb: refused with a peak resident memory well under 100 MB.
  bool bomb = false;
  std::function<std::string()> bytes;  // kBytes only
  Expected skinDetector;
  Expected skinmark;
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
