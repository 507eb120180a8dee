/*
 * Keeps the exit statuses in one table and derives the help text from it: exitStatusMeanings
 * merges rows that share a value, and exitStatusHelp sets the result in two columns through
 * wrapText.
 */
#include "console/exit_status.h"

#include <algorithm>
#include <csignal>

namespace skinmark::console {

const std::vector<ExitStatusRow>& exitStatusTable() {
  static const std::vector<ExitStatusRow> rows = {
      {static_cast<int>(ExitStatus::kSuccess), "success", "every input was done"},
      {static_cast<int>(ExitStatus::kSomeFailed), "some_failed",
       "some inputs failed (each is named on standard error; the others were done), or the "
       "report on standard output was lost"},
      {static_cast<int>(ExitStatus::kUsage), "usage", "usage error"},
      {static_cast<int>(ExitStatus::kSetupFailed), "setup_failed",
       "an output folder (or Dask scheduler) that cannot be used; nothing was done"},
      {interruptedStatus(SIGINT), "interrupted", "interrupted by SIGINT"},
      {interruptedStatus(SIGTERM), "terminated", "terminated by SIGTERM"},
  };
  return rows;
}

std::vector<std::pair<int, std::string>> exitStatusMeanings() {
  std::vector<std::pair<int, std::string>> meanings;
  for (const ExitStatusRow& row : exitStatusTable()) {
    // Only the last entry is compared, so rows sharing a value must stay next to each other in the
    // table, or the value would be listed twice.
    if (!meanings.empty() && meanings.back().first == row.value) {
      meanings.back().second += std::string(", or ") + row.meaning;
    } else {
      meanings.emplace_back(row.value, row.meaning);
    }
  }
  return meanings;
}

std::string exitStatusHelp() {
  std::string out = "Exit status:\n";
  for (const auto& [value, meaning] : exitStatusMeanings()) {
    std::string column = std::to_string(value);
    column.resize(5, ' ');
    // Two spaces and the five-wide number make the 7 columns taken off the width and used as
    // indent.
    out += "  " + column + wrapText(meaning, 78 - 7, std::string(7, ' ')) + "\n";
  }
  return out;
}

std::string wrapText(const std::string& text, std::size_t width, const std::string& indent) {
  std::string out;
  std::size_t column = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string word = text.substr(at, end - at);
    // The 1 is the joining space: at width 10, "usage error" needs 5 + 1 + 5 = 11 and breaks. A
    // word longer than the width is never cut.
    if (column > 0 && column + 1 + word.size() > width) {
      out += "\n" + indent;
      column = indent.size();
    } else if (column > 0) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    at = end + 1;
  }
  return out;
}

}  // namespace skinmark::console
