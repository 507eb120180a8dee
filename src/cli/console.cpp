/*
 * Shows a run on the terminal: a progress bar, errors and warnings go to stderr, and JSON lines go
 * to stdout in input order. The observer methods may be called from several threads, so each takes
 * mutex_ before touching the shared state. The helpers flushJson, clearBar and drawBar take no
 * lock themselves and must be called with it held. Results can finish out of order, so their JSON
 * waits in heldJson_ until the earlier ones are out; close writes what is left and removes the
 * bar.
 */
#include "cli/console.h"

#include <chrono>

#include "cli/json_report.h"

namespace skinmark::cli {
namespace {

constexpr int kBarWidth = 30;
// Redraws at most this often, so a fast batch is not slowed by the terminal.
constexpr long long kRedrawMs = 100;

long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void printError(const std::string& path, const std::string& reason) {
  if (path.empty()) {
    std::fprintf(stderr, "skinmark: error: %s\n", reason.c_str());
  } else {
    std::fprintf(stderr, "skinmark: error: %s: %s\n", path.c_str(), reason.c_str());
  }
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
  // emplace keeps the time of the first call, so the rate is measured from the first finished
  // frame.
  videoStartMs_.emplace(index, nowMs());
  drawBar(false);
}

void ConsoleReporter::finished(const ItemResult& result) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++finished_;
  videoFrames_.erase(result.index);
  videoStartMs_.erase(result.index);
  if (!result.error.ok()) {
    // The message would otherwise be appended to the bar's line.
    clearBar();
    printError(result.errorPath, result.error.reason());
  }
  for (const std::string& warning : result.warnings) {
    clearBar();
    std::fprintf(stderr, "skinmark: warning: %s: %s\n", result.input.c_str(), warning.c_str());
  }
  if (json_) {
    heldJson_[result.index] = jsonLine(result);
    flushJson(false);
  }
  // Forced after an error because the bar was just cleared, and for the last item so that the bar
  // ends full.
  drawBar(!result.error.ok() || finished_ == total_);
}

void ConsoleReporter::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Items that never finished leave gaps, and lines held behind a gap are written only here.
  if (json_) flushJson(true);
  clearBar();
  std::fflush(stdout);
}

void ConsoleReporter::flushJson(bool all) {
  for (auto it = heldJson_.begin(); it != heldJson_.end();) {
    // If item 2 finishes first, its line waits until items 0 and 1 have been written. This relies
    // on heldJson_ iterating in index order.
    if (!all && it->first != nextJson_) break;
    // stdout may be the same terminal as the bar.
    clearBar();
    std::fprintf(stdout, "%s\n", it->second.c_str());
    nextJson_ = it->first + 1;
    it = heldJson_.erase(it);
  }
  std::fflush(stdout);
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
  // Rounds down: 5 of 12 files gives 12 of the 30 cells. finished_ must not exceed total_, or the
  // padding width below would go negative.
  const int filled =
      static_cast<int>(static_cast<double>(finished_) * kBarWidth / static_cast<double>(total_));
  std::string line = "\r\033[K[" + std::string(static_cast<std::size_t>(filled), '#') +
                     std::string(static_cast<std::size_t>(kBarWidth - filled), ' ') + "] " +
                     std::to_string(finished_) + "/" + std::to_string(total_) + " files";
  for (const auto& [index, frames] : videoFrames_) {
    line += ", video " + std::to_string(index + 1) + ": " + std::to_string(frames.first);
    // An expected count of 0 means the length is unknown, so only the frames done are shown.
    if (frames.second > 0) line += "/" + std::to_string(frames.second);
    line += " frames";
    const long long elapsedMs = now - videoStartMs_[index];
    // The clock starts when the first frame is done, so that frame is left out: 51 frames after
    // 2000 ms give 25.0 fps.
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

}  // namespace skinmark::cli
