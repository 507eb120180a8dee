#include "batch/options.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <stdexcept>
#include <utility>

#include "batch/inputs.h"
#include "batch/rule_file.h"
#include "io/formats.h"
#include "io/picture_io.h"
#include "io/video_io.h"
#include "skinmark/kernels.h"

namespace skinmark::batch {
namespace {

// One bit per surface, so a row can name several at once; takesOption tests a surface's bit
// against the row's mask.
constexpr unsigned kOnSkinmark = surfaceBit(Surface::kCommandLine);
constexpr unsigned kOnDask = surfaceBit(Surface::kDaskCommandLine);
constexpr unsigned kOnPython = surfaceBit(Surface::kPython);
constexpr unsigned kCommandLines = kOnSkinmark | kOnDask;
constexpr unsigned kEverywhere = kCommandLines | kOnPython;

// The picture formats written. The video codecs are io's table
// (io/video_io.h).
const std::vector<std::string> kPictureFormats = {"png", "bmp", "tiff", "webp", "jpg"};

// Other names --format takes for a format; outputs carry the format's own
// extension (--format jpeg writes .jpg).
const std::pair<const char*, const char*> kPictureFormatAliases[] = {{"jpeg", "jpg"},
                                                                     {"tif", "tiff"}};

// INPUT's help, and the clause on "-" that only the surface that reads
// standard input adds (optionHelp).
const char kInputsHelp[] =
    "Picture or video files, or folders of them (their pictures\n"
    "and videos; with -r also those of subfolders)";
// Starts with a semicolon because it is appended directly to the end of kInputsHelp.
const char kStdinInputHelp[] =
    "; - reads one\npicture from standard input (its output: stdin.<format>)";

// The rows, in the order --help and the manual list them.
std::vector<OptionRow> makeTable() {
  using K = ValueKind;
  const char* output = "Output";
  const char* reporting = "Reporting";
  const char* processing = "Processing";
  const char* rule = "Rule";
  // clang-format off
  // Each row: option, group, surfaces, short and long names, keyword, kind,
  // value name; the help; the manual's details; then, where they apply,
  // the options excluded, the range, what an empty text is, and whether
  // the default depends on the machine.
  std::vector<OptionRow> rows = {
      {Option::kInputs, "", kEverywhere, nullptr, "INPUT", "inputs", K::kInputs, "PATH...",
       kInputsHelp, ""},

      {Option::kOutput, output, kEverywhere, "-o", "--output", "output_dir", K::kText, "DIR",
       "Folder for the results, created if missing. A file given by\n"
       "name lands at DIR/<its name>.<format>; files found in a\n"
       "folder keep their path inside that folder",
       "",
       {}, 0, 0, "folder name"},
      {Option::kStdout, output, kOnSkinmark, nullptr, "--stdout", "stdout", K::kFlag, nullptr,
       "Write the result of the one INPUT (a picture) to standard\n"
       "output, in --format, instead of to a folder",
       "",
       {Option::kOutput}},
      {Option::kFormat, output, kEverywhere, nullptr, "--format", "format", K::kChoice, "EXT",
       "Picture output format. Lossless: png, bmp, tiff (or tif),\n"
       "webp (at --webp-quality 101). Lossy: jpg (or jpeg)",
       ""},
      {Option::kMask, output, kEverywhere, nullptr, "--mask", "mask", K::kFlag, nullptr,
       "Write a mask (255 skin, 0 not) instead of the marked copy:\n"
       "8-bit single-channel (webp, which has no grey form: three\n"
       "equal channels; video: grey frames)",
       ""},
      {Option::kCover, output, kEverywhere, nullptr, "--cover", "cover", K::kChoice, "MODE",
       "Write the input with the box of every skin region covered,\n"
       "instead of the marked copy: blur, pixelate or fill",
       "Every region of at least --min-region-area pixels is covered, whatever --max-regions "
       "lists; everything outside the boxes keeps its decoded bytes. blur: three passes of a box "
       "blur whose radius is an eighth of the box's longer side, from the box's own pixels. "
       "pixelate: blocks of --cover-block pixels from the box's top-left, each the rounded mean "
       "of its pixels. fill: --cover-colour. With --json, cover and covered (the boxes: x, y, "
       "width, height) are reported.",
       {Option::kMask}},
      {Option::kCoverMargin, output, kEverywhere, nullptr, "--cover-margin", "cover_margin",
       K::kInteger, "PX",
       "With --cover: grow each box by PX pixels on every side,\n"
       "clipped to the picture",
       "",
       {}, 0, std::numeric_limits<int>::max(), nullptr, false, {Option::kCover}},
      {Option::kCoverBlock, output, kEverywhere, nullptr, "--cover-block", "cover_block",
       K::kInteger, "N",
       "With --cover pixelate: blocks of N x N pixels",
       "",
       {}, 1, std::numeric_limits<int>::max(), nullptr, false, {Option::kCover}},
      {Option::kCoverColour, output, kEverywhere, nullptr, "--cover-colour", "cover_colour",
       K::kText, "COLOUR",
       "With --cover fill: the colour, as #rrggbb or R,G,B",
       "",
       {}, 0, 0, "colour", false, {Option::kCover}},
      {Option::kForce, output, kEverywhere, nullptr, "--force", "force", K::kFlag, nullptr,
       "Replace existing outputs (never an input)",
       "An output that would replace an input of the run is refused even so."},
      {Option::kSkipExisting, output, kEverywhere, nullptr, "--skip-existing", "skip_existing",
       K::kFlag, nullptr,
       "Leave existing outputs alone and go on (to resume a run or\n"
       "add new files); not an error",
       "With --json their lines say \"skipped\": true.",
       {Option::kForce}},
      {Option::kKeepPaths, output, kEverywhere, nullptr, "--keep-paths", "keep_paths", K::kFlag,
       nullptr,
       "Outputs keep each input's whole folder path under DIR\n"
       "(photos/a/x.jpg -> DIR/photos/a/x.png; paths with .. or\n"
       "absolute ones: from the root)",
       "Those are placed under DIR too, never outside it."},
      {Option::kKeepExtension, output, kEverywhere, nullptr, "--keep-extension", "keep_extension",
       K::kFlag, nullptr,
       "Outputs keep the input's extension in their name\n"
       "(a.bmp -> a.bmp.png), so a.bmp and a.jpg do not collide",
       ""},
      {Option::kStrip, output, kEverywhere, nullptr, "--strip", "strip", K::kFlag, nullptr,
       "Write pictures without the input's ICC profile and EXIF\n"
       "(by default kept in png, jpg and webp outputs; tiff: the\n"
       "profile)",
       "Masks never carry the profile."},
      {Option::kWebpQuality, output, kEverywhere, nullptr, "--webp-quality", "webp_quality",
       K::kInteger, "Q",
       "WebP quality: 1..100 lossy, 101 lossless",
       "",
       {}, 1, 101},
      {Option::kWebpEffort, output, kEverywhere, nullptr, "--webp-effort", "webp_effort",
       K::kInteger, "N",
       "Lossless WebP effort, as cwebp -z: 0 fastest .. 9 smallest",
       "Lossy WebP (--webp-quality 1..100) is written at libwebp's own effort.",
       {}, io::kWebpEffortFastest, io::kWebpEffortSmallest},
      {Option::kJpegQuality, output, kEverywhere, nullptr, "--jpeg-quality", "jpeg_quality",
       K::kInteger, "Q",
       "JPEG quality: 0..100",
       "",
       {}, 0, 100},
      {Option::kVideoCodec, output, kEverywhere, nullptr, "--video-codec", "video_codec",
       K::kChoice, "NAME",
       "Video output codec: ffv1 (lossless, .mkv; .mov for rotated\n"
       "clips), mp4v (lossy MPEG-4 Visual, .mp4) or avc1 (lossy\n"
       "H.264 4:4:4 through libx264, .mp4). Masks are always ffv1",
       "Every size is kept, audio and data streams are copied unchanged, subtitles as the "
       "container holds them (see --no-subtitles), and every frame keeps its timestamp."},
      {Option::kVideoQuality, output, kEverywhere, nullptr, "--video-quality", "video_quality",
       K::kInteger, "CRF",
       "H.264 quality (constant rate factor): 0 lossless .. 51",
       "",
       {}, 0, 51},
      {Option::kNoSubtitles, output, kEverywhere, nullptr, "--no-subtitles", "no_subtitles",
       K::kFlag, nullptr,
       "Leave out videos' subtitle streams (by default text\n"
       "subtitles are converted to a kind the output holds, and\n"
       "picture subtitles it cannot hold are an error)",
       "Text subtitles become SubRip in Matroska and mov_text in MP4 or QuickTime, with their "
       "timing, language and (where the container stores one) title."},

      {Option::kJson, reporting, kCommandLines, nullptr, "--json", "json", K::kFlag, nullptr,
       "One JSON object per input on stdout, in input order: input,\n"
       "output, width, height, skin_pixels, skin_ratio (videos:\n"
       "also frames; figures over all frames); failed inputs: input,\n"
       "output, error; existing outputs left alone: skipped",
       "Bytes of a path that are not UTF-8 appear as U+FFFD.",
       {Option::kStdout}},
      {Option::kQuiet, reporting, kCommandLines, "-q", "--quiet", "quiet", K::kFlag, nullptr,
       "No progress bar (there is one only when stderr is a terminal)",
       ""},

      {Option::kRegions, reporting, kEverywhere, nullptr, "--regions", "regions", K::kFlag,
       nullptr,
       "Add the skin regions (8-connected) to each picture's JSON\n"
       "line: regions (x, y, width, height, area, cx, cy; largest\n"
       "first) and region_count; a video's go to OUTPUT.regions.jsonl,\n"
       "one line per frame, named by regions_file",
       "Ties in area go by the box's top, then its left. Without --json a picture's regions are "
       "not shown."},
      {Option::kMinRegionArea, reporting, kEverywhere, nullptr, "--min-region-area",
       "min_region_area", K::kInteger, "N",
       "With --regions or --cover: leave out regions of fewer than\n"
       "N pixels, from the list, region_count and the covered boxes",
       "",
       {}, 1, std::numeric_limits<int>::max(), nullptr, false, {Option::kRegions, Option::kCover}},
      {Option::kMaxRegions, reporting, kEverywhere, nullptr, "--max-regions", "max_regions",
       K::kInteger, "N",
       "With --regions: list the N largest regions only (default:\n"
       "all; 0 lists none); region_count still counts them all",
       "",
       {}, 0, std::numeric_limits<int>::max(), nullptr, false, {Option::kRegions}},
      {Option::kRuleFile, rule, kEverywhere, nullptr, "--rule", "rule_file", K::kText, "FILE",
       "Judge pixels by the rule in FILE, JSON such as {\"hue\": [0, 33],\n"
       "\"saturation\": [51, 255], \"value\": [0, 255]}; a range left\n"
       "out is the default's. --hue, --saturation, --value override it",
       "The file is UTF-8 JSON of at most 64 KiB; any other key, or an end that is not an "
       "integer, is refused.",
       {}, 0, 0, "file name"},
      {Option::kHue, rule, kEverywhere, nullptr, "--hue", "hue", K::kText, "MIN:MAX",
       "Skin hues, 0..359 (MIN above MAX wraps through 0: 340:20\n"
       "is 340..359 and 0..20)",
       "Hue, saturation and value are the integers the rule has always computed; every "
       "output made without rule options is unchanged."},
      {Option::kSaturation, rule, kEverywhere, nullptr, "--saturation", "saturation", K::kText,
       "MIN:MAX",
       "Skin saturations, 0..255, MIN <= MAX",
       ""},
      {Option::kValue, rule, kEverywhere, nullptr, "--value", "value", K::kText, "MIN:MAX",
       "Skin values (brightness), 0..255, MIN <= MAX",
       ""},

      {Option::kRecursive, processing, kEverywhere, "-r", "--recursive", "recursive", K::kFlag,
       nullptr,
       "Descend into subfolders",
       "Each folder is visited once, and the output folder never."},
      {Option::kJobs, processing, kOnSkinmark, "-j", "--jobs", "jobs", K::kInteger, "N",
       "Files processed at once (default, and 0: all cores); the\n"
       "cores left over go to the marking of each picture",
       "",
       {}, 0, 1024, nullptr, true},
      {Option::kMaxPixels, processing, kEverywhere, nullptr, "--max-pixels", "max_pixels",
       K::kPixelCount, "N",
       "Refuse pictures (and video frames) that declare more pixels\n"
       "than this, before decoding them (2.5e8 is understood)",
       "Decoded pixels take 3 bytes each."},
      {Option::kAcceptDamaged, processing, kEverywhere, nullptr, "--accept-damaged",
       "accept_damaged", K::kFlag, nullptr,
       "Mark what a damaged (cut off or corrupt) input still\n"
       "decodes to, with a warning, instead of failing on it",
       "Without it such an input is an error: \"path: the picture is damaged: what\" (or \"the "
       "video is damaged\")."},
      {Option::kNoRotate, processing, kEverywhere, nullptr, "--no-rotate", "no_rotate", K::kFlag,
       nullptr,
       "Ignore EXIF orientation and keep pictures as stored (by default\n"
       "they are turned upright), so masks align with the stored pixels",
       "Upright is how cv::imread turns them."},
      {Option::kKernel, processing, kOnSkinmark, nullptr, "--kernel", "kernel", K::kChoice,
       "NAME",
       "Marking kernel, for tests and benchmarks (default:\n"
       "$SKINMARK_KERNEL, else the fastest). Results are the same",
       "The names are reference, scalar, simd and each SIMD target this CPU runs (such as avx2); "
       "SKINMARK_KERNEL takes the same names."},
      {Option::kScheduler, processing, kOnDask, nullptr, "--scheduler", "scheduler", K::kText,
       "ADDRESS",
       "The scheduler of a running cluster to run on, such as\n"
       "tcp://host:8786 (default: a local cluster)",
       "",
       {}, 0, 0, "address"},
      {Option::kWorkers, processing, kOnDask | kOnPython, nullptr, "--workers", "workers",
       K::kInteger, "N",
       "Worker processes of the local cluster (default: one per core)",
       "",
       {Option::kScheduler}, 1, 1024, nullptr, true},

      {Option::kHelp, "Other", kCommandLines, "-h", "--help", "help", K::kHelp, nullptr,
       "Print this help message and exit",
       ""},
      {Option::kVersion, "Other", kOnSkinmark, nullptr, "--version", "version", K::kVersion,
       nullptr,
       "Print the version and exit",
       ""},
  };
  // clang-format on
  return rows;
}

// -j's default, and what -j 0 asks for: one file at a time per core.
int oneJobPerCore() { return static_cast<int>(usableCores()); }

std::string lowered(std::string text) {
  // The parameter is an unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 have where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string joined(const std::vector<std::string>& words, const char* separator) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : separator) + word;
  return text;
}

// Decimal digits with an optional sign, and nothing else (no spaces, no
// octal or hexadecimal forms).
bool parseInteger(const std::string& text, long long& value) {
  // Starts behind a sign if there is one. An empty text and a lone sign both leave no digits, so
  // the next line refuses them, and text[0] can be read after it.
  std::size_t at = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
  if (at == text.size()) return false;
  const bool negative = text[0] == '-';
  long long result = 0;
  for (; at < text.size(); ++at) {
    if (!std::isdigit(static_cast<unsigned char>(text[at]))) return false;
    // Tested before multiplying, with room left for any next digit, so neither the product nor the
    // negation below can overflow. A few values just under the type's maximum are refused as well,
    // far beyond the range of any row.
    if (result > (std::numeric_limits<long long>::max() - 9) / 10) return false;
    result = result * 10 + (text[at] - '0');
  }
  value = negative ? -result : result;
  return true;
}

// A count of pixels: digits, or a decimal with an exponent ("2.5e8") whose
// value is a whole number. Computed exactly, without floating point.
// A colour as #rrggbb (hex digits in any case) or R,G,B (decimal, 0 to
// 255 each, nothing else around them), into blue, green, red.
bool parseColour(const std::string& text, std::array<std::uint8_t, 3>& bgr) {
  std::array<int, 3> rgb = {0, 0, 0};
  if (!text.empty() && text[0] == '#') {
    if (text.size() != 7) return false;
    for (int i = 0; i < 3; ++i) {
      for (int j = 1; j <= 2; ++j) {
        const char c = text[static_cast<std::size_t>(i * 2 + j)];
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
        rgb[i] = rgb[i] * 16 + (std::isdigit(static_cast<unsigned char>(c)) != 0
                                    ? c - '0'
                                    : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
      }
    }
  } else {
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
      const std::size_t end = i < 2 ? text.find(',', start) : text.size();
      if (end == std::string::npos) return false;
      const std::string part = text.substr(start, end - start);
      if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
          })) {
        return false;
      }
      rgb[i] = std::stoi(part);
      if (rgb[i] > 255) return false;
      start = end + 1;
    }
  }
  bgr = {static_cast<std::uint8_t>(rgb[2]), static_cast<std::uint8_t>(rgb[1]),
         static_cast<std::uint8_t>(rgb[0])};
  return true;
}

