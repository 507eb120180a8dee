// AtomicOutput on Windows: a hidden temporary file in the output's folder,
// opened by its UTF-16 name, written, flushed (FlushFileBuffers) and renamed
// into place by MoveFileExW: with MOVEFILE_REPLACE_EXISTING where the caller
// replaces, without it otherwise, so that an existing file is never
// overwritten. The temporary file is removed on every failure.
#include <fcntl.h>
#include <io.h>
#include <sys/uio.h>
#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "io/atomic_output.h"
#include "io/interrupt.h"
#include "io/system_error.h"
#include "temporary_names.h"
#include "windows_text.h"

namespace skinmark::io {

namespace {

namespace fs = std::filesystem;

void randomBytes(unsigned char (&bytes)[detail::kRandomLength]) {
  if (!detail::randomBytes(bytes, sizeof(bytes))) {
    // Not random, only distinct enough; CREATE_NEW still guards against clashes.
    static unsigned counter = 0;
    const unsigned long long seed =
        static_cast<unsigned long long>(::GetCurrentProcessId()) * 2654435761ULL + ++counter +
        ::GetTickCount64();
    for (unsigned i = 0; i < sizeof(bytes); ++i) {
      bytes[i] = static_cast<unsigned char>(seed >> (5 * i));
    }
  }
}

Status writeFailure(int error) {
  if (error == ENOSPC || error == EIO) return Status::error(systemErrorText(error));
  return Status::error("the output could not be written: " + systemErrorText(error));
}

fs::path pathOf(const std::string& utf8) { return fs::path(detail::widePath(utf8)); }

std::string textOf(const fs::path& path) { return detail::utf8Text(path.wstring()); }

DWORD attributesOf(const fs::path& path) { return ::GetFileAttributesW(path.c_str()); }

bool isLink(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Where an output goes: its folder, and the folders below `root` on the way
// to it, which may not be links (reparse points) when a root is given.
struct Place {
  fs::path folder;
  std::vector<fs::path> below;  // each folder below the root, outermost first
  std::string name;
  bool confined = false;
};

Status placeOf(const std::string& root, const std::string& path, Place& place) {
  place = Place();
  const fs::path target = pathOf(path);
  place.name = textOf(target.filename());
  if (place.name.empty() || place.name == "." || place.name == "..") {
    return Status::error("the output name is not a file name");
  }
  place.folder = target.has_parent_path() ? target.parent_path() : fs::path(L".");
  place.confined = !root.empty();
  if (!place.confined) return {};
  const fs::path top = pathOf(root);
  const fs::path relative = place.folder.lexically_relative(top);
  if (relative.empty()) return {};
  fs::path at = top;
  for (const fs::path& part : relative) {
    if (part == L"..") {
      place.below.clear();
      return {};
    }
    if (part.empty() || part == L".") continue;
    at /= part;
    place.below.push_back(at);
  }
  return {};
}

// The first folder below the root that is a link, or an empty path.
fs::path linkBelowRoot(const Place& place) {
  for (const fs::path& folder : place.below) {
    if (isLink(attributesOf(folder))) return folder;
  }
  return {};
}

}  // namespace

Status makeParentFolders(const std::string& root, const std::string& path, std::string& folder) {
  Place place;
  folder = textOf(pathOf(path).parent_path());
  if (Status s = placeOf(root, path, place); !s) return s;
  if (const fs::path link = linkBelowRoot(place); !link.empty()) {
    folder = textOf(link);
    return Status::error(kLinkRefused);
  }
  std::error_code ec;
  fs::create_directories(place.folder, ec);
  folder = textOf(place.folder);
  if (ec) return Status::error(systemErrorText(ec));
  return {};
}

Status findOutput(const std::string& root, const std::string& path, bool& exists,
                  std::string& errorPath) {
  exists = false;
  Place place;
  if (Status s = placeOf(root, path, place); !s) {
    errorPath = path;
    return s;
  }
  if (const fs::path link = linkBelowRoot(place); !link.empty()) {
    errorPath = textOf(link);
    return Status::error(kLinkRefused);
  }
  const DWORD attributes = attributesOf(place.folder / pathOf(place.name));
  exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && place.confined && isLink(attributes)) {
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
  const std::string folderText = textOf(place.folder);
  if (const fs::path link = linkBelowRoot(place); !link.empty()) {
    return Status::error("the folder " + textOf(link) + " is " + kLinkRefused);
  }
  const DWORD folderAttributes = attributesOf(place.folder);
  if (folderAttributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      return Status::error("the folder " + folderText + " does not exist");
    }
    return Status::error("the folder " + folderText +
                         " cannot be used: " + systemErrorText(detail::errnoOf(code)));
  }
  if ((folderAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return Status::error(folderText + " is not a folder");
  }

  const DWORD existing = attributesOf(place.folder / pathOf(place.name));
  if (existing != INVALID_FILE_ATTRIBUTES) {
    if (place.confined && isLink(existing)) return Status::error(kLinkRefused);
    if (!replaceExisting) return Status::error(kOutputExists);
    if ((existing & FILE_ATTRIBUTE_DIRECTORY) != 0) return Status::error("the output is a folder");
  }

  std::string stem;
  std::string extension;
  if (!detail::temporaryNameParts(place.name, stem, extension)) {
    return Status::error("the output name is too long");
  }
  const std::size_t slash = finalPath.find_last_of("/\\");
  const std::string prefix = slash == std::string::npos ? "" : finalPath.substr(0, slash + 1);

  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[detail::kRandomLength];
    randomBytes(random);
    const std::string name = detail::temporaryName(stem, extension, random);
    const fs::path temporary = place.folder / pathOf(name);
    // Not shared for writing, and not inherited by programs started meanwhile.
    const HANDLE handle = ::CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
      if (code == ERROR_ACCESS_DENIED) {
        return Status::error("no permission to write in the folder " + folderText);
      }
      if (code == ERROR_WRITE_PROTECT) {
        return Status::error("the folder " + folderText + " is on a read-only file system");
      }
      return writeFailure(detail::errnoOf(code));
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
      ::CloseHandle(handle);
      ::DeleteFileW(temporary.c_str());
      return writeFailure(EMFILE);
    }
    out.finalPath_ = finalPath;
    out.tempPath_ = prefix + name;
    out.finalName_ = textOf(place.folder / pathOf(place.name));
    out.tempName_ = textOf(temporary);
    out.replaceExisting_ = replaceExisting;
    out.fd_ = fd;
    out.registeredPath_ = textOf(fs::absolute(temporary));
    registerTempFile(out.registeredPath_.c_str());
    return Status();
  }
  return Status::error("no free temporary name in the folder " + folderText);
}

