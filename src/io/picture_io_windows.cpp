// The part of the picture layer the Windows build of skin-detector uses:
// the input's checks before it is decoded, and the atomic write of the
// result. The header parsing and the limit's wording are the POSIX build's
// own (picture_header.cpp, pixel_limit.cpp); only the file handling is
// Windows'.
#include <windows.h>

#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "io/picture_io.h"
#include "picture_header.h"
#include "pixel_limit.h"

namespace skinmark::io {
namespace {

// The system's own wording of a Win32 error code, without the trailing
// line break.
std::string windowsErrorText(DWORD code) {
  char* text = nullptr;
  const DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = n > 0 ? std::string(text, n) : "error " + std::to_string(code);
  if (text != nullptr) ::LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) {
    out.pop_back();
  }
  return out;
}

// An open handle, closed when it goes.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (ok()) ::CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

class HandleSource : public detail::ByteSource {
 public:
  HandleSource(HANDLE h, std::uint64_t size) : h_(h), size_(size) {}
  std::uint64_t size() const override { return size_; }
  DWORD error() const { return error_; }

  bool read(std::uint64_t offset, void* out, std::size_t count) override {
    if (offset > size_ || count > size_ - offset) return false;
    auto* dest = static_cast<unsigned char*>(out);
    while (count > 0) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      const DWORD want = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
      DWORD got = 0;
      if (!::ReadFile(h_, dest, want, &got, &at)) {
        error_ = ::GetLastError();
        return false;
      }
      if (got == 0) return false;  // the file shrank since it was sized
      dest += got;
      offset += got;
      count -= got;
    }
    return true;
  }

 private:
  HANDLE h_;
  std::uint64_t size_;
  DWORD error_ = 0;
};

}  // namespace

Status readDeclaredSize(const unsigned char* data, std::size_t size, std::uint64_t& width,
                        std::uint64_t& height) {
  detail::MemorySource source(data, size);
  return detail::readDeclaredSize(source, width, height);
}

Status pictureOverPixelLimit(std::uint64_t width, std::uint64_t height, std::uint64_t maxPixels) {
  return detail::overPixelLimitError(detail::LimitedMedium::kPicture, width, height, maxPixels);
}

Status checkPictureFile(const std::string& path, std::uint64_t maxPixels) {
  // Backup semantics open folders too, so that one is named as such.
  Handle file(::CreateFileA(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.ok()) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      return Status::error(windowsErrorText(code));
    }
    return Status::error("cannot be opened: " + windowsErrorText(code));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) {
    return Status::error("cannot be read: " + windowsErrorText(::GetLastError()));
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Status::error("not a regular file (a folder)");
  }
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    return Status::error("not a regular file (a device)");
  }
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  if (size == 0) return Status::error("the file is empty");
  HandleSource source(file.get(), size);
  std::uint64_t width = 0, height = 0;
  Status status = detail::readDeclaredSize(source, width, height);
  if (!status && source.error() != 0) {
    return Status::error("cannot be read: " + windowsErrorText(source.error()));
  }
  if (!status) return status;
  if (detail::overPixelLimit(width, height, maxPixels)) {
    return detail::overPixelLimitError(detail::LimitedMedium::kPicture, width, height, maxPixels);
  }
  return Status();
}

Status writePictureAtomically(const std::string& path, const cv::Mat& image,
                              const std::vector<int>& params, bool replaceExisting, int /*threads*/,
                              const std::string& root, const PictureMetadata* /*metadata*/) {
  if (!root.empty()) return Status::error("output roots are not in this build");
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return Status::error("the output name has no extension to choose a picture format by");
  }
  // Encoded in memory first: an encoder failure leaves nothing behind.
  std::vector<unsigned char> bytes;
  try {
    if (!cv::imencode(path.substr(dot), image, bytes, params)) {
      return Status::error("the picture could not be encoded as " + path.substr(dot));
    }
  } catch (const cv::Exception& e) {
    return Status::error("the picture could not be encoded as " + path.substr(dot) + ": " + e.err);
  }
  // A hidden temporary file beside the result, renamed into place once
  // every byte is written and flushed: a failed write leaves no partial file.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string temporary;
  std::unique_ptr<Handle> out;
  for (unsigned attempt = 0; attempt < 100 && out == nullptr; ++attempt) {
    temporary = folder + "\\.skinmark-" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(::GetTickCount64()) + "-" + std::to_string(attempt) + ".tmp";
    HANDLE h = ::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      out = std::make_unique<Handle>(h);
    } else if (const DWORD code = ::GetLastError(); code != ERROR_FILE_EXISTS) {
      // Worded as the POSIX build words the same conditions.
      const DWORD attributes = ::GetFileAttributesA(folder.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) {
        return Status::error("the folder " + folder + " does not exist");
      }
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return Status::error(folder + " is not a folder");
      }
      if (code == ERROR_ACCESS_DENIED) {
        return Status::error("no permission to write in the folder " + folder);
      }
      return Status::error("the folder " + folder + " cannot be used: " + windowsErrorText(code));
    }
  }
  if (out == nullptr) return Status::error("no free temporary name in the folder " + folder);
  std::string failure;
  std::size_t done = 0;
  while (done < bytes.size() && failure.empty()) {
    const std::size_t left = bytes.size() - done;
    DWORD wrote = 0;
    if (!::WriteFile(out->get(), bytes.data() + done,
                     left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left), &wrote, nullptr)) {
      failure = "cannot be written: " + windowsErrorText(::GetLastError());
    }
    done += wrote;
  }
  if (failure.empty() && !::FlushFileBuffers(out->get())) {
    failure = "cannot be written: " + windowsErrorText(::GetLastError());
  }
  out.reset();
  if (failure.empty()) {
    const DWORD flags = replaceExisting ? MOVEFILE_REPLACE_EXISTING : 0;
    if (!::MoveFileExA(temporary.c_str(), path.c_str(), flags | MOVEFILE_WRITE_THROUGH)) {
      const DWORD code = ::GetLastError();
      failure = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS
                    ? "exists already"
                    : "cannot be renamed into place: " + windowsErrorText(code);
    }
  }
  if (!failure.empty()) {
    ::DeleteFileA(temporary.c_str());
    return Status::error(failure);
  }
  return Status();
}

}  // namespace skinmark::io