// A count of pixels: digits, or a decimal with an exponent ("2.5e8") whose
// value is a whole number. Computed exactly, without floating point.
bool parsePixelCount(const std::string& text, std::uint64_t& value) {
  std::size_t at = 0;
  // The number is held as its digits and a power of ten: "2.5e8" becomes the digits 25 with
  // exponent -1 + 8 = 7, hence 250000000. Each digit after the point lowers the exponent by one.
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
    // Remembers where the exponent's digits begin, so that "2e" and "2e+" are refused for having
    // none. The loop stops once the value reaches 1000, which keeps it small; digits left over
    // then fail the check for the end of the text.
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
  // Strips leading zeros but keeps the last digit. For a text of zeros only, the search finds
  // nothing and returns the largest size, so the minimum picks size - 1 and "0" remains.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  // Zero is settled before the exponent is looked at, since it is whole with any exponent, such as
  // in "0.0" or "0e-5".
  if (digits == "0") {
    value = 0;
    return true;
  }
  if (exponent < 0) return false;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t result = 0;
  for (char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Compares with the largest value that still has room for this digit, so the multiplication
    // and addition cannot wrap around.
    if (result > (kMax - digit) / 10) return false;
    result = result * 10 + digit;
  }
  // The result is at least 1 here, so a huge exponent ends the loop by the overflow check after at
  // most 20 rounds, as 10 to the 20th does not fit in 64 bits.
  for (long long i = 0; i < exponent; ++i) {
    if (result > kMax / 10) return false;
    result *= 10;
  }
  value = result;
  return true;
}