// Windows has no folder of open descriptors to name the file by.
std::string AtomicOutput::openablePath() const { return tempPath_; }

Status AtomicOutput::fail(int error) {
  discard();
  return writeFailure(error);
}

Status AtomicOutput::write(const void* data, std::size_t size) {
  if (fd_ < 0) return Status::error("the output is not open");
  struct iovec piece = {const_cast<void*>(data), size};
  return writeGathered(&piece, 1);
}

Status AtomicOutput::writeGathered(const struct iovec* pieces, std::size_t count) {
  if (fd_ < 0) return Status::error("the output is not open");
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t wrote = 0;
    const DWORD error = detail::writeWhole(handle, static_cast<const char*>(pieces[i].iov_base),
                                           pieces[i].iov_len, wrote);
    if (error != 0) return fail(detail::errnoOf(error));
    // A write that takes nothing without an error is a full device too.
    if (wrote < pieces[i].iov_len) return fail(ENOSPC);
  }
  return Status();
}

Status AtomicOutput::commit() {
  if (tempPath_.empty()) return Status::error("the output is not open");
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
  // The final file is not hidden: the attribute goes before the rename, so
  // the name never shows a hidden file. Every byte reaches the disk before
  // the name appears.
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof(basic)) ||
      !::FlushFileBuffers(handle)) {
    return fail(detail::errnoOf(::GetLastError()));
  }
  if (::_close(std::exchange(fd_, -1)) != 0) return fail(errno);

  const std::wstring from = detail::widePath(tempName_);
  const std::wstring to = detail::widePath(finalName_);
  // Without MOVEFILE_REPLACE_EXISTING the rename fails if a file appeared at
  // the final name since create(), and nothing is overwritten.
  const DWORD flags = (replaceExisting_ ? MOVEFILE_REPLACE_EXISTING : 0) | MOVEFILE_WRITE_THROUGH;
  if (!::MoveFileExW(from.c_str(), to.c_str(), flags)) {
    const DWORD code = ::GetLastError();
    const DWORD target = ::GetFileAttributesW(to.c_str());
    discard();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
      return Status::error(kOutputExists);
    }
    if (target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return Status::error("the output is a folder");
    }
    return writeFailure(detail::errnoOf(code));
  }
  unregisterTempFile(registeredPath_.c_str());
  tempPath_.clear();
  tempName_.clear();
  registeredPath_.clear();
  return Status();
}

void AtomicOutput::discard() {
  if (fd_ >= 0) ::_close(std::exchange(fd_, -1));
  if (!tempPath_.empty()) {
    ::DeleteFileW(detail::widePath(tempName_).c_str());
    unregisterTempFile(registeredPath_.c_str());
    tempPath_.clear();
    tempName_.clear();
    registeredPath_.clear();
  }
}

}  // namespace skinmark::io
