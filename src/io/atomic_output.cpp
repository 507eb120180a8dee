#include "io/atomic_output.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "io/interrupt.h"
#include "io/system_error.h"
#include "io_vectors.h"
#include "temporary_names.h"

namespace skinmark::io {

namespace {

// Six random bytes for a temporary name.
void randomBytes(unsigned char (&bytes)[detail::kRandomLength]) {
  if (::getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes))) {
    // Not random, only distinct enough; O_EXCL still guards against clashes.
    static unsigned counter = 0;
    const unsigned long seed = static_cast<unsigned long>(::getpid()) * 2654435761UL + ++counter;
    for (unsigned i = 0; i < sizeof(bytes); ++i) {
      bytes[i] = static_cast<unsigned char>(seed >> (5 * i));
    }
  }
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof(cwd)) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

Status writeFailure(int error) {
  if (error == ENOSPC || error == EDQUOT || error == EIO) {
    return Status::error(systemErrorText(error));
  }
  return Status::error("the output could not be written: " + systemErrorText(error));
}

// Where an output goes: the folder `root`, opened as named, the folders
// below it and the file name. `confined` when the caller gave the root, so
// that nothing below it may be a link.
struct Place {
  std::string root;
  std::vector<std::string> folders;
  std::string name;
  bool confined = false;

  // The folder path down to (and with) folders[count - 1].
  std::string folder(std::size_t count) const {
    std::filesystem::path path(root);
    for (std::size_t i = 0; i < count; ++i) path /= folders[i];
    return path.string();
  }
};

Status placeOf(const std::string& root, const std::string& path, Place& place) {
  namespace fs = std::filesystem;
  place = Place();
  const fs::path target(path);
  place.name = target.filename().string();
  if (place.name.empty() || place.name == "." || place.name == "..") {
    return Status::error("the output name is not a file name");
  }
  const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
  place.confined = !root.empty();
  place.root = parent.string();
  if (!place.confined) return {};
  std::string trimmed = root;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // An output outside `root` (named by itself) is confined to its own folder.
  const fs::path below = parent.lexically_relative(trimmed);
  if (below.empty()) return {};
  std::vector<std::string> folders;
  for (const fs::path& part : below) {
    const std::string text = part.string();
    if (text == "..") return {};
    if (!text.empty() && text != ".") folders.push_back(text);
  }
  place.root = trimmed;
  place.folders = std::move(folders);
  return {};
}