// Where each option's value is kept, for reading (const settings) and for
// setting.
template <typename Settings>
auto flagOf(Option option, Settings& settings) -> decltype(&settings.json) {
  auto& run = settings.batch;
  switch (option) {
    case Option::kStdout:
      return &run.toStdout;
    case Option::kMask:
      return &run.mask;
    case Option::kForce:
      return &run.force;
    case Option::kSkipExisting:
      return &run.skipExisting;
    case Option::kKeepPaths:
      return &run.keepPaths;
    case Option::kKeepExtension:
      return &run.keepExtension;
    case Option::kJson:
      return &settings.json;
    case Option::kQuiet:
      return &settings.quiet;
    case Option::kRecursive:
      return &run.recursive;
    case Option::kAcceptDamaged:
      return &run.acceptDamaged;
    case Option::kNoRotate:
      return &run.noRotate;
    case Option::kStrip:
      return &run.strip;
    case Option::kNoSubtitles:
      return &run.noSubtitles;
    case Option::kRegions:
      return &run.regions;
    default:
      return nullptr;
  }
}

template <typename Settings>
auto integerOf(Option option, Settings& settings) -> decltype(&settings.workers) {
  switch (option) {
    case Option::kWebpQuality:
      return &settings.batch.webpQuality;
    case Option::kWebpEffort:
      return &settings.batch.webpEffort;
    case Option::kJpegQuality:
      return &settings.batch.jpegQuality;
    case Option::kVideoQuality:
      return &settings.batch.videoQuality;
    case Option::kJobs:
      return &settings.batch.jobs;
    case Option::kMinRegionArea:
      return &settings.batch.minRegionArea;
    case Option::kMaxRegions:
      return &settings.batch.maxRegions;
    case Option::kCoverMargin:
      return &settings.batch.cover.margin;
    case Option::kCoverBlock:
      return &settings.batch.cover.block;
    case Option::kWorkers:
      return &settings.workers;
    default:
      return nullptr;
  }
}

