#pragma once

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "batch/hints.h"
#include "batch/runner.h"

namespace skinmark::console {

// The program's edge: errors on stderr as "skinmark: error: <path>:
// <reason>", JSON lines on stdout in the order of the inputs, and a progress
// bar on stderr (only when asked; the caller decides by isatty and -q).
// Hints are worded with the options of `surface`, the command line it
// reports for.
class ConsoleReporter : public batch::BatchObserver {
 public:
  // Without `itemMessages`, the items' errors and warnings are not printed
  // (for callers that hand each result back, as skinmark.dask.mark_files
  // does), only the bar and the JSON lines asked for.
  ConsoleReporter(bool json, bool progressBar, batch::Surface surface, bool itemMessages = true)
      : json_(json), bar_(progressBar), itemMessages_(itemMessages), surface_(surface) {}

  void started(std::size_t items) override;
  void framesDone(std::size_t index, std::uint64_t frames, std::uint64_t expected) override;
  void finished(const batch::ItemResult& result) override;
  // Prints what is still held back (JSON lines after an interrupted item)
  // and clears the bar.
  void close();

 private:
  void clearBar();
  void drawBar(bool force);
  void flushJson(bool all);

  const bool json_;
  const bool bar_;
  const bool itemMessages_;
  const batch::Surface surface_;
  std::mutex mutex_;
  std::size_t total_ = 0;
  std::size_t finished_ = 0;
  std::size_t nextJson_ = 0;
  std::map<std::size_t, std::string> heldJson_;
  std::map<std::size_t, std::pair<std::uint64_t, std::uint64_t>> videoFrames_;
  // When each video's first frame was done, for its rate.
  std::map<std::size_t, long long> videoStartMs_;
  bool barShown_ = false;
  long long lastDrawMs_ = -1000;
};

// Prints "skinmark: error: <path>: <reason>" (or without the path when it
// is empty).
void printError(const std::string& path, const std::string& reason);
// That line without its newline, for surfaces that hand errors on (the
// server's JSON answers).
std::string errorLine(const std::string& path, const std::string& reason);
// "skinmark: warning: <path>: <text>" on stderr.
void printWarning(const std::string& path, const std::string& text);

// Warns of folder arguments in which nothing was found (hinting at the
// recursive option of `surface` when they have subfolders that were not
// walked) and, unless `quiet`, counts in one line the files in folders
// skipped for their format.
void printClosingNotes(const batch::BatchSummary& summary, bool recursive, bool quiet,
                       batch::Surface surface);

// Says which signal stopped the run, how many inputs were finished and how
// many were left undone.
void printInterruption(const batch::BatchSummary& summary);

}  // namespace skinmark::console