int openFolderAt(int at, const char* name, bool followLink) {
  int fd = -1;
  do {
    fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool isLinkAt(int at, const std::string& name) {
  struct stat info {};
  return ::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// What went wrong on the way to a place's folder.
enum class WalkFailure { kNone, kMissing, kLink, kNotAFolder, kOther };

// Opens the folder of `place` into `fd`: the root as named (made first,
// links followed, when missing and `make`), then each folder below it with
// O_NOFOLLOW, made where missing when `make`. A link swapped in at any step
// fails that step rather than redirect it. On failure `failedAt` names the
// folder and `error` holds its errno.
WalkFailure walkToFolder(const Place& place, bool make, int& fd, std::string& failedAt,
                         int& error) {
  const auto failed = [&](std::size_t count, int why) {
    error = why;
    failedAt = place.folder(count);
    if (why == ENOENT) return WalkFailure::kMissing;
    return why == ENOTDIR ? WalkFailure::kNotAFolder : WalkFailure::kOther;
  };
  fd = openFolderAt(AT_FDCWD, place.root.c_str(), true);
  if (fd < 0 && errno == ENOENT && make) {
    std::error_code ec;
    std::filesystem::create_directories(place.root, ec);
    // The reason the root could not be made (no permission, say), rather
    // than that it is still missing.
    if (ec) return failed(0, ec.value());
    fd = openFolderAt(AT_FDCWD, place.root.c_str(), true);
  }
  if (fd < 0) return failed(0, errno);
  for (std::size_t i = 0; i < place.folders.size(); ++i) {
    const std::string& name = place.folders[i];
    if (make && ::mkdirat(fd, name.c_str(), 0777) != 0 && errno != EEXIST) {
      const int why = errno;
      ::close(std::exchange(fd, -1));
      return failed(i + 1, why);
    }
    const int next = openFolderAt(fd, name.c_str(), false);
    const int why = errno;
    const bool link = next < 0 && (why == ELOOP || why == ENOTDIR) && isLinkAt(fd, name);
    ::close(std::exchange(fd, next));
    if (link) {
      failed(i + 1, ELOOP);
      return WalkFailure::kLink;
    }
    if (next < 0) return failed(i + 1, why);
  }
  return WalkFailure::kNone;
}

}  // namespace

Status makeParentFolders(const std::string& root, const std::string& path, std::string& folder) {
  Place place;
  folder = std::filesystem::path(path).parent_path().string();
  if (Status s = placeOf(root, path, place); !s) return s;
  int fd = -1;
  int error = 0;
  const WalkFailure failure = walkToFolder(place, true, fd, folder, error);
  if (failure == WalkFailure::kNone) {
    ::close(fd);
    folder = place.folder(place.folders.size());
    return {};
  }
  if (failure == WalkFailure::kLink) return Status::error(kLinkRefused);
  return Status::error(systemErrorText(error));
}

Status findOutput(const std::string& root, const std::string& path, bool& exists,
                  std::string& errorPath) {
  exists = false;
  Place place;
  if (Status s = placeOf(root, path, place); !s) {
    errorPath = path;
    return s;
  }
  int fd = -1;
  int error = 0;
  const WalkFailure failure = walkToFolder(place, false, fd, errorPath, error);
  if (failure == WalkFailure::kLink) return Status::error(kLinkRefused);
  // A folder that is missing or cannot be used holds no output; making or
  // writing it reports the reason.
  if (failure != WalkFailure::kNone) return {};
  struct stat info {};
  exists = ::fstatat(fd, place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  ::close(fd);
  if (exists && place.confined && S_ISLNK(info.st_mode)) {
    exists = false;
    errorPath = path;
    return Status::error(kLinkRefused);
  }
  return {};
}

Status AtomicOutput::create(const std::string& finalPath, bool replaceExisting, AtomicOutput& out,
                            const std::string& root) {
  out.discard();
  Place place;
  if (Status s = placeOf(root, finalPath, place); !s) return s;
  int dirFd = -1;
  std::string failedAt;
  int error = 0;
  switch (walkToFolder(place, false, dirFd, failedAt, error)) {
    case WalkFailure::kNone:
      break;
    case WalkFailure::kMissing:
      return Status::error("the folder " + failedAt + " does not exist");
    case WalkFailure::kLink:
      return Status::error("the folder " + failedAt + " is " + kLinkRefused);
    case WalkFailure::kNotAFolder:
      return Status::error(failedAt + " is not a folder");
    case WalkFailure::kOther:
      return Status::error("the folder " + failedAt + " cannot be used: " + systemErrorText(error));
  }
  // Closes the folder on every way out but success.
  struct Folder {
    int fd;
    ~Folder() {
      if (fd >= 0) ::close(fd);
    }
  } folder{dirFd};
  const std::string folderText = place.folder(place.folders.size());

  struct stat info {};
  if (::fstatat(dirFd, place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (place.confined && S_ISLNK(info.st_mode)) return Status::error(kLinkRefused);
    if (!replaceExisting) return Status::error(kOutputExists);
    if (S_ISDIR(info.st_mode)) return Status::error("the output is a folder");
  }

  std::string stem;
  std::string extension;
  if (!detail::temporaryNameParts(place.name, stem, extension)) {
    return Status::error("the output name is too long");
  }
  const std::size_t slash = finalPath.find_last_of('/');
  const std::string prefix = slash == std::string::npos ? "" : finalPath.substr(0, slash + 1);

  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[detail::kRandomLength];
    randomBytes(random);
    const std::string name = detail::temporaryName(stem, extension, random);
    int fd = -1;
    do {
      fd = ::openat(dirFd, name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      if (errno == EACCES || errno == EPERM) {
        return Status::error("no permission to write in the folder " + folderText);
      }
      if (errno == EROFS) {
        return Status::error("the folder " + folderText + " is on a read-only file system");
      }
      return writeFailure(errno);
    }
    out.finalPath_ = finalPath;
    out.tempPath_ = prefix + name;
    out.finalName_ = place.name;
    out.tempName_ = name;
    out.replaceExisting_ = replaceExisting;
    out.fd_ = fd;
    out.dirFd_ = std::exchange(folder.fd, -1);
    out.registeredPath_ = absolute(out.tempPath_);
    registerTempFile(out.registeredPath_.c_str());
    return Status();
  }
  return Status::error("no free temporary name in the folder " + folderText);
}

std::string AtomicOutput::openablePath() const {
  if (fd_ < 0) return tempPath_;
  const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd_);
  struct stat viaProc {};
  struct stat direct {};
  // Only where /proc shows this very file.
  if (::stat(byDescriptor.c_str(), &viaProc) != 0 || ::fstat(fd_, &direct) != 0 ||
      viaProc.st_dev != direct.st_dev || viaProc.st_ino != direct.st_ino) {
    return tempPath_;
  }
  return byDescriptor;
}

Status AtomicOutput::fail(int error) {
  discard();
  return writeFailure(error);
}

Status AtomicOutput::write(const void* data, std::size_t size) {
  if (fd_ < 0) return Status::error("the output is not open");
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing without an error is a full device too.
    if (n <= 0) return fail(n == 0 ? ENOSPC : errno);
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return Status();
}

Status AtomicOutput::writeGathered(const struct iovec* pieces, std::size_t count) {
  if (fd_ < 0) return Status::error("the output is not open");
  // Each batch is copied, since a short write trims the piece it ends in.
  constexpr std::size_t kBatch = IOV_MAX;
  struct iovec batch[kBatch];
  for (std::size_t start = 0; start < count; start += kBatch) {
    const std::size_t n = std::min(kBatch, count - start);
    std::copy(pieces + start, pieces + start + n, batch);
    // Leading empty pieces are skipped, so every writev has bytes to take.
    std::size_t first = detail::skipTransferred(batch, 0, n, 0);
    while (first < n) {
      const ssize_t written = ::writev(fd_, batch + first, static_cast<int>(n - first));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return fail(written == 0 ? ENOSPC : errno);
      first = detail::skipTransferred(batch, first, n, static_cast<std::size_t>(written));
    }
  }
  return Status();
}

Status AtomicOutput::commit() {
  if (tempPath_.empty()) return Status::error("the output is not open");
  // No fsync (see the class comment); the close is still checked, since
  // NFS and some FUSE file systems report ENOSPC, EDQUOT or EIO only there.
  // EINTR from close leaves the descriptor closed on Linux, and the data
  // written, so it is no failure.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) return fail(errno);

  // Both names are taken in the folder create() walked to, so no link
  // swapped in since can redirect the rename; a link at the final name is
  // replaced itself, never followed.
  int result = 0;
  if (replaceExisting_) {
    result = ::renameat(dirFd_, tempName_.c_str(), dirFd_, finalName_.c_str());
  } else {
    // Never over a file that appeared since create(): renameat2 refuses
    // atomically; where the file system lacks it, linkat() refuses likewise.
    result = ::renameat2(dirFd_, tempName_.c_str(), dirFd_, finalName_.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
      result = ::linkat(dirFd_, tempName_.c_str(), dirFd_, finalName_.c_str(), 0);
      if (result == 0) ::unlinkat(dirFd_, tempName_.c_str(), 0);
    }
  }
  if (result != 0) {
    const int error = errno;
    discard();
    if (error == EEXIST) return Status::error(kOutputExists);
    if (error == EISDIR || error == ENOTEMPTY) return Status::error("the output is a folder");
    return writeFailure(error);
  }
  unregisterTempFile(registeredPath_.c_str());
  tempPath_.clear();
  tempName_.clear();
  registeredPath_.clear();
  ::close(std::exchange(dirFd_, -1));
  return Status();
}

void AtomicOutput::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!tempPath_.empty()) {
    ::unlinkat(dirFd_, tempName_.c_str(), 0);
    unregisterTempFile(registeredPath_.c_str());
    tempPath_.clear();
    tempName_.clear();
    registeredPath_.clear();
  }
  if (dirFd_ >= 0) ::close(std::exchange(dirFd_, -1));
}

}  // namespace skinmark::io