// Holds free texts and those choices that are stored as text. The video codec is a choice too, but
// it is stored as an enumerator, so it gets null here and is converted by its callers.
template <typename Settings>
auto textOf(Option option, Settings& settings) -> decltype(&settings.kernel) {
  switch (option) {
    case Option::kOutput:
      return &settings.batch.outputDir;
    case Option::kFormat:
      return &settings.batch.format;
    case Option::kKernel:
      return &settings.kernel;
    case Option::kScheduler:
      return &settings.scheduler;
    default:
      return nullptr;
  }
}

// Edits (insertions, deletions, substitutions, swaps of neighbours) that
// turn `a` into `b`.
std::size_t editDistance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i characters of `a` and the first j of `b`. The
  // first column and row are pure deletions and insertions, and the answer ends up in the last
  // cell.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // The last two characters are the same pair in swapped order, so both are settled by one
      // edit: "msak" is 1 away from "mask", where substitutions alone would make it 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The name a mistyped `name` most likely meant: the only one it begins,
// else the nearest within two edits; "" when none is close.
std::string nearestName(const std::string& name, const std::vector<std::string>& names) {
  std::string prefixed;
  int prefixMatches = 0;
  for (const std::string& n : names) {
    if (!name.empty() && n.compare(0, name.size(), name) == 0) {
      prefixed = n;
      ++prefixMatches;
    }
  }
  // A beginning shared by several names decides nothing: "web" yields webp-quality at once, while
  // "keep" fits both keep-paths and keep-extension and goes on to the edit distance, where neither
  // is near enough.
  if (prefixMatches == 1) return prefixed;
  std::string best;
  // One more than the largest distance accepted, so the strict comparison below lets through two
  // edits at most.
  std::size_t bestDistance = 3;
  for (const std::string& n : names) {
    const std::size_t distance = editDistance(name, n);
    // The second limit grows with the name's length, so that a short name is not suggested for a
    // word that shares little with it: three letters would allow one edit, four letters two. On a
    // tie the name listed first stays.
    if (distance < bestDistance && distance < n.size() / 2 + 1) {
      best = n;
      bestDistance = distance;
    }
  }
  return best;
}

