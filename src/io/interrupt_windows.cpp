// Interrupts on Windows: Ctrl+C stands for SIGINT, and Ctrl+Break, the
// console's closing, logoff and shutdown for SIGTERM, through
// SetConsoleCtrlHandler. The first event only sets the flag the loops poll,
// as the first signal does on POSIX; a second removes every registered
// temporary file and the private folder and ends the process with 128 + the
// signal number. Windows ends a process whose console closes once the
// handler returns, so for those events the handler first gives the run a
// few seconds to stop on its own.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <string>

#include "io/interrupt.h"
#include "temp_file_slots.h"
#include "windows_text.h"

namespace skinmark::io {

namespace {

constexpr std::size_t kPathMax = 4096;  // bytes of a UTF-8 path, as PATH_MAX on Linux

std::atomic<int> gSignal{0};
std::atomic<bool> gInstalled{false};
char gFolderPath[kPathMax];
std::atomic<bool> gFolderSet{false};

void removeTempFiles() {
  detail::removeRegisteredTempFiles(
      [](const char* path) { ::DeleteFileW(detail::widePath(path).c_str()); });
  removeTempFolder();
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  const bool closing =
      event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  const int signal = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
  int none = 0;
  if (gSignal.compare_exchange_strong(none, signal)) {
    if (!closing) return TRUE;  // first: only noted
    // The process ends when this returns: the run stops at its next poll
    // and exits on its own meanwhile, which ends this thread too.
    ::Sleep(4000);
  }
  removeTempFiles();
  ::ExitProcess(static_cast<UINT>(128 + gSignal.load()));
  return TRUE;
}

}  // namespace

void installInterruptHandlers() {
  if (gInstalled.exchange(true)) return;
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

int interruptSignal() { return gSignal.load(); }

bool registerTempFolder(int /*fd*/, const char* path) {
  const std::size_t length = std::strlen(path);
  if (length >= kPathMax) return false;
  gFolderSet.store(false);
  std::memcpy(gFolderPath, path, length + 1);
  gFolderSet.store(true);
  return true;
}

void removeTempFolder() {
  if (!gFolderSet.exchange(false)) return;
  const std::wstring folder = detail::widePath(gFolderPath);
  WIN32_FIND_DATAW entry{};
  const HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      ::DeleteFileW((folder + L"\\" + name).c_str());
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
  }
  ::RemoveDirectoryW(folder.c_str());
}

}  // namespace skinmark::io
