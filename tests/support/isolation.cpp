/*
 * Runs GoogleTest checks in a forked child whose rights differ from the test's own, and turns the
 * child's end into a result for the calling test. Both entry points hand runInChild a set-up step
 * that changes the child's rights, then the checks. Assertions made in the child are recorded only
 * in its copy of memory, so the parent learns the outcome from the exit status, and variables the
 * checks change do not come back.
 */
#include "support/isolation.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace skinmark::test {
namespace {

// The exit statuses of a child.
constexpr int kChecksHeld = 0;
constexpr int kChecksFailed = 1;
constexpr int kCannotSetUp = 2;

// Needs a running test: outside one, current_test_info() is null.
int failedParts() {
  const ::testing::TestResult* result =
      ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int failed = 0;
  for (int i = 0; i < result->total_part_count(); ++i) {
    if (result->GetTestPartResult(i).failed()) ++failed;
  }
  return failed;
}

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Writes to an existing file in a single call, as the kernel requires for the id maps; a short
// write counts as failure.
bool writeText(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && written;
}

// Forks; the child runs `setUp` (which returns why it failed, or "") and
// then `checks`, and ends with one of the statuses above. The parent waits.
void runInChild(const std::function<std::string()>& setUp, const std::function<void()>& checks,
                const std::string& where) {
  const int failedBefore = failedParts();
  // Text still buffered at the fork would be copied into the child and printed twice.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0) << errnoText("fork");
  if (pid == 0) {
    const std::string failure = setUp();
    if (!failure.empty()) {
      std::fprintf(stderr, "cannot run the checks %s: %s\n", where.c_str(), failure.c_str());
      std::fflush(stderr);
      ::_exit(kCannotSetUp);
    }
    checks();
    // _exit does not flush stdio, so it is done here. The child inherits failures recorded before
    // the fork: with 2 before and 2 now the checks held, with 3 they failed.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(failedParts() > failedBefore ? kChecksFailed : kChecksHeld);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    ADD_FAILURE() << "the checks " << where << " were ended by signal " << WTERMSIG(status);
  } else if (WEXITSTATUS(status) == kCannotSetUp) {
    ADD_FAILURE() << "the checks could not run " << where << " (the reason is printed above)";
  } else if (WEXITSTATUS(status) != kChecksHeld) {
    ADD_FAILURE() << "the checks failed " << where << " (printed above)";
  }
}

}  // namespace

void runUnprivileged(const std::function<void()>& checks) {
  if (::geteuid() != 0) {
    checks();
    return;
  }
  const struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr) << "no user \"nobody\" to run the checks as";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  runInChild(
      [uid, gid]() -> std::string {
        // Groups first, then the group id, then the user id: once root is given up, the first two
        // calls would be refused.
        if (::setgroups(0, nullptr) != 0) return errnoText("setgroups");
        if (::setresgid(gid, gid, gid) != 0) return errnoText("setresgid");
        if (::setresuid(uid, uid, uid) != 0) return errnoText("setresuid");
        if (::geteuid() == 0) return "still root after setresuid";
        return {};
      },
      checks, "as the user nobody");
}

void runWithOwnMounts(const std::function<void()>& checks) {
  // Read before unshare, since a new user namespace shows these ids as unmapped until the maps are
  // written.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  runInChild(
      [uid, gid]() -> std::string {
        if (uid == 0) {
          if (::unshare(CLONE_NEWNS) != 0) return errnoText("unshare(CLONE_NEWNS)");
        } else {
          if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return errnoText("unshare(CLONE_NEWUSER | CLONE_NEWNS)") +
                   " (user namespaces are disabled here: see user.max_user_namespaces and "
                   "kernel.apparmor_restrict_unprivileged_userns)";
          }
          // Without privileges, gid_map can be written only after setgroups is denied. For uid
          // 1000 the map is "0 1000 1": user 0 inside is user 1000 outside, for a range of one id.
          if (!writeText("/proc/self/setgroups", "deny") ||
              !writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
              !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            return errnoText("mapping the user to root of the new user namespace");
          }
        }
        // Nothing mounted here may reach the parent's namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
          return errnoText("making the mounts private");
        }
        return {};
      },
      checks,
      uid == 0 ? "in a mount namespace of their own"
               : "in a user and mount namespace of their own");
}

}  // namespace skinmark::test
