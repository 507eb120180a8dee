// Signal handling in a child process: the first signal is only noted, the
// second removes the registered temporary files and ends the process.
#include "io/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "io/atomic_output.h"
#include "support/fixtures.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

// The child half: an output in progress in the folder named by the
// variable, then a first and a second signal to itself.
TEST(InterruptChild, SignalsItselfTwice) {
  const char* folder = std::getenv("SKINMARK_IO_TEST_INTERRUPT");
  if (folder == nullptr) GTEST_SKIP() << "only run as the interrupt test's child";
  skinmark::io::installInterruptHandlers();
  skinmark::io::AtomicOutput output;
  ASSERT_TRUE(skinmark::io::AtomicOutput::create(std::string(folder) + "/out.png", false, output));
  ::raise(SIGINT);
  std::printf("after first: signal %d, temporary file %s\n", skinmark::io::interruptSignal(),
              fs::exists(output.tempPath()) ? "kept" : "gone");
  std::fflush(stdout);
  ::raise(SIGTERM);
  std::printf("still running after the second signal\n");
}

TEST(Interrupt, SecondSignalRemovesTemporaryFilesAndEndsTheProcess) {
  skinmark::test::TempDir dir;
  skinmark::test::ProcessOptions options;
  options.env["SKINMARK_IO_TEST_INTERRUPT"] = dir.path().string();
  options.timeoutSeconds = 60;
  const auto result = skinmark::test::runProcess(
      {"/proc/self/exe", "--gtest_filter=InterruptChild.*", "--gtest_brief=1"}, options);
  EXPECT_EQ(result.signal, SIGTERM) << result.out << result.err;
  EXPECT_NE(result.out.find("after first: signal 2, temporary file kept"), std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("still running"), std::string::npos) << result.out;
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Interrupt, NoSignalReadsAsZero) { EXPECT_EQ(skinmark::io::interruptSignal(), 0); }

}  // namespace
