#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "batch/hints.h"
#include "batch/jobs.h"
#include "batch/output_naming.h"
#include "batch/runner.h"
#include "batch/settings.h"
#include "skinmark/status.h"

// The steps of a batch run one by one, for drivers that spread the files
// over other processes or machines: plan on one side, process each planned
// file wherever it lands, report on the first side again.
namespace skinmark::batch {

// Makes the output folder (and its parents) if missing. The reason says it
// is the output folder that cannot be used, named by the option that gives
// it on `surface`.
Status makeOutputRoot(const std::string& folder, Surface surface);

// Finds the inputs and gives each its output, in the order runBatch takes
// them: kinds are settled (a file with no known extension is told apart by
// content) and every refusal of planOutputs is an error of its item. The
// output folder must exist (makeOutputRoot), as the output names are
// resolved against it. What the search found besides files (empty folders,
// files of unsupported formats) goes to `notes` when given.
std::vector<PlannedItem> planBatch(const BatchSettings& options, DiscoveryNotes* notes = nullptr);

// The inputs as planBatch finds them, before any output is named: for
// drivers that show the inputs rather than write results (skinmark serve).
std::vector<InputItem> findInputs(const std::vector<std::string>& arguments, bool recursive,
                                  std::uint64_t maxPixels, DiscoveryNotes& notes);

// For drivers that may run an item's job twice (its worker lost after the
// output was renamed into place, before the result came back): refuses, as
// errors of their items, the outputs that exist now unless `options.force`.
// The jobs of the items left may then replace their outputs, which can only
// be their own earlier attempts'.
void refuseExistingOutputs(std::vector<PlannedItem>& planned, const BatchSettings& options);

// Processes one planned item as runBatch does, `index` being its place in
// the run. An item that failed in planning gives its error; an exception
// from a library below becomes the item's error, so one file's surprise
// cannot end a run.
ItemResult processPlanned(const PlannedItem& item, std::size_t index, const BatchSettings& options,
                          const JobSettings& settings, const FrameProgress& progress);

// processPlanned for an item planned in the working folder `folder`
// (absolute) and run in another, as on a cluster's worker: the job opens
// the item's relative paths resolved against `folder`, and the result names
// its paths as the plan did.
ItemResult processPlannedIn(const std::string& folder, const PlannedItem& item, std::size_t index,
                            const BatchSettings& options, const JobSettings& settings,
                            const FrameProgress& progress);

// The result of an item whose job gave none (its worker was lost, say):
// failed with `error`, about its input.
ItemResult failedResult(const PlannedItem& item, std::size_t index, Status error);

// A planned item as a JSON object, to travel to the process that runs it:
//   input, relative_output, kind ("picture", "video" or "unknown"),
//   stdin (true, only for standard input), output;
// for an item that failed in planning
//   error, error_path, hint (a hintName, only when there is one), and
//   input_error (true, only when the error is the input's own, met while
//   the inputs were found rather than when its output was named).
// Strings hold the bytes of paths as they are.
nlohmann::ordered_json toJson(const PlannedItem& item);

// The inverse of toJson. Fails, leaving `item` unchanged, on an object not
// of that form.
Status fromJson(const nlohmann::ordered_json& object, PlannedItem& item);

// One input to one named output, with the safety rules of a run: the output
// may not be the input (through links or `..` either), an existing output
// is kept unless `options.force`, a link at the output's name is refused
// (io::kLinkRefused), and the output is written atomically. The
// picture format comes from the output's extension, and so does a video's
// codec (io::videoCodecOfOutput: .mkv and .mov FFV1, .mp4 MPEG-4 Visual)
// unless `videoCodecGiven`: then `options.videoCodec` is written, and an
// output whose container cannot hold it is refused. The output is written
// at `output` or refused, never renamed (JobSettings::exactOutput): a
// rotated clip's .mkv is refused, with the advice to name a .mov.
ItemResult processFile(const std::string& input, const std::string& output, BatchSettings options,
                       const JobSettings& settings, bool videoCodecGiven = false);

// The temporary files of atomic writes to `outputs` that exist now, found
// by name in the outputs' folders (each folder listed once). Those that
// appear during a run and outlive it were left by a process that was killed
// while writing.
std::vector<std::string> temporaryFilesOf(const std::vector<std::string>& outputs);

}  // namespace skinmark::batch
