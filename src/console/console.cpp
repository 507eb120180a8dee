#include "console/console.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>

#include "batch/result.h"
#include "io/standard_output.h"

namespace skinmark::console {
namespace {

constexpr int kBarWidth = 30;
// Redraws at most this often, so a fast batch is not slowed by the terminal.
constexpr long long kRedrawMs = 100;

// Steady time, so a change of the system clock upsets neither the redraw limit nor the frame
// rates; only differences between readings mean anything.
long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The path an error is about; an output's error names its input too.
std::string errorSubject(const batch::ItemResult& result) {
  const std::string input = batch::reportedInput(result.input);
  // errorPath may hold the input in its raw or its reported form, so both are compared before it
  // is taken for an output and worded like "out/a.png (output of a.jpg)".
  if (result.errorPath.empty() || result.errorPath == result.input || result.errorPath == input) {
    return input;
  }
  if (result.input.empty()) return result.errorPath;
  return result.errorPath + " (output of " + input + ")";
}

const char* signalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "a signal";
  }
}

}  // namespace

std::string errorLine(const std::string& path, const std::string& reason) {
  return "skinmark: error: " + (path.empty() ? reason : path + ": " + reason);
}

void printError(const std::string& path, const std::string& reason) {
  std::fprintf(stderr, "%s\n", errorLine(path, reason).c_str());
}

void printWarning(const std::string& path, const std::string& text) {
  std::fprintf(stderr, "skinmark: warning: %s: %s\n", path.c_str(), text.c_str());
}

void ConsoleReporter::started(std::size_t items) {
  std::lock_guard<std::mutex> lock(mutex_);
  total_ = items;
  drawBar(true);
}

void ConsoleReporter::framesDone(std::size_t index, std::uint64_t frames, std::uint64_t expected) {
  if (!bar_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  videoFrames_[index] = {frames, expected};
  // emplace does nothing when the index is already there, so the time of the first report is kept
  // while the frame counts above are replaced.
  videoStartMs_.emplace(index, nowMs());
  drawBar(false);
}

void ConsoleReporter::finished(const batch::ItemResult& result) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++finished_;
  videoFrames_.erase(result.index);
  videoStartMs_.erase(result.index);
  // Inputs an interrupt left undone are counted in one closing line, not
  // named one by one; JSON still gives each its line.
  if (itemMessages_ && !result.error.ok() && !result.interrupted) {
    clearBar();
    printError(errorSubject(result), batch::withHint(result.error.reason(), result.hint, surface_));
  }
  if (itemMessages_ && !result.warnings.empty()) {
    clearBar();
    for (const std::string& warning : result.warnings) printWarning(result.input, warning);
  }
  if (json_) {
    heldJson_[result.index] = batch::jsonLine(result, surface_);
    flushJson(false);
  }
  drawBar(!result.error.ok() || !result.warnings.empty() || finished_ == total_);
}

void ConsoleReporter::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (json_) flushJson(true);
  clearBar();
}

void printClosingNotes(const batch::BatchSummary& summary, bool recursive, bool quiet,
                       batch::Surface surface) {
  for (const batch::DiscoveryNotes::EmptyFolder& folder : summary.notes.emptyFolders) {
    const batch::Hint hint =
        folder.hasSubfolders && !recursive ? batch::Hint::kWalkSubfolders : batch::Hint::kNone;
    printWarning(folder.path,
                 batch::withHint("no pictures or videos in this folder", hint, surface));
  }
  for (const batch::DiscoveryNotes::UnvisitedSubfolders& folder :
       summary.notes.unvisitedSubfolders) {
    const std::size_t n = folder.count;
    printWarning(folder.path,
                 batch::withHint(
                     std::to_string(n) + (n == 1 ? " subfolder" : " subfolders") + " not visited",
                     batch::Hint::kWalkSubfolders, surface));
  }
  if (quiet || summary.notes.unsupportedFiles == 0) return;
  std::string extensions;
  constexpr std::size_t kNamed = 6;
  std::size_t named = 0;
  for (const std::string& extension : summary.notes.unsupportedExtensions) {
    if (named == kNamed) {
      extensions += ", ...";
      break;
    }
    extensions += (named++ == 0 ? "" : ", ") + ("." + extension);
  }
  const std::size_t n = summary.notes.unsupportedFiles;
  std::fprintf(stderr,
               "skinmark: %zu file%s in folders skipped: not a picture or video format this "
               "program reads%s%s%s\n",
               n, n == 1 ? "" : "s", extensions.empty() ? "" : " (", extensions.c_str(),
               extensions.empty() ? "" : ")");
}

void printInterruption(const batch::BatchSummary& summary) {
  const std::size_t finished = summary.done + summary.failed;
  std::fprintf(stderr, "skinmark: error: interrupted by %s after %zu of %zu inputs; %zu not done\n",
               signalName(summary.signal), finished, summary.items, summary.notDone);
}

void ConsoleReporter::flushJson(bool all) {
  for (auto it = heldJson_.begin(); it != heldJson_.end();) {
    if (!all && it->first != nextJson_) break;
    // stdout may be the same terminal as the bar.
    clearBar();
    io::writeStandardOutput(it->second + "\n");
    nextJson_ = it->first + 1;
    it = heldJson_.erase(it);
  }
}

void ConsoleReporter::clearBar() {
  if (!barShown_) return;
  std::fputs("\r\033[K", stderr);
  barShown_ = false;
}

void ConsoleReporter::drawBar(bool force) {
  if (!bar_ || total_ == 0) return;
  const long long now = nowMs();
  if (!force && now - lastDrawMs_ < kRedrawMs) return;
  lastDrawMs_ = now;
  // Rounded down: 7 of 20 files give 10.5, hence 10 marks. finished_ must not exceed total_, or
  // the number of blanks below would turn negative and wrap to a huge size.
  const int filled =
      static_cast<int>(static_cast<double>(finished_) * kBarWidth / static_cast<double>(total_));
  std::string line = "\r\033[K[" + std::string(static_cast<std::size_t>(filled), '#') +
                     std::string(static_cast<std::size_t>(kBarWidth - filled), ' ') + "] " +
                     std::to_string(finished_) + "/" + std::to_string(total_) + " files";
  for (const auto& [index, frames] : videoFrames_) {
    line += ", video " + std::to_string(index + 1) + ": " + std::to_string(frames.first);
    if (frames.second > 0) line += "/" + std::to_string(frames.second);
    line += " frames";
    const long long elapsedMs = now - videoStartMs_[index];
    // The clock starts with the first frame already done, so one frame fewer is counted: 31 frames
    // after 1000 ms make 30.0 fps.
    if (elapsedMs > 0 && frames.first > 1) {
      char rate[32];
      std::snprintf(
          rate, sizeof rate, " (%.1f fps)",
          static_cast<double>(frames.first - 1) * 1000.0 / static_cast<double>(elapsedMs));
      line += rate;
    }
  }
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  barShown_ = true;
}

}  // namespace skinmark::console