// The rule field ("hue") an option sets, or null.
const char* ruleFieldOf(Option option) {
  switch (option) {
    case Option::kHue:
      return "hue";
    case Option::kSaturation:
      return "saturation";
    case Option::kValue:
      return "value";
    default:
      return nullptr;
  }
}

// A flag passed as "false" counts as left out when exclusions are checked, so a caller may pass
// force as false together with skip_existing as true. An empty value is a flag that was simply
// named and counts as given.
bool isGiven(const OptionValue& given) {
  return optionRow(given.option).kind != ValueKind::kFlag || given.value != "false";
}

}  // namespace

const std::vector<OptionRow>& optionTable() {
  // Built on first use and kept until the program ends. The initialisation is thread-safe, and the
  // rows are not changed afterwards, so the references and pointers that optionRow and findKeyword
  // hand out stay valid.
  static const std::vector<OptionRow> rows = makeTable();
  return rows;
}

std::string optionHelp(const OptionRow& row, Surface surface) {
  if (row.option == Option::kInputs && readsStandardInput(surface)) {
    return std::string(row.help) + kStdinInputHelp;
  }
  return row.help;
}

bool readsStandardInput(Surface surface) { return surface == Surface::kCommandLine; }

const OptionRow& optionRow(Option option) {
  for (const OptionRow& row : optionTable()) {
    if (row.option == option) return row;
  }
  // Reached only when an option was declared without adding its row, which is a programming error
  // and not something a user's input can cause.
  throw std::logic_error("an option without a row of the option table");
}

