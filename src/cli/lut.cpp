#include "lut.h"

#include <CLI/CLI.hpp>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "batch/options.h"
#include "batch/system.h"
#include "console/console.h"
#include "console/exit_status.h"
#include "io/atomic_output.h"
#include "io/picture_io.h"
#include "options.h"
#include "skinmark/kernels.h"

namespace skinmark::cli {
namespace {

using console::ExitStatus;

constexpr int kLevels = 256;     // entries per channel: every 8-bit value
constexpr int kHaldSide = 4096;  // a level-16 Hald CLUT: 16^3 x 16^3 pixels, 256^3 colours

// Every 8-bit colour once, in the order of a Hald CLUT and of a .cube's
// lines: pixel i (row-major) has red i % 256, green i / 256 % 256, blue
// i / 65536. Channels blue, green, red, as every pass takes them.
cv::Mat identityColours() {
  cv::Mat colours(kHaldSide, kHaldSide, CV_8UC3);
  for (int y = 0; y < kHaldSide; ++y) {
    auto* row = colours.ptr<std::uint8_t>(y);
    for (int x = 0; x < kHaldSide; ++x) {
      const int i = y * kHaldSide + x;
      row[3 * x] = static_cast<std::uint8_t>(i >> 16);
      row[3 * x + 1] = static_cast<std::uint8_t>((i >> 8) & 255);
      row[3 * x + 2] = static_cast<std::uint8_t>(i & 255);
    }
  }
  return colours;
}

// The shortest decimal for c / 255 that a reader taking it as a float and
// scaling by 255 brings back to c whether it truncates or rounds: the
// product lies in [c, c + 0.5).
std::string cubeValue(int c) {
  if (c == 0) return "0";
  if (c == kLevels - 1) return "1";
  for (int digits = 3; digits <= 9; ++digits) {
    const double scale = std::pow(10.0, digits);
    const double up = std::ceil(c / 255.0 * scale) / scale;
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", digits, up);
    const float value = std::strtof(text, nullptr);
    const float back = value * 255.0f;
    if (back >= static_cast<float>(c) && back < static_cast<float>(c) + 0.5f) return text;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.9f", c / 255.0);
  return text;
}

Status writeCube(const std::string& path, const cv::Mat& table, bool force) {
  io::AtomicOutput file;
  if (Status s = io::AtomicOutput::create(path, force, file); !s) return s;
  std::array<std::string, kLevels> values;
  for (int c = 0; c < kLevels; ++c) values[static_cast<std::size_t>(c)] = cubeValue(c);
  std::string text =
      "# skinmark: skin colours keep their colour\nLUT_3D_SIZE 256\n"
      "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n";
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  for (int y = 0; y < table.rows; ++y) {
    const auto* row = table.ptr<std::uint8_t>(y);
    for (int x = 0; x < table.cols; ++x) {
      const std::uint8_t* bgr = row + 3 * x;
      text += values[bgr[2]];
      text += ' ';
      text += values[bgr[1]];
      text += ' ';
      text += values[bgr[0]];
      text += '\n';
    }
    if (text.size() >= kChunk) {
      if (Status s = file.write(text.data(), text.size()); !s) return s;
      text.clear();
    }
  }
  if (Status s = file.write(text.data(), text.size()); !s) return s;
  return file.commit();
}

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

int usageError(const std::string& reason) { return subcommandUsageError("lut", reason); }

}  // namespace

int runLut(int argc, const char* const* argv) {
  batch::OptionSettings settings = batch::defaultOptionSettings(batch::Surface::kCommandLine);
  std::string output;
  bool mask = false;
  bool force = false;
  CLI::App app(
      "Writes the skin rule as a 3D LUT: skin colours map to themselves, all others to\n"
      "blue (with --mask: white and black). OUTPUT.cube is a 256^3 cube for FFmpeg's\n"
      "lut3d, OUTPUT.png a level-16 Hald CLUT for haldclut; both are exact with\n"
      "interp=nearest.",
      "skinmark lut");
  app.add_option("OUTPUT", output, "The LUT file to write, .cube or .png")->required();
  app.add_flag("--mask", mask, "Map skin to white and the rest to black");
  app.add_flag("--force", force, "Replace an existing OUTPUT");
  addRuleOptions(app, settings);
  if (const std::optional<int> status = parseSubcommand(app, "lut", argc, argv)) return *status;
  const std::string extension = lowered(output.substr(output.find_last_of('.') + 1));
  if (output.find('.') == std::string::npos || (extension != "cube" && extension != "png")) {
    return usageError("OUTPUT: " + output + " is neither a .cube nor a .png file");
  }

  // As for the batch's outputs: an existing file stays unless --force
  // (AtomicOutput checks again as it renames, for one that appears meanwhile).
  if (!force && batch::somethingAt(output)) {
    console::printError(output, "the output exists (use --force to replace it)");
    return static_cast<int>(ExitStatus::kSomeFailed);
  }
  cv::Mat table = identityColours();
  const Rule& rule = settings.batch.rule;
  Status status;
  if (mask) {
    cv::Mat grey;
    status = skinMask(table, grey, 0, rule);
    if (status) cv::merge(std::vector<cv::Mat>{grey, grey, grey}, table);
  } else {
    status = markNonSkin(table, table, 0, rule);
  }
  if (status) {
    status = extension == "cube"
                 ? writeCube(output, table, force)
                 : io::writePictureAtomically(output, table, {}, force,
                                              static_cast<int>(batch::usableCores()));
  }
  if (!status) {
    console::printError(output, status.reason());
    return static_cast<int>(ExitStatus::kSomeFailed);
  }
  return static_cast<int>(ExitStatus::kSuccess);
}

}  // namespace skinmark::cli
