#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include "io/picture_io.h"
#include "skinmark/kernels.h"

namespace skinmark::cli {
namespace {

const std::map<std::string, VideoCodec> kVideoCodecs = {
    {"ffv1", VideoCodec::kFfv1},
    {"mp4v", VideoCodec::kMp4v},
    {"avc1", VideoCodec::kAvc1},
};

}  // namespace

ParseResult parseCommandLine(int argc, const char* const* argv, Options& options) {
  options.maxPixels = io::kDefaultMaxPixels;
  options.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::string codecName = "ffv1";

  CLI::App app("Marks every non-skin pixel of pictures and videos blue (or writes skin masks).",
               "skinmark");
  app.option_defaults()->always_capture_default();
  app.get_formatter()->column_width(34);
  app.set_version_flag("--version", "skinmark " SKINMARK_VERSION, "Print the version and exit");
  app.footer(
      "In folders, pictures are found by extension (bmp dib jpg jpeg jpe png webp\n"
      "tif tiff pbm pgm ppm pnm pxm pfm sr ras hdr pic exr jp2) and videos too (mkv\n"
      "avi mp4 mov webm m4v); a file given by name is also told by its content.\n"
      "Existing outputs are kept unless --force; an output that would replace an\n"
      "input is refused. Put -- before inputs whose names start with '-'.\n"
      "Exit status: 0 all done, 1 some inputs failed (the others were done), 2 usage error,\n"
      "130 interrupted (SIGINT), 143 terminated (SIGTERM).");

  app.add_option("INPUT", options.inputs,
                 "Picture or video files, or folders of them (their pictures\n"
                 "and videos; with -r also those of subfolders)")
      ->required()
      ->default_str("")
      ->type_name("PATH...");

  const std::string output = "Output";
  app.add_option("-o,--output", options.outputDir,
                 "Folder for the results, created if missing. A file given by\n"
                 "name lands at DIR/<its name>.<format>; files found in a\n"
                 "folder keep their path inside that folder")
      ->type_name("DIR")
      ->group(output);
  app.add_option("--format", options.format,
                 "Picture output format. Lossless: png, bmp, tiff, webp (at\n"
                 "--webp-quality 101). Lossy: jpg")
      ->type_name("EXT")
      ->check(CLI::IsMember({"png", "bmp", "tiff", "webp", "jpg"}, CLI::ignore_case))
      ->group(output);
  app.add_flag("--mask", options.mask,
               "Write a mask (255 skin, 0 not) instead of the marked copy:\n"
               "8-bit single-channel (webp, which has no grey form: three\n"
               "equal channels; video: grey frames)")
      ->group(output);
  app.add_flag("--force", options.force, "Replace existing outputs (never an input)")
      ->group(output);
  app.add_option("--webp-quality", options.webpQuality, "WebP quality: 1..100 lossy, 101 lossless")
      ->type_name("Q")
      ->check(CLI::Range(1, 101).description(""))
      ->group(output);
  app.add_option("--jpeg-quality", options.jpegQuality, "JPEG quality: 0..100")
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
  app.add_option("--video-quality", options.videoQuality,
                 "H.264 quality (constant rate factor): 0 lossless .. 51")
      ->type_name("CRF")
      ->check(CLI::Range(0, 51).description(""))
      ->group(output);
  app.add_flag("--accept-damaged", options.acceptDamaged,
               "Write what decodes of damaged inputs, with a warning, instead\n"
               "of failing them")
      ->group(output);

  const std::string report = "Reporting";
  app.add_flag("--json", options.json,
               "One JSON object per input on stdout, in input order: input,\n"
               "output, width, height, skin_pixels, skin_ratio (videos:\n"
               "also frames; figures over all frames); failed inputs: input,\n"
               "output, error")
      ->group(report);
  app.add_flag("-q,--quiet", options.quiet,
               "No progress bar (there is one only when stderr is a terminal)")
      ->group(report);

  const std::string processing = "Processing";
  app.add_flag("-r,--recursive", options.recursive, "Descend into subfolders")->group(processing);
  app.add_option("-j,--jobs", options.jobs,
                 "Files processed at once (default: all cores); the cores\n"
                 "left over go to the marking of each picture")
      ->check(CLI::Range(1, 1024).description(""))
      ->type_name("N")
      ->group(processing);
  app.add_option("--max-pixels", options.maxPixels,
                 "Refuse pictures (and video frames) that declare more pixels\n"
                 "than this, before decoding them")
      ->check(CLI::PositiveNumber.description(""))
      ->type_name("N")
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
  std::transform(options.format.begin(), options.format.end(), options.format.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::transform(codecName.begin(), codecName.end(), codecName.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  options.videoCodec = kVideoCodecs.at(codecName);
  if (options.outputDir.empty()) {
    return {ParseResult::Kind::kUsageError, "--output: the folder name is empty"};
  }
  return {};
}

std::string pictureExtension(const Options& options) { return options.format; }

std::string videoExtension(VideoCodec codec) { return codec == VideoCodec::kFfv1 ? "mkv" : "mp4"; }

std::vector<int> pictureWriteParams(const Options& options) {
  if (options.format == "webp") return {cv::IMWRITE_WEBP_QUALITY, options.webpQuality};
  if (options.format == "jpg") return {cv::IMWRITE_JPEG_QUALITY, options.jpegQuality};
  return {};
}

}  // namespace skinmark::cli
