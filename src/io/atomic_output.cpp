#include "io/atomic_output.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "io/interrupt.h"
#include "io/system_error.h"
#include "io_vectors.h"

namespace skinmark::io {

namespace {

// Characters of the random part of a temporary name.
constexpr std::size_t kRandomLength = 6;

// Six characters from [A-Za-z0-9]: 62^6 names, so a clash with another
// writer's temporary file is rare and O_EXCL catches it when it happens.
std::string randomPart() {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kRandomLength] = {};
  if (::getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes))) {
    // Not random, only distinct enough; O_EXCL still guards against clashes.
    static unsigned counter = 0;
    const unsigned long seed = static_cast<unsigned long>(::getpid()) * 2654435761UL + ++counter;
    for (unsigned i = 0; i < sizeof(bytes); ++i) {
      bytes[i] = static_cast<unsigned char>(seed >> (5 * i));
    }
  }
  std::string part;
  for (unsigned char b : bytes) part.push_back(kAlphabet[b % 62]);
  return part;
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

// Temporary names are ".NAME.XXXXXX.EXT": hidden, and ending in the final
// extension so that writers that choose a format by extension pick the same
// one. NAME is cut so that the whole name stays within NAME_MAX; false when
// even an empty NAME does not fit.
bool temporaryNameParts(const std::string& name, std::string& stem, std::string& extension) {
  const std::size_t dot = name.find_last_of('.');
  extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  stem = name.substr(0, name.size() - extension.size());
  const std::size_t fixed = 1 + 1 + kRandomLength + extension.size();
  if (fixed > NAME_MAX) return false;
  if (stem.size() > NAME_MAX - fixed) stem.resize(NAME_MAX - fixed);
  return true;
}

}  // namespace

Status makeParentFolders(const std::string& path, std::string& folder) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  folder = parent.string();
  if (parent.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return Status::error(systemErrorText(ec));
  return {};
}

bool isTemporaryNameOf(const std::string& finalName, const std::string& candidate) {
  std::string stem;
  std::string extension;
  if (!temporaryNameParts(finalName, stem, extension)) return false;
  const std::string head = "." + stem + ".";
  if (candidate.size() != head.size() + kRandomLength + extension.size()) return false;
  if (candidate.compare(0, head.size(), head) != 0) return false;
  if (candidate.compare(head.size() + kRandomLength, extension.size(), extension) != 0) {
    return false;
  }
  return std::all_of(candidate.begin() + static_cast<std::ptrdiff_t>(head.size()),
                     candidate.begin() + static_cast<std::ptrdiff_t>(head.size() + kRandomLength),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

Status AtomicOutput::create(const std::string& finalPath, bool replaceExisting, AtomicOutput& out) {
  out.discard();
  const std::size_t slash = finalPath.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string(".")
                             : slash == 0               ? std::string("/")
                                                        : finalPath.substr(0, slash);
  const std::string name = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    return Status::error("the output name is not a file name");
  }

  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    if (errno == ENOENT) return Status::error("the folder " + folder + " does not exist");
    return Status::error("the folder " + folder + " cannot be used: " + systemErrorText(errno));
  }
  if (!S_ISDIR(info.st_mode)) return Status::error(folder + " is not a folder");
  if (::lstat(finalPath.c_str(), &info) == 0) {
    if (!replaceExisting) return Status::error(kOutputExists);
    if (S_ISDIR(info.st_mode)) return Status::error("the output is a folder");
  }

  std::string stem;
  std::string extension;
  if (!temporaryNameParts(name, stem, extension)) {
    return Status::error("the output name is too long");
  }
  const std::string prefix = slash == std::string::npos ? "" : finalPath.substr(0, slash + 1);

  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = prefix + "." + stem + "." + randomPart() + extension;
    int fd = -1;
    do {
      fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      if (errno == EACCES || errno == EPERM) {
        return Status::error("no permission to write in the folder " + folder);
      }
      if (errno == EROFS) {
        return Status::error("the folder " + folder + " is on a read-only file system");
      }
      return writeFailure(errno);
    }
    out.finalPath_ = finalPath;
    out.tempPath_ = candidate;
    out.replaceExisting_ = replaceExisting;
    out.fd_ = fd;
    out.registeredPath_ = absolute(candidate);
    registerTempFile(out.registeredPath_.c_str());
    return Status();
  }
  return Status::error("no free temporary name in the folder " + folder);
}

AtomicOutput::~AtomicOutput() { discard(); }

AtomicOutput::AtomicOutput(AtomicOutput&& other) noexcept
    : finalPath_(std::move(other.finalPath_)),
      tempPath_(std::move(other.tempPath_)),
      replaceExisting_(other.replaceExisting_),
      fd_(std::exchange(other.fd_, -1)),
      registeredPath_(std::move(other.registeredPath_)) {
  other.tempPath_.clear();
  other.registeredPath_.clear();
}

AtomicOutput& AtomicOutput::operator=(AtomicOutput&& other) noexcept {
  if (this != &other) {
    discard();
    finalPath_ = std::move(other.finalPath_);
    tempPath_ = std::move(other.tempPath_);
    replaceExisting_ = other.replaceExisting_;
    fd_ = std::exchange(other.fd_, -1);
    registeredPath_ = std::move(other.registeredPath_);
    other.tempPath_.clear();
    other.registeredPath_.clear();
  }
  return *this;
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

  int result = 0;
  if (replaceExisting_) {
    result = ::rename(tempPath_.c_str(), finalPath_.c_str());
  } else {
    // Never over a file that appeared since create(): renameat2 refuses
    // atomically; where the file system lacks it, link() refuses likewise.
    result =
        ::renameat2(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, finalPath_.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
      result = ::link(tempPath_.c_str(), finalPath_.c_str());
      if (result == 0) ::unlink(tempPath_.c_str());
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
  registeredPath_.clear();
  return Status();
}

void AtomicOutput::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!tempPath_.empty()) {
    ::unlink(tempPath_.c_str());
    unregisterTempFile(registeredPath_.c_str());
    tempPath_.clear();
    registeredPath_.clear();
  }
}

}  // namespace skinmark::io