bool takesOption(Surface surface, Option option) {
  return (optionRow(option).surfaces & surfaceBit(surface)) != 0;
}

// Searches the rows of all surfaces, so a match does not yet mean that the caller's surface takes
// the option; takesOption answers that. Null when no row has the keyword.
const OptionRow* findKeyword(const std::string& keyword) {
  for (const OptionRow& row : optionTable()) {
    if (keyword == row.keyword) return &row;
  }
  return nullptr;
}

std::vector<std::string> optionChoices(Option option) {
  switch (option) {
    case Option::kFormat:
      return kPictureFormats;
    case Option::kVideoCodec: {
      std::vector<std::string> names;
      for (const io::VideoCodecEntry& codec : io::videoCodecs()) names.push_back(codec.name);
      return names;
    }
    case Option::kKernel:
      return availableKernels();
    case Option::kCover:
      return {"blur", "pixelate", "fill"};
    default:
      return {};
  }
}

OptionSettings defaultOptionSettings(Surface surface) {
  OptionSettings settings;
  settings.batch = defaultSettings();
  if (surface == Surface::kCommandLine) {
    settings.batch.jobs = oneJobPerCore();
  }
  return settings;
}

std::string optionValueText(Option option, const OptionSettings& settings) {
  if (const bool* flag = flagOf(option, settings)) return *flag ? "true" : "false";
  if (option == Option::kWorkers)
    return settings.workers > 0 ? std::to_string(settings.workers) : "";
  if (option == Option::kMaxRegions && settings.batch.maxRegions < 0) return "";
  if (const int* number = integerOf(option, settings)) return std::to_string(*number);
  if (const std::string* text = textOf(option, settings)) return *text;
  if (option == Option::kMaxPixels) return std::to_string(settings.batch.maxPixels);
  if (option == Option::kVideoCodec) return io::videoCodecEntry(settings.batch.videoCodec).name;
  if (const char* field = ruleFieldOf(option)) return ruleRangeText(field, settings.batch.rule);
  if (option == Option::kCover) return coverModeName(settings.batch.cover.mode);
  if (option == Option::kCoverColour) {
    const auto& bgr = settings.batch.cover.colourBgr;
    return std::to_string(bgr[2]) + "," + std::to_string(bgr[1]) + "," + std::to_string(bgr[0]);
  }
  return "";
}

std::string optionDefault(Option option, Surface surface) {
  // A flag is off unless named, so it has no default worth showing, and the "false" of
  // optionValueText is not passed on.
  if (optionRow(option).kind == ValueKind::kFlag) return "";
  return optionValueText(option, defaultOptionSettings(surface));
}

