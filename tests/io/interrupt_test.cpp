// Signal handling, in a probe process: the first signal is only noted, the
// second removes the registered temporary files and the private temporary
// folder, with what it holds, and ends the process.
#include "io/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "support/fixtures.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

TEST(Interrupt, SecondSignalRemovesTemporaryFilesAndEndsTheProcess) {
  skinmark::test::TempDir dir;
  skinmark::test::ProcessOptions options;
  options.timeoutSeconds = 60;
  options.env["TMPDIR"] = dir.path().string();
  const auto result =
      skinmark::test::runProcess({INTERRUPT_PROBE_PATH, dir.path().string()}, options);
  EXPECT_EQ(result.signal, SIGTERM) << result.out << result.err;
  // Nothing after the second signal: it ended the process at once.
  EXPECT_EQ(result.out, "after first: signal 2, temporary files kept\n");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Interrupt, NoSignalReadsAsZero) { EXPECT_EQ(skinmark::io::interruptSignal(), 0); }

}  // namespace
