// The private folder for libraries' temporary files on Windows: made under
// the user's temporary folder (GetTempPathW) with a random name, pointed at
// by OPENCV_TEMP_PATH, removed with what it holds at exit and on a second
// interrupt. It inherits the user's own folder's access rights.
#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "io/interrupt.h"
#include "io/system_error.h"
#include "temporary_folder.h"
#include "windows_text.h"

namespace skinmark::io::detail {
namespace {

struct Folder {
  std::mutex lock;
  std::string path;
};

Folder& folder() {
  static Folder* made = new Folder;  // outlives every static, for the exit handler
  return *made;
}

void removeAtExit() {
  Folder& f = folder();
  std::lock_guard<std::mutex> hold(f.lock);
  removeTempFolder();
}

}  // namespace

Status privateTemporaryFolder(std::string& path) {
  Folder& f = folder();
  std::lock_guard<std::mutex> hold(f.lock);
  if (f.path.empty()) {
    wchar_t base[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
    if (n == 0 || n > MAX_PATH) {
      return Status::error("no private folder for temporary files can be made: " +
                           systemErrorText(errnoOf(::GetLastError())));
    }
    const std::string where = utf8Text(std::wstring(base, n));
    DWORD code = ERROR_ALREADY_EXISTS;
    std::string made;
    for (int attempt = 0; attempt < 100 && code == ERROR_ALREADY_EXISTS; ++attempt) {
      unsigned char random[6] = {};
      if (!randomBytes(random, sizeof(random))) break;
      static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
      made = where + "skinmark.";
      for (unsigned char b : random) made.push_back(kAlphabet[b % 36]);
      code = ::CreateDirectoryW(widePath(made).c_str(), nullptr) ? ERROR_SUCCESS : ::GetLastError();
    }
    if (code != ERROR_SUCCESS || !registerTempFolder(-1, made.c_str())) {
      if (code == ERROR_SUCCESS) ::RemoveDirectoryW(widePath(made).c_str());
      return Status::error(
          "no private folder for temporary files can be made in " + where + ": " +
          systemErrorText(errnoOf(code == ERROR_SUCCESS ? ERROR_FILENAME_EXCED_RANGE : code)));
    }
    f.path = made;
    // OpenCV reads it at every cv::tempfile() call.
    ::_putenv_s("OPENCV_TEMP_PATH", f.path.c_str());
    std::atexit(removeAtExit);
  }
  path = f.path;
  return {};
}

}  // namespace skinmark::io::detail
