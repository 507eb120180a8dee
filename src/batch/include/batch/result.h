#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "batch/hints.h"
#include "batch/inputs.h"
#include "skinmark/regions.h"
#include "skinmark/rule.h"
#include "skinmark/status.h"

namespace skinmark::batch {

// The error of an input a run left undone because it was interrupted.
inline constexpr char kNotDoneText[] = "not done: the run was interrupted";

// How one input ended.
struct ItemResult {
  std::size_t index = 0;  // position in the run, 0 .. items-1
  std::string input;
  std::string output;  // empty when none was assigned
  MediaKind kind = MediaKind::kPicture;
  // Stopped by a signal, or never started because of one; nothing was
  // written. Reported with the error kNotDoneText.
  bool interrupted = false;
  bool skipped = false;   // its output existed and --skip-existing left it alone
  std::string errorPath;  // with `error`: the path the reason is about
  Status error;
  Hint hint = Hint::kNone;  // with `error`: the advice that goes with it
  int width = 0;
  int height = 0;
  std::uint64_t frames = 0;           // videos only
  std::uint64_t skinPixels = 0;       // over all frames for a video
  Rule rule;                          // the rule the figures were counted with
  std::vector<std::string> warnings;  // done, but with these reservations

  // With the regions option: a picture's skin regions and their count, or
  // a video's sidecar of each frame's (io::regionsPathOf).
  bool hasRegions = false;
  std::vector<SkinRegion> regions;
  std::uint64_t regionCount = 0;
  std::string regionsFile;

  // With covering: the mode's name ("blur") and a picture's boxes covered,
  // as io::coverRegions gives them.
  std::string cover;
  std::vector<cv::Rect> covered;
};

// The one serialised form of a result, reported and shipped alike: a JSON
// object whose keys come in this order.
//   input        the input as given ("-" for standard input)
//   output       the output's path, or null when none was assigned
// A done input then has
//   width, height, frames (videos only), skin_pixels (over all frames),
//   skin_ratio (skin_pixels over all pixels of all frames, 0 for none),
//   and with the regions option, a picture's
//     regions      its skin regions as regionsJson gives them, and
//     region_count the regions of at least the minimum area (all of them,
//                  however many the list shows);
//   a video's
//     regions_file the sidecar holding each frame's (regionsLine);
//   rule         the rule they were counted with, as a rule file holds it
//                (batch/rule_file.h): {"hue": [a, b], "saturation": [c, d],
//                "value": [e, f]};
//   and with covering
//     cover        the mode ("blur", "pixelate", "fill"), and a picture's
//     covered      boxes covered, [{"x", "y", "width", "height"}, ...], in
//                  the order they were covered (largest region first);
// a failed one
//   error        the reason, with the hint's advice for `surface`
//   error_path   the path the reason is about, only when it is not the input
//                (the output, one of its folders, "standard output");
// one whose existing output was left alone
//   skipped      true;
// and any of them, last, when there are some
//   warnings     the reservations, as a list of texts.
// An interrupted input is a failed one whose error is kNotDoneText. Strings
// hold the bytes of paths as they are, in any encoding. The index, the kind
// of a failed or skipped input, and the figures of a failed one are not
// part of the form.
nlohmann::ordered_json toJson(const ItemResult& result, Surface surface);

// The share of `pixels` that are skin, as skin_ratio reports it: 0 for none.
double skinRatio(std::uint64_t skinPixels, double pixels);

// The inverse of toJson: `result` as the object describes it (index 0, the
// hint's advice left in the error's text, the error about the input when
// no error_path is given). Fails, leaving `result` unchanged, on an object
// not of that form.
Status fromJson(const nlohmann::ordered_json& object, ItemResult& result);

// Skin regions as a JSON list of objects, largest first:
//   {"x", "y", "width", "height", "area", "cx", "cy"}.
nlohmann::ordered_json regionsJson(const std::vector<SkinRegion>& regions);

// One line of a video's regions sidecar (no newline): {"frame": its index
// from 0, "time": its timestamp in seconds, "regions": ..., "region_count":
// ...}, the regions as regionsJson gives them.
std::string regionsLine(std::uint64_t frame, double time, const SkinRegions& regions);

// toJson as text on one line (no newline), each byte of a string that is
// not valid UTF-8 replaced by U+FFFD, as JSON text must be UTF-8.
std::string jsonLine(const ItemResult& result, Surface surface);

// The name reports give the input: "standard input" for "-".
std::string reportedInput(const std::string& input);

}  // namespace skinmark::batch
