#include "options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <memory>
#include <thread>

#include "io/picture_io.h"
#include "skinmark/kernels.h"

namespace skinmark::cli {
namespace {

const std::map<std::string, batch::VideoCodec> kVideoCodecs = {
    {"ffv1", batch::VideoCodec::kFfv1},
    {"mp4v", batch::VideoCodec::kMp4v},
    {"avc1", batch::VideoCodec::kAvc1},
};

// INPUT is checked after parsing (so that an unknown option is named first)
// but is still required, as the usage line says.
class UsageFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* /*app*/, std::string name) const override {
    return "Usage: " + name + " [OPTIONS] INPUT...\n";
  }
};

// Edits (insertions, deletions, substitutions, swaps of neighbours) that
// turn `a` into `b`.
std::size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The long option a mistyped `name` (without "--") most likely meant: the
// only one it begins, else the nearest within two edits; "" when none is
// close.
std::string nearestLongOption(const CLI::App& app, const std::string& name) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& n : option->get_lnames()) names.push_back(n);
  }
  names.push_back("help");
  names.push_back("version");
  std::string prefixed;
  int prefixMatches = 0;
  for (const std::string& n : names) {
    if (!name.empty() && n.compare(0, name.size(), name) == 0) {
      prefixed = n;
      ++prefixMatches;
    }
  }
  if (prefixMatches == 1) return prefixed;
  std::string best;
  std::size_t bestDistance = 3;
  for (const std::string& n : names) {
    const std::size_t distance = editDistance(name, n);
    if (distance < bestDistance && distance < n.size() / 2 + 1) {
      best = n;
      bestDistance = distance;
    }
  }
  return best;
}

std::string unknownOptionText(const CLI::App& app, const std::string& argument) {
  if (argument.rfind("--", 0) == 0) {
    const std::string name = argument.substr(2, argument.find('=') - 2);
    const std::string nearest = nearestLongOption(app, name);
    if (!nearest.empty()) {
      return "unknown option " + argument + " (did you mean --" + nearest + "?)";
    }
  }
  return "unknown option " + argument + "; an input whose name starts with '-' goes after --, " +
         "as in: skinmark -- " + argument;
}

// A count of pixels: digits, or a decimal with an exponent ("2.5e8") whose
// value is a whole number. Computed exactly, without floating point.
bool parsePixelCount(const std::string& text, std::uint64_t& value) {
  std::size_t at = 0;
  std::string digits;
  long long exponent = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
    digits += text[at++];
  }
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
      digits += text[at++];
      --exponent;
    }
  }
  if (digits.empty()) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    long long written = 0;
    const std::size_t first = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) &&
           written < 1000) {
      written = written * 10 + (text[at++] - '0');
    }
    if (at == first) return false;
    exponent += negative ? -written : written;
  }
  if (at != text.size()) return false;
  // Trailing zeros absorb a negative exponent; what is left must be whole.
  while (exponent < 0 && digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  if (digits == "0") {
    value = 0;
    return true;
  }
  if (exponent < 0) return false;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t result = 0;
  for (char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (result > (kMax - digit) / 10) return false;
    result = result * 10 + digit;
  }
  for (long long i = 0; i < exponent; ++i) {
    if (result > kMax / 10) return false;
    result *= 10;
  }
  value = result;
  return true;
}

}  // namespace