Status applyOption(Option option, const std::string& value, OptionSettings& settings) {
  const OptionRow& row = optionRow(option);
  // The rule's options are read whole here; the table applies --rule before
  // the ranges given beside it.
  if (option == Option::kRuleFile) {
    if (value.empty()) return Status::error(std::string("the ") + row.emptyValue + " is empty");
    return readRuleFile(value, settings.batch.rule);
  }
  if (const char* field = ruleFieldOf(option)) {
    return setRuleRange(field, value, settings.batch.rule);
  }
  switch (row.kind) {
    case ValueKind::kHelp:
    case ValueKind::kVersion:
      return {};
    case ValueKind::kInputs:
      settings.batch.inputs.push_back(value);
      return {};
    case ValueKind::kFlag:
      if (value != "" && value != "true" && value != "false") {
        return Status::error(value + " is neither true nor false");
      }
      *flagOf(option, settings) = value != "false";
      return {};
    case ValueKind::kInteger: {
      long long number = 0;
      if (!parseInteger(value, number) || number < row.minimum || number > row.maximum) {
        return Status::error("Value " + value + " not in range " + std::to_string(row.minimum) +
                             " to " + std::to_string(row.maximum));
      }
      if (option == Option::kJobs && number == 0) number = oneJobPerCore();
      *integerOf(option, settings) = static_cast<int>(number);
      return {};
    }
    case ValueKind::kChoice: {
      const std::vector<std::string> choices = optionChoices(option);
      const std::string name =
          option == Option::kFormat ? pictureFormatNamed(value) : lowered(value);
      const auto chosen = std::find(choices.begin(), choices.end(), name);
      if (chosen == choices.end()) {
        return Status::error(value + " not in {" + joined(choices, ",") + "}");
      }
      if (option == Option::kCover) {
        settings.batch.cover.mode = coverModeNamed(*chosen);
      } else if (option == Option::kVideoCodec) {
        for (const io::VideoCodecEntry& codec : io::videoCodecs()) {
          if (*chosen == codec.name) settings.batch.videoCodec = codec.codec;
        }
      } else {
        *textOf(option, settings) = *chosen;
      }
      return {};
    }
    case ValueKind::kText:
      if (value.empty()) return Status::error(std::string("the ") + row.emptyValue + " is empty");
      if (option == Option::kCoverColour) {
        if (!parseColour(value, settings.batch.cover.colourBgr)) {
          return Status::error(value + " is not a colour: give #rrggbb or R,G,B (each 0 to 255)");
        }
        return {};
      }
      *textOf(option, settings) = value;
      return {};
    case ValueKind::kPixelCount: {
      std::uint64_t pixels = 0;
      if (!parsePixelCount(value, pixels) || pixels == 0) {
        return Status::error(value + " is not a whole number of pixels from 1 to " +
                             std::to_string(std::numeric_limits<std::uint64_t>::max()));
      }
      settings.batch.maxPixels = pixels;
      return {};
    }
  }
  return {};
}

std::string pictureFormatNamed(const std::string& name) {
  const std::string format = lowered(name);
  for (const auto& [alias, named] : kPictureFormatAliases) {
    if (format == alias) return named;
  }
  return format;
}

// The full name, used in messages: --jobs on a command line, jobs in Python, INPUT for the inputs
// of a command line.
std::string optionName(Option option, Surface surface) {
  const OptionRow& row = optionRow(option);
  if (surface == Surface::kPython) return row.keyword;
  return row.longName != nullptr ? row.longName : row.shortName;
}

// The shortest way to write the option on this surface: -r on a command line, recursive=True in
// Python. Empty when the surface does not take the option, so a text built from it can leave the
// advice out.
std::string optionSpelling(Option option, Surface surface) {
  const OptionRow& row = optionRow(option);
  if ((row.surfaces & surfaceBit(surface)) == 0) return "";
  if (surface == Surface::kPython) {
    return row.kind == ValueKind::kFlag ? std::string(row.keyword) + "=True" : row.keyword;
  }
  return row.shortName != nullptr ? row.shortName : row.longName;
}

