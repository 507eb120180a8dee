#include "self_test.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/exit_status.h"
#include "io/standard_output.h"
#include "options.h"
#include "sha256.h"
#include "skinmark/kernels.h"
#include "skinmark/rule.h"

namespace skinmark::cli {
namespace {

// Every 24-bit colour once, 4096 x 4096 BGR: pixel i (row-major) is colour
// i as 0xRRGGBB.
cv::Mat allColours() {
  cv::Mat picture(4096, 4096, CV_8UC3);
  std::uint8_t* p = picture.ptr<std::uint8_t>(0);  // continuous
  for (std::uint32_t i = 0; i < (1u << 24); ++i, p += 3) {
    p[0] = static_cast<std::uint8_t>(i);
    p[1] = static_cast<std::uint8_t>(i >> 8);
    p[2] = static_cast<std::uint8_t>(i >> 16);
  }
  return picture;
}

bool same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() &&
         std::memcmp(a.data, b.data, a.total() * a.elemSize()) == 0;
}

struct Run {
  bool ok;
  double megapixelsPerSecond;
};

// Marks, masks and counts `all` on `threads` with the active variant and
// compares each with the reference; the speed is the marking's.
Run runVariant(const cv::Mat& all, const cv::Mat& marked, const cv::Mat& mask, std::uint64_t skin,
               int threads, const Rule& rule) {
  // A destination already written, so that no page fault enters the timing;
  // the better of two runs, both checked.
  cv::Mat gotMarked = all.clone();
  bool ok = true;
  double seconds = 0;
  for (int run = 0; run < 2; ++run) {
    const auto start = std::chrono::steady_clock::now();
    ok = markNonSkin(all, gotMarked, threads, rule).ok() && ok;
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    seconds = run == 0 || took < seconds ? took : seconds;
    ok = ok && same(gotMarked, marked);
  }
  cv::Mat gotMask;
  std::uint64_t gotCount = 0;
  ok = ok && skinMask(all, gotMask, threads, gotCount, rule).ok() && same(gotMask, mask) &&
       gotCount == skin;
  return {ok, static_cast<double>(all.total()) / 1e6 / (seconds > 0 ? seconds : 1e-9)};
}

}  // namespace

int runSelfTest(int argc, const char* const* argv) {
  CLI::App app(
      "Proves every kernel variant of this machine against the reference on all\n"
      "16,777,216 colours, with the rule of the rule options, and gives the SHA-256\n"
      "of the reference mask of all colours.",
      "skinmark self-test");
  Options options = batch::defaultOptionSettings(batch::Surface::kCommandLine);
  addRuleOptions(app, options);
  if (const std::optional<int> status = parseSubcommand(app, "self-test", argc, argv))
    return *status;
  const Rule& rule = options.batch.rule;

  const cv::Mat all = allColours();
  cv::Mat marked = all.clone();
  reference::markNonSkin(all, marked, rule);
  cv::Mat mask;
  reference::skinMask(all, mask, rule);
  const std::uint64_t skin = static_cast<std::uint64_t>(cv::countNonZero(mask));

  const std::string active = activeKernel();
  const int allThreads = cv::getNumThreads();
  bool failed = false;
  for (const std::string& name : availableKernels()) {
    char line[160];
    if (!selectKernel(name).ok()) {
      std::snprintf(line, sizeof line, "%-20s FAILED (cannot be selected)\n", name.c_str());
      io::writeStandardOutput(line);
      failed = true;
      continue;
    }
    const Run one = runVariant(all, marked, mask, skin, 1, rule);
    const Run every = runVariant(all, marked, mask, skin, 0, rule);
    const bool ok = one.ok && every.ok;
    failed = failed || !ok;
    std::snprintf(line, sizeof line,
                  "%-20s %-6s %8.0f MP/s on 1 thread, %8.0f MP/s on %d threads\n", name.c_str(),
                  ok ? "ok" : "FAILED", one.megapixelsPerSecond, every.megapixelsPerSecond,
                  allThreads);
    io::writeStandardOutput(line);
  }
  selectKernel(active);
  io::writeStandardOutput("reference mask sha256 " + sha256Hex(mask.data, mask.total()) + "\n");
  return static_cast<int>(failed ? console::ExitStatus::kSomeFailed
                                 : console::ExitStatus::kSuccess);
}

}  // namespace skinmark::cli
