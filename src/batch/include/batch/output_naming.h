#pragma once

#include <string>
#include <vector>

#include "batch/inputs.h"
#include "batch/settings.h"
#include "skinmark/status.h"

namespace skinmark::batch {

// An input with the output it will be written to, or why it will not be.
struct PlannedItem {
  InputItem item;
  std::string output;     // the output folder joined with the output's relative path
  std::string errorPath;  // the path the error is about (the input or the output)
  Status error;
  Hint hint = Hint::kNone;  // with `error`: the advice that goes with it
};

// The output named in reports when the result goes to standard output.
inline constexpr const char* kStandardOutputName = "-";
// How errors name standard output (standard input: kStdinName).
inline constexpr const char* kStandardOutputText = "standard output";

// The output path of one input: `outputDir`/`relativeOutput` with the
// extension of the output format (pictures) or container (videos);
// kStandardOutputName with --stdout.
std::string outputPathFor(const InputItem& item, const BatchSettings& options);

// Gives every input its output and refuses, as errors of those items: an
// output that resolves (through links, `..`, or as the same file) to any
// input of the run, standard output (with --stdout) that is open on the
// input's file, and an output already claimed by an earlier input. Items
// that failed to be found keep their error. Kinds must be known (no
// kUnknown) for items without an error.
std::vector<PlannedItem> planOutputs(const std::vector<InputItem>& items,
                                     const BatchSettings& options);

}  // namespace skinmark::batch
