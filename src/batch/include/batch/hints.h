#pragma once

#include <string>

#include "batch/options.h"
#include "skinmark/status.h"

// Advice that goes with a failure. The layer that meets a failure says what
// happened ("the output exists") and which advice applies; the surface that
// reports it words the advice with its own options ("--force" on a command
// line, "force=True" in Python), and gives none where it takes no option
// that would help.
namespace skinmark::batch {

enum class Hint {
  kNone,
  kForceOrSkipExisting,  // an output exists: replace it, or pass over its input
  kForce,                // an output appeared while it was written: replace it
  kKeepExtension,        // two inputs of one folder would have one output name
  kKeepPaths,            // two inputs of different folders would have one output name
  kDescend,              // a folder where a file was looked for, in a walk without recursion
  kWalkSubfolders,       // nothing found in a folder whose subfolders were not walked
  kNoSubtitles,          // a video's subtitle stream does not fit the output container
};

// `reason` followed by the hint's advice for `surface` in parentheses, or
// `reason` alone when the hint is kNone or the surface takes no option that
// would help.
std::string withHint(const std::string& reason, Hint hint, Surface surface);

// The hint for a failure of io's: kForce when the output exists (it may be
// replaced), else kNone.
Hint hintFor(const Status& ioError);

// The words that name the output folder in a reason, with the option that
// gives it on `surface`: "the output folder (-o)".
std::string outputFolderWords(Surface surface);

// The hint's name in serialised forms ("force_or_skip_existing", ...), and
// its inverse, which is false for a name that names no hint.
const char* hintName(Hint hint);
bool hintNamed(const std::string& name, Hint& hint);

}  // namespace skinmark::batch
