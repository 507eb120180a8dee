#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace skinmark::test {

// How a child process ended, with everything it printed.
struct ProcessResult {
  int exitCode = -1;  // the exit status, when it exited
  int signal = 0;     // the signal that ended it, or 0
  bool timedOut = false;
  std::string out;
  std::string err;
  long peakMemoryKiB = 0;  // the child's peak resident memory

  bool exitedWith(int code) const { return signal == 0 && !timedOut && exitCode == code; }
};

struct ProcessOptions {
  std::string workDir;  // empty: the test's own working folder
  // Variables to set; a value of std::nullopt removes the variable.
  std::map<std::string, std::optional<std::string>> env;
  std::string stdinData;  // fed to standard input, which is then closed
  double timeoutSeconds = 300;
};

// A running child. Standard output and error go to private files that are
// read when it ends, so a chatty child can never block on a full pipe.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const ProcessOptions& options = {});
  ~Process();  // kills the child if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  void sendSignal(int signal);
  // Waits at most `timeoutSeconds`; a child still running then is killed and
  // the result says timedOut.
  ProcessResult wait(double timeoutSeconds);
  // What the child has written to standard error so far.
  std::string errorsSoFar() const;
  // What the child has written to standard output so far.
  std::string outputSoFar() const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  long peakMemoryKiB_ = 0;
  std::string outPath_;
  std::string errPath_;
};

// How one thread of a running process stands, as /proc shows it.
struct ThreadActivity {
  bool blocked = false;        // asleep in a system call (/proc/PID/task/TID/stat and syscall)
  long voluntarySwitches = 0;  // times it has given up the processor to wait
};
// Unset when the thread is gone or /proc cannot be read.
std::optional<ThreadActivity> threadActivity(pid_t pid, pid_t tid);

// Runs a child to its end.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Polls `condition` every 20 ms until it holds or `timeoutSeconds` pass.
template <typename Condition>
bool waitFor(Condition condition, double timeoutSeconds);

}  // namespace skinmark::test

#include <chrono>
#include <thread>

template <typename Condition>
bool skinmark::test::waitFor(Condition condition, double timeoutSeconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}