ParseResult parseCommandLine(int argc, const char* const* argv, Options& options) {
  batch::BatchSettings& run = options.batch;
  run.maxPixels = io::kDefaultMaxPixels;
  run.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::string codecName = "ffv1";
  std::string maxPixelsText = std::to_string(io::kDefaultMaxPixels);

  CLI::App app("Marks every non-skin pixel of pictures and videos blue (or writes skin masks).",
               "skinmark");
  app.option_defaults()->always_capture_default();
  app.formatter(std::make_shared<UsageFormatter>());
  app.get_formatter()->column_width(34);
  // Unknown options are collected and worded below, with a suggestion.
  app.allow_extras();
  app.set_version_flag("--version", "skinmark " SKINMARK_VERSION, "Print the version and exit");
  app.footer(
      "In folders, pictures are found by extension (bmp dib jpg jpeg jpe png webp\n"
      "tif tiff pbm pgm ppm pnm pxm pfm sr ras hdr pic exr jp2) and videos too (mkv\n"
      "avi mp4 mov webm m4v); a file given by name is also told by its content.\n"
      "Existing outputs are kept unless --force; an output that would replace an\n"
      "input is refused. Put -- before inputs whose names start with '-'.\n"
      "Exit status: 0 all done, 1 some inputs failed (the others were done) or the\n"
      "report on stdout was lost, 2 usage error or unusable output folder (nothing\n"
      "was done), 130 interrupted (SIGINT), 143 terminated (SIGTERM).\n"
      "\n"
      "Examples:\n"
      "  skinmark holiday.jpg                  marks it into skinmark-out/holiday.png\n"
      "  skinmark -r -o marked photos/         a whole folder tree into marked/\n"
      "  skinmark -r --skip-existing -o marked photos/   resume, or add new photos\n"
      "  skinmark --mask -o masks photos/      8-bit skin masks\n"
      "  skinmark --json -o out photos/ | jq -s 'sort_by(.skin_ratio)'\n"
      "  skinmark --keep-paths -o out photos/*/IMG_0001.jpg\n"
      "  curl -s URL | skinmark --stdout --format jpg - > marked.jpg\n"
      "  skinmark -o out -- -name-with-dash.png");

  app.add_option("INPUT", run.inputs,
                 "Picture or video files, or folders of them (their pictures\n"
                 "and videos; with -r also those of subfolders); - reads one\n"
                 "picture from standard input (its output: stdin.<format>)")
      ->default_str("")
      ->type_name("PATH...");

  const std::string output = "Output";
  CLI::Option* outputFolder =
      app.add_option("-o,--output", run.outputDir,
                     "Folder for the results, created if missing. A file given by\n"
                     "name lands at DIR/<its name>.<format>; files found in a\n"
                     "folder keep their path inside that folder")
          ->type_name("DIR")
          ->group(output);
  CLI::Option* toStdout = app.add_flag("--stdout", run.toStdout,
                                       "Write the result of the one INPUT (a picture) to standard\n"
                                       "output, in --format, instead of to a folder")
                              ->excludes(outputFolder)
                              ->group(output);
  app.add_option("--format", run.format,
                 "Picture output format. Lossless: png, bmp, tiff, webp (at\n"
                 "--webp-quality 101). Lossy: jpg")
      ->type_name("EXT")
      ->check(CLI::IsMember({"png", "bmp", "tiff", "webp", "jpg"}, CLI::ignore_case))
      ->group(output);
  app.add_flag("--mask", run.mask,
               "Write a mask (255 skin, 0 not) instead of the marked copy:\n"
               "8-bit single-channel (webp, which has no grey form: three\n"
               "equal channels; video: grey frames)")
      ->group(output);
  CLI::Option* force =
      app.add_flag("--force", run.force, "Replace existing outputs (never an input)")
          ->group(output);
  app.add_flag("--skip-existing", run.skipExisting,
               "Leave existing outputs alone and go on (to resume a run or\n"
               "add new files); not an error")
      ->excludes(force)
      ->group(output);
  app.add_flag("--keep-paths", run.keepPaths,
               "Outputs keep each input's whole folder path under DIR\n"
               "(photos/a/x.jpg -> DIR/photos/a/x.png; paths with .. or\n"
               "absolute ones: from the root)")
      ->group(output);
  app.add_flag("--keep-extension", run.keepExtension,
               "Outputs keep the input's extension in their name\n"
               "(a.bmp -> a.bmp.png), so a.bmp and a.jpg do not collide")
      ->group(output);
  app.add_option("--webp-quality", run.webpQuality, "WebP quality: 1..100 lossy, 101 lossless")
      ->type_name("Q")
      ->check(CLI::Range(1, 101).description(""))
      ->group(output);
  app.add_option("--jpeg-quality", run.jpegQuality, "JPEG quality: 0..100")
      ->type_name("Q")
      ->check(CLI::Range(0, 100).description(""))
      ->group(output);
  app.add_option("--video-codec", codecName,
                 "Video output codec: ffv1 (lossless, .mkv; .mov for rotated\n"
                 "clips), mp4v (lossy MPEG-4 Visual, .mp4) or avc1 (lossy\n"
                 "H.264 4:4:4 through libx264, .mp4). Masks are always ffv1")
      ->type_name("NAME")
      ->check(CLI::IsMember({"ffv1", "mp4v", "avc1"}, CLI::ignore_case))
      ->group(output);
  app.add_option("--video-quality", run.videoQuality,
                 "H.264 quality (constant rate factor): 0 lossless .. 51")
      ->type_name("CRF")
      ->check(CLI::Range(0, 51).description(""))
      ->group(output);

  const std::string report = "Reporting";
  app.add_flag("--json", options.json,
               "One JSON object per input on stdout, in input order: input,\n"
               "output, width, height, skin_pixels, skin_ratio (videos:\n"
               "also frames; figures over all frames); failed inputs: input,\n"
               "output, error; existing outputs left alone: skipped")
      ->excludes(toStdout)
      ->group(report);
  app.add_flag("-q,--quiet", options.quiet,
               "No progress bar (there is one only when stderr is a terminal)")
      ->group(report);

  const std::string processing = "Processing";
  app.add_flag("-r,--recursive", run.recursive, "Descend into subfolders")->group(processing);
  app.add_option("-j,--jobs", run.jobs,
                 "Files processed at once (default: all cores); the cores\n"
                 "left over go to the marking of each picture")
      ->check(CLI::Range(1, 1024).description(""))
      ->type_name("N")
      ->group(processing);
  app.add_option("--max-pixels", maxPixelsText,
                 "Refuse pictures (and video frames) that declare more pixels\n"
                 "than this, before decoding them (2.5e8 is understood)")
      ->type_name("N")
      ->group(processing);
  app.add_flag("--accept-damaged", run.acceptDamaged,
               "Mark what a damaged (cut off or corrupt) input still\n"
               "decodes to, with a warning, instead of failing on it")
      ->group(processing);
  app.add_flag("--no-rotate", run.noRotate,
               "Ignore EXIF orientation and keep pictures as stored (by default\n"
               "they are turned upright), so masks align with the stored pixels")
      ->group(processing);
  const std::vector<std::string> kernels = availableKernels();
  app.add_option("--kernel", options.kernel,
                 "Marking kernel, for tests and benchmarks (default:\n"
                 "$SKINMARK_KERNEL, else the fastest). Results are the same")
      ->type_name("NAME")
      ->check(CLI::IsMember(kernels, CLI::ignore_case))
      ->group(processing);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return {ParseResult::Kind::kHelp, app.help()};
  } catch (const CLI::CallForAllHelp&) {
    return {ParseResult::Kind::kHelp, app.help("", CLI::AppFormatMode::All)};
  } catch (const CLI::CallForVersion&) {
    return {ParseResult::Kind::kVersion, "skinmark " SKINMARK_VERSION "\n"};
  } catch (const CLI::ParseError& e) {
    return {ParseResult::Kind::kUsageError, e.what()};
  }
  // With extras allowed, CLI11 also lists the end-of-options mark "--".
  for (const std::string& unknown : app.remaining()) {
    if (unknown != "--") return {ParseResult::Kind::kUsageError, unknownOptionText(app, unknown)};
  }
  if (run.inputs.empty()) return {ParseResult::Kind::kUsageError, "INPUT is required"};
  if (run.toStdout && run.inputs.size() != 1) {
    return {ParseResult::Kind::kUsageError, "--stdout takes exactly one INPUT"};
  }
  if (!parsePixelCount(maxPixelsText, run.maxPixels) || run.maxPixels == 0) {
    return {ParseResult::Kind::kUsageError,
            "--max-pixels: " + maxPixelsText + " is not a whole number of pixels from 1 to " +
                std::to_string(std::numeric_limits<std::uint64_t>::max())};
  }
  std::transform(run.format.begin(), run.format.end(), run.format.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::transform(codecName.begin(), codecName.end(), codecName.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  run.videoCodec = kVideoCodecs.at(codecName);
  if (run.outputDir.empty()) {
    return {ParseResult::Kind::kUsageError, "--output: the folder name is empty"};
  }
  return {};
}

}  // namespace skinmark::cli
