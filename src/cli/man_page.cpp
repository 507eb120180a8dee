// Writes skinmark's manual page: the template's prose with the options, the
// exit statuses and the extension lists filled in from the tables the
// program itself is made from, so that the page cannot drift from --help.
//
//   skinmark-man-page TEMPLATE OUTPUT VERSION
//
// The template's placeholders are @PROJECT_VERSION@, @PICTURE_EXTENSIONS@,
// @VIDEO_EXTENSIONS@, @OPTIONS@ and @EXIT_STATUS@; an @WORD@ that is none
// of them is an error, so no placeholder reaches the page unfilled.

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "batch/options.h"
#include "console/exit_status.h"
#include "io/formats.h"

namespace {

using skinmark::batch::Option;
using skinmark::batch::OptionRow;
using skinmark::batch::ValueKind;
constexpr skinmark::batch::Surface kSurface = skinmark::batch::Surface::kCommandLine;

// Plain text as roff prints it: backslashes and hyphens escaped (a bare '-'
// may be set as a hyphen, not the minus of an option), and a line that
// would start with a control character protected.
std::string roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

std::string sentence(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text + ".";
}

// "\fB\-o\fR \fIDIR\fR, \fB\-\-output\fR \fIDIR\fR"
std::string optionTag(const OptionRow& row) {
  std::string tag;
  for (const char* name : {row.shortName, row.longName}) {
    if (name == nullptr) continue;
    if (!tag.empty()) tag += ", ";
    tag += "\\fB" + roff(name) + "\\fR";
    if (row.valueName != nullptr) tag += " \\fI" + roff(row.valueName) + "\\fR";
  }
  return tag;
}

std::string optionsSection() {
  std::string out;
  std::string group;
  for (const OptionRow& row : skinmark::batch::optionTable()) {
    if (!skinmark::batch::takesOption(kSurface, row.option) || row.kind == ValueKind::kInputs) {
      continue;
    }
    if (row.group != group) {
      group = row.group;
      out += ".SS " + group + "\n";
    }
    // A sentence a line, as roff spaces them.
    out +=
        ".TP\n" + optionTag(row) + "\n" +
        roff(sentence(skinmark::batch::optionHelp(row, skinmark::batch::Surface::kCommandLine))) +
        "\n";
    const std::string value = skinmark::batch::optionDefault(row.option, kSurface);
    if (!value.empty() && !row.machineDefault) {
      out += "The default is \\fB" + roff(value) + "\\fR.\n";
    }
    if (*row.details != '\0') out += roff(row.details) + "\n";
  }
  return out;
}

std::string exitStatusSection() {
  std::string out;
  for (const auto& [value, meaning] : skinmark::console::exitStatusMeanings()) {
    out += ".TP\n.B " + std::to_string(value) + "\n" + roff(sentence(meaning)) + "\n";
  }
  return out;
}

// The template with each placeholder replaced; false (with `unknown` set)
// on a placeholder that has no value.
bool filled(const std::string& text, const std::map<std::string, std::string>& values,
            std::string& out, std::string& unknown) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('@', at);
    if (open == std::string::npos) break;
    const std::size_t close = text.find('@', open + 1);
    if (close == std::string::npos) break;
    const std::string name = text.substr(open + 1, close - open - 1);
    bool word = !name.empty();
    for (char c : name) word = word && (std::isupper(static_cast<unsigned char>(c)) || c == '_');
    if (!word) {
      out += text.substr(at, close - at);
      at = close;
      continue;
    }
    const auto value = values.find(name);
    if (value == values.end()) {
      unknown = name;
      return false;
    }
    out += text.substr(at, open - at) + value->second;
    at = close + 1;
  }
  out += text.substr(std::min(at, text.size()));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: skinmark-man-page TEMPLATE OUTPUT VERSION\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  if (!in.is_open() || !(text << in.rdbuf())) {
    std::fprintf(stderr, "skinmark-man-page: error: %s cannot be read\n", argv[1]);
    return 1;
  }
  // Options and statuses end in a newline; the lists sit inside a line.
  std::string options = optionsSection();
  std::string statuses = exitStatusSection();
  options.pop_back();
  statuses.pop_back();
  const std::map<std::string, std::string> values = {
      {"PROJECT_VERSION", argv[3]},
      {"PICTURE_EXTENSIONS", joined(skinmark::io::pictureExtensions())},
      {"VIDEO_EXTENSIONS", joined(skinmark::io::videoExtensions())},
      {"OPTIONS", options},
      {"EXIT_STATUS", statuses},
  };
  std::string page;
  std::string unknown;
  if (!filled(text.str(), values, page, unknown)) {
    std::fprintf(stderr, "skinmark-man-page: error: %s: no value for @%s@\n", argv[1],
                 unknown.c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << page;
  out.close();
  if (!out) {
    std::fprintf(stderr, "skinmark-man-page: error: %s cannot be written\n", argv[2]);
    return 1;
  }
  return 0;
}