Status applyOptions(const std::vector<OptionValue>& given, Surface surface,
                    OptionSettings& settings) {
  std::vector<const OptionValue*> ordered;
  for (const OptionRow& row : optionTable()) {
    for (const OptionValue& value : given) {
      if (value.option == row.option) ordered.push_back(&value);
    }
  }
  for (const OptionValue* value : ordered) {
    if (Status s = applyOption(value->option, value->value, settings); !s) {
      return Status::error(optionName(value->option, surface) + ": " + s.reason());
    }
  }
  const auto excludes = [](Option a, Option b) {
    const std::vector<Option>& listed = optionRow(a).excludes;
    return std::find(listed.begin(), listed.end(), b) != listed.end();
  };
  for (const OptionValue* value : ordered) {
    const std::vector<Option>& needs = optionRow(value->option).needs;
    if (needs.empty() || !isGiven(*value)) continue;
    const bool present = std::any_of(ordered.begin(), ordered.end(), [&](const OptionValue* o) {
      return std::find(needs.begin(), needs.end(), o->option) != needs.end() && isGiven(*o);
    });
    if (!present) {
      std::vector<std::string> names;
      for (Option needed : needs) {
        const std::string spelling = optionSpelling(needed, surface);
        if (!spelling.empty()) names.push_back(spelling);
      }
      return Status::error(optionName(value->option, surface) + " requires " +
                           joined(names, " or "));
    }
  }
  for (const OptionValue* first : ordered) {
    if (!isGiven(*first)) continue;
    for (const OptionValue* second : ordered) {
      if (isGiven(*second) &&
          (excludes(first->option, second->option) || excludes(second->option, first->option))) {
        return Status::error(optionName(first->option, surface) + " excludes " +
                             optionName(second->option, surface));
      }
    }
  }
  return {};
}

Status checkInputs(const BatchSettings& settings, Surface surface) {
  // Only the surface that reads standard input itself can accept the bare "-". The comparison is
  // with the exact text, so "./-" passes as an ordinary file.
  if (readsStandardInput(surface)) return {};
  for (const std::string& input : settings.inputs) {
    if (input == kStdinArgument) {
      return Status::error(
          "- (standard input) is read by skinmark alone: the workers cannot read this "
          "program's standard input; give the picture as a file (./- for a file named -)");
    }
  }
  return {};
}

Status checkCommandLine(const OptionSettings& settings, Surface surface) {
  const std::string inputs = optionName(Option::kInputs, surface);
  // Checked first, since the messages and rules after it presume at least one input.
  if (settings.batch.inputs.empty()) return Status::error(inputs + " is required");
  if (Status s = checkInputs(settings.batch, surface); !s) {
    return Status::error(inputs + ": " + s.reason());
  }
  if (settings.batch.toStdout && settings.batch.inputs.size() != 1) {
    return Status::error(optionName(Option::kStdout, surface) + " takes exactly one " + inputs);
  }
  return {};
}

std::string unknownOptionText(const std::string& argument, Surface surface) {
  std::vector<std::string> names;
  for (const OptionRow& row : optionTable()) {
    // Suggests only what this surface takes. The inputs are left out because INPUT is a
    // placeholder and not an option that could be mistyped.
    if ((row.surfaces & surfaceBit(surface)) == 0 || row.kind == ValueKind::kInputs) continue;
    const std::string name = surface == Surface::kPython ? row.keyword : row.longName;
    // Cuts the leading "--", so that the dashes count neither as a common beginning nor towards
    // the edit distance. The long name of any row that gets this far has to start with them.
    names.push_back(surface == Surface::kPython ? name : name.substr(2));
  }
  if (surface == Surface::kPython) {
    const std::string nearest = nearestName(argument, names);
    return "unexpected keyword argument '" + argument + "'" +
           (nearest.empty() ? "" : " (did you mean '" + nearest + "'?)");
  }
  if (argument.rfind("--", 0) == 0) {
    // Cuts the dashes and any value: "--fromat=png" is compared as "fromat" and leads to --format.
    // Without a '=' the count becomes huge, and substr then stops at the end of the text.
    const std::string nearest = nearestName(argument.substr(2, argument.find('=') - 2), names);
    if (!nearest.empty()) {
      return "unknown option " + argument + " (did you mean --" + nearest + "?)";
    }
  }
  // Also reached by a single-dash argument, which may well be a file name, so the advice shows how
  // to pass it as an input.
  return "unknown option " + argument + "; an input whose name starts with '-' goes after --, " +
         "as in: " + programName(surface) + " -- " + argument;
}

const char* programName(Surface surface) {
  switch (surface) {
    case Surface::kCommandLine:
      return "skinmark";
    case Surface::kDaskCommandLine:
      return "python3 -m skinmark.dask";
    case Surface::kPython:
      return "skinmark.dask.mark_files";
  }
  return "skinmark";
}

std::string usageHint(Surface surface) {
  return std::string("Run '") + programName(surface) + " --help' for the options.";
}

// The extensions come from io's own lists, so the note follows them when a format is added there.
std::string inputFormatsNote() {
  return "In folders, pictures are found by extension (" + joined(io::pictureExtensions(), " ") +
         ") and videos too (" + joined(io::videoExtensions(), " ") +
         "); a file given by name is also told by its content.";
}

}  // namespace skinmark::batch
