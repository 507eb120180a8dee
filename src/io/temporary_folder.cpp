#include "temporary_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "io/interrupt.h"
#include "io/system_error.h"

namespace skinmark::io::detail {
namespace {

struct Folder {
  std::mutex lock;
  pid_t owner = 0;  // the process that made `path`; 0 before the first
  std::string path;
  int fd = -1;
};

Folder& folder() {
  static Folder* made = new Folder;  // outlives every static, for the exit handler
  return *made;
}

// Once per process, at exit: the folder and what it holds, by its owner only.
void removeAtExit() {
  Folder& f = folder();
  std::lock_guard<std::mutex> hold(f.lock);
  if (f.fd < 0 || f.owner != ::getpid()) return;
  removeTempFolder();
  ::close(f.fd);
  f.fd = -1;
}

}  // namespace

Status privateTemporaryFolder(std::string& path) {
  Folder& f = folder();
  std::lock_guard<std::mutex> hold(f.lock);
  const pid_t self = ::getpid();
  if (f.owner != self) {
    // First use in this process; an inherited folder is the parent's.
    const char* base = std::getenv("TMPDIR");
    std::string where = base != nullptr && *base != '\0' ? base : "/tmp";
    while (where.size() > 1 && where.back() == '/') where.pop_back();
    std::vector<char> name(where.begin(), where.end());
    const std::string suffix = (where == "/" ? "" : "/") + std::string("skinmark.XXXXXX");
    name.insert(name.end(), suffix.begin(), suffix.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {  // mode 0700
      return Status::error("no private folder for temporary files can be made in " + where + ": " +
                           systemErrorText(errno));
    }
    const int fd = ::open(name.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || !registerTempFolder(fd, name.data())) {
      const int error = fd < 0 ? errno : ENAMETOOLONG;
      if (fd >= 0) ::close(fd);
      ::rmdir(name.data());
      return Status::error("no private folder for temporary files can be made in " + where + ": " +
                           systemErrorText(error));
    }
    if (f.fd >= 0) ::close(f.fd);  // the parent's, inherited
    f.fd = fd;
    f.path = name.data();
    // OpenCV reads it at every cv::tempfile() call.
    ::setenv("OPENCV_TEMP_PATH", f.path.c_str(), 1);
    if (f.owner == 0) std::atexit(removeAtExit);
    f.owner = self;
  }
  path = f.path;
  return {};
}

}  // namespace skinmark::io::detail
