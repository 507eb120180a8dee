#include "explain.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/exit_status.h"
#include "io/picture_io.h"
#include "io/standard_output.h"
#include "options.h"
#include "skinmark/rule.h"

namespace skinmark::cli {
namespace {

using console::ExitStatus;

struct Colour {
  int r;
  int g;
  int b;
};

// A whole decimal number within 0..top, digits only (no sign, no space).
std::optional<int> smallNumber(const std::string& text, int top) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  int n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > top) return std::nullopt;
  return n;
}

std::optional<int> hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// The comma-separated parts of `text`, empty ones kept.
std::vector<std::string> commaParts(const std::string& text) {
  std::vector<std::string> parts(1);
  for (const char c : text) {
    if (c == ',') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// "R,G,B" in decimal (each 0..255) or "#rrggbb".
std::optional<Colour> parseColour(const std::string& text) {
  if (text.size() == 7 && text[0] == '#') {
    int channels[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
      const std::optional<int> high = hexDigit(text[1 + 2 * i]);
      const std::optional<int> low = hexDigit(text[2 + 2 * i]);
      if (!high || !low) return std::nullopt;
      channels[i] = *high * 16 + *low;
    }
    return Colour{channels[0], channels[1], channels[2]};
  }
  const std::vector<std::string> parts = commaParts(text);
  if (parts.size() != 3) return std::nullopt;
  const std::optional<int> r = smallNumber(parts[0], 255);
  const std::optional<int> g = smallNumber(parts[1], 255);
  const std::optional<int> b = smallNumber(parts[2], 255);
  if (!r || !g || !b) return std::nullopt;
  return Colour{*r, *g, *b};
}

std::string verdictLine(const Colour& c, const Rule& rule, bool json) {
  const ColourVerdict verdict = explainColour(c.r, c.g, c.b, rule);
  if (!json) return describeVerdict(c.r, c.g, c.b, verdict, rule) + "\n";
  // Keys in the order users are told of them.
  nlohmann::ordered_json fails = nlohmann::ordered_json::array();
  if (verdict.hueFails) fails.push_back("hue");
  if (verdict.saturationFails) fails.push_back("saturation");
  if (verdict.valueFails) fails.push_back("value");
  const nlohmann::ordered_json object = {{"r", c.r},
                                         {"g", c.g},
                                         {"b", c.b},
                                         {"h", verdict.h},
                                         {"s", verdict.s},
                                         {"v", verdict.v},
                                         {"skin", verdict.skin()},
                                         {"fails", fails}};
  return object.dump() + "\n";
}

int usageError(const std::string& reason) { return subcommandUsageError("explain", reason); }

}  // namespace

int runExplain(int argc, const char* const* argv) {
  CLI::App app(
      "Explains why colours are or are not skin: their hue, saturation and value,\nand every "
      "range of the rule they fail.",
      "skinmark explain");
  std::vector<std::string> inputs;
  bool json = false;
  std::string at;
  app.add_flag("--json", json, "One JSON object per colour instead of a line of text");
  app.add_option("--at", at, "Explain the pixel at column X, row Y of PICTURE")->type_name("X,Y");
  app.add_option("COLOUR", inputs, "R,G,B (each 0..255) or #rrggbb; with --at, one PICTURE")
      ->type_name("");
  Options settings = batch::defaultOptionSettings(batch::Surface::kCommandLine);
  addRuleOptions(app, settings);
  app.footer(
      "Examples:\n"
      "  skinmark explain 255,145,0 '#c87850'\n"
      "  skinmark explain --hue 340:20 255,0,40\n"
      "  skinmark explain --json --at 10,20 holiday.jpg\n");
  if (const std::optional<int> status = parseSubcommand(app, "explain", argc - 1, argv + 1))
    return *status;

  // The rule every colour is judged by, from the rule options.
  const Rule& rule = settings.batch.rule;

  std::string out;
  if (app.count("--at") > 0) {
    if (inputs.size() != 1) return usageError("--at takes exactly one PICTURE");
    const std::vector<std::string> parts = commaParts(at);
    // Coordinates are whole numbers of up to 12 digits, compared with the
    // picture's size once it is read.
    long long column = -1;
    long long row = -1;
    if (parts.size() == 2) {
      const auto whole = [](const std::string& text, long long& n) {
        if (text.empty() || text.size() > 12) return false;
        n = 0;
        for (const char c : text) {
          if (c < '0' || c > '9') return false;
          n = n * 10 + (c - '0');
        }
        return true;
      };
      if (!whole(parts[0], column) || !whole(parts[1], row)) column = row = -1;
    }
    if (column < 0 || row < 0) {
      return usageError("--at " + at + ": give X,Y, the column and row of a pixel (from 0)");
    }
    // As the picture is decoded for marking: the same reader, orientation
    // applied, alpha dropped.
    cv::Mat image;
    std::vector<std::string> warnings;
    if (Status s = io::readPicture(inputs[0], io::PictureReadOptions{}, image, warnings); !s) {
      console::printError(inputs[0], s.reason());
      return static_cast<int>(ExitStatus::kSomeFailed);
    }
    for (const std::string& warning : warnings) console::printWarning(inputs[0], warning);
    if (column >= image.cols || row >= image.rows) {
      return usageError("--at " + at + " is outside " + inputs[0] + ", which is " +
                        std::to_string(image.cols) + "x" + std::to_string(image.rows) + " (X 0.." +
                        std::to_string(image.cols - 1) + ", Y 0.." +
                        std::to_string(image.rows - 1) + ")");
    }
    const cv::Vec3b pixel = image.at<cv::Vec3b>(static_cast<int>(row), static_cast<int>(column));
    out = verdictLine(Colour{pixel[2], pixel[1], pixel[0]}, rule, json);
  } else {
    if (inputs.empty()) return usageError("give a COLOUR (R,G,B or #rrggbb), or --at X,Y PICTURE");
    std::vector<Colour> colours;
    for (const std::string& text : inputs) {
      const std::optional<Colour> colour = parseColour(text);
      if (!colour) {
        return usageError("'" + text + "' is not a colour: give R,G,B (each 0..255) or #rrggbb");
      }
      colours.push_back(*colour);
    }
    for (const Colour& colour : colours) out += verdictLine(colour, rule, json);
  }
  io::writeStandardOutput(out);
  return static_cast<int>(ExitStatus::kSuccess);
}

}  // namespace skinmark::cli
