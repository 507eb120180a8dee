// skinmark's command line against the tables it is made from: every option
// of the table is an option of the real program, and the extensions its
// help names are those a folder's search takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "batch/options.h"
#include "cli/skinmark_test_support.h"

namespace skinmark::test {
namespace {

namespace fs = std::filesystem;
using batch::OptionRow;
using batch::ValueKind;

// A value `row` takes, as a user would give it.
std::string sampleValue(const OptionRow& row) {
  switch (row.kind) {
    case ValueKind::kChoice:
      return batch::optionChoices(row.option).back();
    case ValueKind::kInteger:
      return std::to_string(row.maximum);
    case ValueKind::kPixelCount:
      return "2.5e8";
    case ValueKind::kText:
      if (row.option == batch::Option::kCoverColour) return "#10a0ff";
      // The rule's ranges have defaults; the rule file is written by the test.
      if (row.option == batch::Option::kRuleFile) return "rule.json";
      if (const std::string value = batch::optionDefault(row.option, batch::Surface::kCommandLine);
          !value.empty()) {
        return value;
      }
      return "elsewhere";
    default:
      return "";
  }
}

// Each option is listed in --help by its names and taken with a value of
// its kind: the run goes on to the (missing) input.
TEST_F(SkinmarkTest, TakesEveryOptionOfItsTable) {
  const ProcessResult help = run({"--help"});
  ASSERT_TRUE(help.exitedWith(0)) << help.err;
  writeFile(work_ / "rule.json", R"({"hue": [340, 20]})");
  for (const OptionRow& row : batch::optionTable()) {
    if (!batch::takesOption(batch::Surface::kCommandLine, row.option) ||
        row.kind == ValueKind::kInputs) {
      continue;
    }
    SCOPED_TRACE(row.longName);
    const std::string names =
        row.shortName != nullptr ? std::string(row.shortName) + "," + row.longName : row.longName;
    EXPECT_NE(help.out.find("\n  " + names + (row.valueName != nullptr ? " " : "")),
              std::string::npos);

    std::vector<std::string> args = {row.shortName != nullptr ? row.shortName : row.longName};
    if (row.kind == ValueKind::kHelp || row.kind == ValueKind::kVersion) {
      EXPECT_TRUE(run(args).exitedWith(0));
      continue;
    }
    if (row.valueName != nullptr) args.push_back(sampleValue(row));
    // Each option it needs, with a value where it takes one.
    for (const batch::Option needed : row.needs) {
      const OptionRow& other = batch::optionRow(needed);
      args.push_back(other.longName);
      if (other.valueName != nullptr) args.push_back(sampleValue(other));
    }
    if (row.option != batch::Option::kOutput && row.option != batch::Option::kStdout) {
      args.insert(args.end(), {"-o", "out"});
    }
    args.push_back("missing.png");
    const ProcessResult result = run(args);
    EXPECT_TRUE(result.exitedWith(1)) << result.exitCode << result.err;
    EXPECT_EQ(result.err, "skinmark: error: missing.png: no such file or folder\n");
  }
}

// The words of `text` between `opening` and the next ')'.
std::vector<std::string> listAfter(const std::string& text, const std::string& opening) {
  const std::size_t start = text.find(opening);
  if (start == std::string::npos) return {};
  const std::size_t end = text.find(')', start);
  std::istringstream words(text.substr(start + opening.size(), end - start - opening.size()));
  std::vector<std::string> list;
  for (std::string word; words >> word;) list.push_back(word);
  return list;
}

// Every extension --help names is looked at in a folder, in any case; a
// file of another is left out.
TEST_F(SkinmarkTest, FindsInFoldersTheExtensionsItsHelpNames) {
  const ProcessResult help = run({"--help"});
  ASSERT_TRUE(help.exitedWith(0)) << help.err;
  std::string text = help.out;
  std::replace(text.begin(), text.end(), '\n', ' ');
  const std::vector<std::string> pictures = listAfter(text, "pictures are found by extension (");
  const std::vector<std::string> videos = listAfter(text, "and videos too (");
  ASSERT_FALSE(pictures.empty()) << help.out;
  ASSERT_FALSE(videos.empty()) << help.out;

  fs::create_directory(work_ / "in");
  std::set<std::string> expected;
  for (const std::vector<std::string>* list : {&pictures, &videos}) {
    for (const std::string& extension : *list) {
      std::string upper = extension;
      std::transform(upper.begin(), upper.end(), upper.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      for (const std::string& name : {"lower." + extension, "UPPER." + upper}) {
        writeFile(work_ / "in" / name, "not a picture, nor a video");
        expected.insert((fs::path("in") / name).string());
      }
    }
  }
  writeFile(work_ / "in/other.gif", "not looked at");

  const ProcessResult result = run({"--json", "-o", "out", "in"});
  EXPECT_TRUE(result.exitedWith(1)) << result.exitCode << result.err;
  std::set<std::string> tried;
  for (const nlohmann::json& line : jsonLines(result.out)) {
    tried.insert(line["input"].get<std::string>());
  }
  EXPECT_EQ(tried, expected);
  EXPECT_NE(result.err.find("(.gif)"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace skinmark::test
