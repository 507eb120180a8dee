// The progress bar: on stderr when it is a terminal (a real pseudo-terminal
// here), never on stdout, and not with -q.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/ffmpeg_tools.h"
#include "cli/skinmark_test_support.h"

namespace skinmark::test {
namespace {

struct TerminalRun {
  int status = -1;
  std::string terminal;  // what reached the terminal (stderr)
  std::string out;       // stdout, redirected to a file
};

// Runs skinmark with stderr on a pseudo-terminal and stdout in a file.
TerminalRun runOnTerminal(const std::string& workDir, const std::vector<std::string>& args) {
  TerminalRun run;
  const std::string outPath = workDir + "/stdout.txt";
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (::chdir(workDir.c_str()) != 0) ::_exit(126);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || ::dup2(out, 1) < 0) ::_exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(SKINMARK_PATH));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(SKINMARK_PATH, argv.data());
    ::_exit(127);
  }
  EXPECT_GT(pid, 0);
  if (pid <= 0) return run;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child has gone
    run.terminal.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(master);
  ::waitpid(pid, &run.status, 0);
  run.out = readFile(outPath);
  return run;
}

TEST_F(SkinmarkTest, ProgressBarGoesToATerminalOnlyAndNotWithQuiet) {
  writePicture("a.png", variedPicture(20, 20, 1));
  writePicture("b.png", variedPicture(20, 20, 2));
  const TerminalRun shown = runOnTerminal(work_.path().string(), {"-o", "out1", "a.png", "b.png"});
  EXPECT_TRUE(WIFEXITED(shown.status) && WEXITSTATUS(shown.status) == 0) << shown.terminal;
  EXPECT_NE(shown.terminal.find("2/2 files"), std::string::npos) << shown.terminal;
  EXPECT_EQ(shown.out, "");

  const TerminalRun quiet =
      runOnTerminal(work_.path().string(), {"-q", "-o", "out2", "a.png", "b.png"});
  EXPECT_TRUE(WIFEXITED(quiet.status) && WEXITSTATUS(quiet.status) == 0) << quiet.terminal;
  EXPECT_EQ(quiet.terminal, "");
  EXPECT_EQ(quiet.out, "");
}

// A video long enough for the bar to be redrawn while it runs shows its
// frames done out of the total the container declares, and the rate.
TEST_F(SkinmarkTest, ProgressBarShowsVideoFramesOutOfTheTotalAndTheRate) {
  runFfmpeg(work_.path(), {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=12", "-c:v", "ffv1",
                           "-pix_fmt", "bgr0", "clip.mkv"});
  const TerminalRun shown = runOnTerminal(work_.path().string(), {"-o", "out", "clip.mkv"});
  EXPECT_TRUE(WIFEXITED(shown.status) && WEXITSTATUS(shown.status) == 0) << shown.terminal;
  const std::size_t frames = shown.terminal.find("video 1: ");
  ASSERT_NE(frames, std::string::npos) << shown.terminal;
  EXPECT_NE(shown.terminal.find("/300 frames (", frames), std::string::npos) << shown.terminal;
  EXPECT_NE(shown.terminal.find(" fps)", frames), std::string::npos) << shown.terminal;
}

// A transport stream's clock starts well after 0 (1.4 s with FFmpeg's
// muxer); the total counts its frames, not its clock's start.
TEST_F(SkinmarkTest, ProgressBarTotalOfATransportStreamCountsItsFramesOnly) {
  runFfmpeg(work_.path(),
            {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=12", "-c:v", "mpeg2video", "clip.ts"});
  const TerminalRun shown = runOnTerminal(work_.path().string(), {"-o", "out", "clip.ts"});
  EXPECT_TRUE(WIFEXITED(shown.status) && WEXITSTATUS(shown.status) == 0) << shown.terminal;
  const std::size_t frames = shown.terminal.find("video 1: ");
  ASSERT_NE(frames, std::string::npos) << shown.terminal;
  EXPECT_NE(shown.terminal.find("/300 frames (", frames), std::string::npos) << shown.terminal;
}

}  // namespace
}  // namespace skinmark::test
