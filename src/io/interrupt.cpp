#include "io/interrupt.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "temp_file_slots.h"

namespace skinmark::io {

namespace {

std::atomic<int> gSignal{0};
std::atomic<bool> gInstalled{false};

// The private temporary folder: its path is written before its descriptor
// is published, and read only once the descriptor is seen.
char gFolderPath[PATH_MAX];
std::atomic<int> gFolderFd{-1};
std::atomic<pid_t> gFolderOwner{0};

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");
static_assert(std::atomic<pid_t>::is_always_lock_free, "the handler needs lock-free atomics");

void onSignal(int signal) {
  int none = 0;
  if (gSignal.compare_exchange_strong(none, signal)) return;  // first: only noted

  // Second signal: async-signal-safe calls only (unlink, unlinkat, rmdir,
  // lseek, getdents64, sigaction, sigprocmask, raise).
  detail::removeRegisteredTempFiles([](const char* path) { ::unlink(path); });
  removeTempFolder();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal);
}

}  // namespace

void installInterruptHandlers() {
  if (gInstalled.exchange(true)) return;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  // Work in progress carries on after the first signal until the next poll.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

int interruptSignal() { return gSignal.load(); }

bool registerTempFolder(int fd, const char* path) {
  const std::size_t length = std::strlen(path);
  if (length >= PATH_MAX) return false;
  gFolderFd.store(-1);
  std::memcpy(gFolderPath, path, length + 1);
  gFolderOwner.store(::getpid());
  gFolderFd.store(fd);
  return true;
}

void removeTempFolder() {
  if (gFolderOwner.load() != ::getpid()) return;
  // Claimed once: the folder is no longer registered afterwards.
  const int fd = gFolderFd.exchange(-1);
  if (fd < 0) return;
  // The names are OpenCV's own (cv::tempfile), so the folder is read for
  // them; nothing in it is a folder. Read from the start each time, until
  // nothing is left or nothing more can be removed.
  alignas(dirent64) char entries[4096];
  for (bool removed = true; removed;) {
    removed = false;
    if (::lseek(fd, 0, SEEK_SET) != 0) break;
    for (;;) {
      const ssize_t n = ::getdents64(fd, entries, sizeof(entries));
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        if (::unlinkat(fd, name, 0) == 0) removed = true;
      }
    }
  }
  ::rmdir(gFolderPath);
}

}  // namespace skinmark::io
