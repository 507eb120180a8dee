/*
 * Starts a program with its standard streams on temporary files, follows it to its end and gathers
 * its exit status, output and peak memory. The constructor forks and execs; running() polls and
 * reaps the child, and wait() repeats that poll up to a deadline, then reads the files. Once
 * reaped_ is set the pid is no longer signalled or waited for, as the system may give it to
 * another process. threadActivity stands apart and reads /proc.
 */
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace skinmark::test {
namespace {

// mkstemp creates the file and replaces the X's in place, so pattern ends up as its real name. The
// caller must delete the file.
std::string makeTempFile(const char* tag) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base ? base : "/tmp") + "/skinmark-" + tag + "-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  return pattern;
}

// A file that cannot be opened gives an empty string, which threadActivity relies on when a thread
// is gone.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const ProcessOptions& options)
    : outPath_(makeTempFile("out")), errPath_(makeTempFile("err")) {
  const std::string inPath = makeTempFile("in");
  {
    // The inner scope closes the stream, so the data is written out before the child reads it.
    std::ofstream in(inPath, std::ios::binary);
    in << options.stdinData;
  }
  // Opened before the fork so the child needs nothing but dup2 and exec.
  const int in = ::open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(outPath_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  const int err = ::open(errPath_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ::unlink(inPath.c_str());
  if (in < 0 || out < 0 || err < 0) throw std::runtime_error("cannot open the child's files");

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Child: its own process group, so a signal sent to the test's group by a
    // terminal does not reach it twice.
    ::setpgid(0, 0);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // Applied before execvp, so a PATH given here also decides where the program is found.
    // Failures past this point reach the parent as exit codes: 126 for the working folder, 127 for
    // the exec.
    for (const auto& [name, value] : options.env) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    if (!options.workDir.empty() && ::chdir(options.workDir.c_str()) != 0) ::_exit(126);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in);
  ::close(out);
  ::close(err);
}

Process::~Process() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
  }
  ::unlink(outPath_.c_str());
  ::unlink(errPath_.c_str());
}

bool Process::running() {
  if (reaped_) return false;
  struct rusage usage {};
  // WNOHANG returns 0 at once while the child runs. The call that returns the pid also consumes
  // the status, so status_ keeps it for wait().
  const pid_t r = ::wait4(pid_, &status_, WNOHANG, &usage);
  if (r == pid_) {
    reaped_ = true;
    peakMemoryKiB_ = usage.ru_maxrss;
  }
  return !reaped_;
}

void Process::sendSignal(int signal) {
  if (!reaped_) ::kill(pid_, signal);
}

ProcessResult Process::wait(double timeoutSeconds) {
  ProcessResult result;
  if (!waitFor([this] { return !running(); }, timeoutSeconds)) {
    result.timedOut = true;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    reaped_ = true;
  }
  if (WIFEXITED(status_)) result.exitCode = WEXITSTATUS(status_);
  // The SIGKILL sent at the deadline is not reported as a signal; timedOut stands for it.
  if (WIFSIGNALED(status_) && !result.timedOut) result.signal = WTERMSIG(status_);
  result.peakMemoryKiB = peakMemoryKiB_;
  result.out = slurp(outPath_);
  result.err = slurp(errPath_);
  return result;
}

std::string Process::errorsSoFar() const { return slurp(errPath_); }

std::string Process::outputSoFar() const { return slurp(outPath_); }

std::optional<ThreadActivity> threadActivity(pid_t pid, pid_t tid) {
  const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
  const std::string stat = slurp(task + "/stat");
  const std::string syscall = slurp(task + "/syscall");
  const std::string status = slurp(task + "/status");
  // The state follows the command name, which is in parentheses and may hold
  // spaces.
  const std::size_t nameEnd = stat.rfind(')');
  // The leading newline keeps this from matching inside "nonvoluntary_ctxt_switches:".
  const std::size_t switches = status.find("\nvoluntary_ctxt_switches:");
  // For "12 (a b) S 1" nameEnd is 7 and the state letter stands at 9.
  if (nameEnd == std::string::npos || nameEnd + 2 >= stat.size() || syscall.empty() ||
      switches == std::string::npos) {
    return std::nullopt;
  }
  ThreadActivity activity;
  // "running" when on a processor; else the number of the call it is in.
  activity.blocked =
      stat[nameEnd + 2] == 'S' && syscall.rfind("running", 0) != 0 && syscall.rfind("-1", 0) != 0;
  // sizeof counts the terminating null, so the minus one lands just past the colon; strtol skips
  // the blank before the number.
  activity.voluntarySwitches = std::strtol(
      status.c_str() + switches + sizeof("\nvoluntary_ctxt_switches:") - 1, nullptr, 10);
  return activity;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  Process process(argv, options);
  return process.wait(options.timeoutSeconds);
}

}  // namespace skinmark::test
