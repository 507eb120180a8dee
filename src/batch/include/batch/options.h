#pragma once

#include <string>
#include <utility>
#include <vector>

#include "batch/settings.h"
#include "skinmark/status.h"

// The options of a run, listed once. Both command lines, the keyword API
// and the manual are made from this table, so that their names, defaults,
// help and checks cannot drift apart.
namespace skinmark::batch {

// Where options are given.
enum class Surface {
  kCommandLine,      // skinmark
  kDaskCommandLine,  // python3 -m skinmark.dask
  kPython,           // the keyword arguments of skinmark.dask.mark_files
};

enum class Option {
  kHelp,
  kVersion,
  kInputs,
  // Output
  kOutput,
  kStdout,
  kFormat,
  kMask,
  kCover,
  kCoverMargin,
  kCoverBlock,
  kCoverColour,
  kForce,
  kSkipExisting,
  kKeepPaths,
  kKeepExtension,
  kStrip,
  kWebpQuality,
  kWebpEffort,
  kJpegQuality,
  kVideoCodec,
  kVideoQuality,
  kNoSubtitles,
  // Reporting
  kJson,
  kQuiet,
  kRegions,
  kMinRegionArea,
  kMaxRegions,
  // Rule
  kRuleFile,
  kHue,
  kSaturation,
  kValue,
  // Processing
  kRecursive,
  kJobs,
  kMaxPixels,
  kAcceptDamaged,
  kNoRotate,
  kKernel,
  kScheduler,
  kWorkers,
};

// What an option's value is, and so how it is read and checked.
enum class ValueKind {
  kHelp,        // prints the help and ends
  kVersion,     // prints the version and ends
  kInputs,      // the positional paths
  kFlag,        // no value on a command line; True or False in Python
  kInteger,     // decimal digits, from `minimum` to `maximum`
  kChoice,      // one of optionChoices(), in any case
  kText,        // any text but an empty one
  kPixelCount,  // a whole number of pixels from 1 up; "2.5e8" is understood
};

constexpr unsigned surfaceBit(Surface surface) { return 1u << static_cast<unsigned>(surface); }

struct OptionRow {
  Option option;
  const char* group;      // "Output", "Reporting", "Processing", "Other"; "" for INPUT
  unsigned surfaces;      // surfaceBit()s of the surfaces that take it
  const char* shortName;  // "-o", or nullptr
  const char* longName;   // "--output"; for kInputs the positional's name, "INPUT"
  const char* keyword;    // the Python name, and the key of settings dicts: "output_dir"
  ValueKind kind;
  const char* valueName;              // the value as the help names it ("DIR"), or nullptr
  const char* help;                   // broken into lines as --help shows them
  const char* details;                // what the manual says besides `help`, or ""
  std::vector<Option> excludes = {};  // earlier options it cannot be given with
  int minimum = 0;                    // kInteger
  int maximum = 0;
  const char* emptyValue = nullptr;  // kText: what its value is ("folder name")
  bool machineDefault = false;       // the default depends on the machine (its cores)
  std::vector<Option> needs = {};    // earlier options it is given with only (any one of them)
};

// Every option, in the order the help lists them (help and version last).
const std::vector<OptionRow>& optionTable();
const OptionRow& optionRow(Option option);
bool takesOption(Surface surface, Option option);

// The option's help as `surface` shows it, broken into lines as --help
// shows them: INPUT speaks of "-" only where it reads standard input.
std::string optionHelp(const OptionRow& row, Surface surface);

// Whether "-" reads a picture from standard input on `surface`: only
// skinmark's own command line, whose process reads it; Dask's workers
// cannot read the driver's.
bool readsStandardInput(Surface surface);

// The row whose keyword is `keyword` ("output_dir"), whichever surfaces
// take it; null when there is none.
const OptionRow* findKeyword(const std::string& keyword);

// kChoice: the values taken, in their canonical (lower) case.
std::vector<std::string> optionChoices(Option option);

// The picture format `name` (an extension or a --format value, in any
// case) stands for: "jpg" for "jpeg", "tiff" for "tif", else `name` lowered.
std::string pictureFormatNamed(const std::string& name);

// Everything options set: the batch run, and what each surface does around
// it.
struct OptionSettings {
  BatchSettings batch;
  bool json = false;      // one JSON line per input on stdout
  bool quiet = false;     // no progress bar, no closing notes
  std::string kernel;     // empty: the start-up choice (SKINMARK_KERNEL or the best)
  std::string scheduler;  // the Dask scheduler's address; empty: a local cluster
  int workers = 0;        // worker processes of a local cluster; 0: one per core
};

// The settings before any option is applied, as `surface` starts from
// (skinmark runs a file per core at once).
OptionSettings defaultOptionSettings(Surface surface);

// The value of `option` in `settings` as text that applyOption takes back:
// "true"/"false" for flags, "" where there is none (no kernel chosen, no
// worker count).
std::string optionValueText(Option option, const OptionSettings& settings);

// The default `surface` shows for `option`; "" for flags and options
// without one.
std::string optionDefault(Option option, Surface surface);

// The one reading of an option's value: checks `value` as `option` takes
// it and sets it in `settings`. A flag takes "" or "true" (set) and "false"
// (left unset); kInputs adds one path. The reason of a refusal names only
// the value ("Value 0 not in range 1 to 1024"); callers put the option's
// name before it (optionName).
Status applyOption(Option option, const std::string& value, OptionSettings& settings);

// How errors name the option on `surface`: its long name on command lines
// ("--jobs"), the keyword in Python ("jobs").
std::string optionName(Option option, Surface surface);

// How a hint names the option to a user of `surface`: the short name if
// there is one, else the long one ("-r", "--force"), and in Python the
// keyword as it is given ("force=True", "output_dir"). Empty when `surface`
// does not take the option, so that no hint names one it cannot use.
std::string optionSpelling(Option option, Surface surface);

struct OptionValue {
  Option option;
  std::string value;  // as applyOption takes it
};

// Applies `given` in table order, each through applyOption, and refuses
// options that exclude each other, and options given without one they
// need; a refusal names the options as `surface` does ("--webp-quality:
// Value 0 not in range 1 to 101", "--force excludes --skip-existing",
// "--max-regions requires --regions", "--min-region-area requires
// --regions or --cover"), the first of a pair being the
// earlier in the table.
Status applyOptions(const std::vector<OptionValue>& given, Surface surface,
                    OptionSettings& settings);

// Refuses "-" among the inputs where `surface` does not read standard
// input (readsStandardInput).
Status checkInputs(const BatchSettings& settings, Surface surface);

// What a command line needs once its options are read: an INPUT ("-" only
// where checkInputs takes it), and only one with --stdout.
Status checkCommandLine(const OptionSettings& settings, Surface surface);

// Refuses the option `argument` that `surface` does not take, with the
// option it most likely meant, or else (on command lines) how to give an
// input whose name starts with '-'.
std::string unknownOptionText(const std::string& argument, Surface surface);

// The command line's program, as a user types it.
const char* programName(Surface surface);

// What a command line says after a usage error: where the options are.
std::string usageHint(Surface surface);

// Which files are found in folders, as the help of a command line says it.
std::string inputFormatsNote();

}  // namespace skinmark::batch
