#include "io/picture_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>  // the IMWRITE_ parameter names only
#include <optional>

#include "input_path.h"
#include "io/atomic_output.h"
#include "io/input_file.h"
#include "io/system_error.h"
#include "modules.h"
#include "picture_decoders.h"
#include "picture_encoders.h"
#include "picture_header.h"
#include "pixel_limit.h"
#include "plain_bmp.h"
#include "temporary_folder.h"

namespace skinmark::io {

namespace {

// A file read through one cached window, so that the byte-wise scans of
// text headers and JPEG markers cost one pread per window, not per byte.
class FileSource : public detail::ByteSource {
 public:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t size() const override { return size_; }
  int error() const { return error_; }

  bool read(std::uint64_t offset, void* out, std::size_t count) override {
    if (offset > size_ || count > size_ - offset) return false;
    auto* dest = static_cast<unsigned char*>(out);
    while (count > 0) {
      if (offset < windowStart_ || offset >= windowStart_ + windowFill_) {
        if (!fill(offset)) return false;
      }
      const std::size_t at = static_cast<std::size_t>(offset - windowStart_);
      std::size_t n = windowFill_ - at;
      if (n > count) n = count;
      std::memcpy(dest, window_ + at, n);
      dest += n;
      offset += n;
      count -= n;
    }
    return true;
  }

 private:
  bool fill(std::uint64_t offset) {
    windowStart_ = offset;
    windowFill_ = 0;
    for (;;) {
      const ssize_t n = ::pread(fd_, window_, sizeof(window_), static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = errno;
        return false;
      }
      // Zero: the file shrank since fstat.
      windowFill_ = static_cast<std::size_t>(n);
      return n > 0;
    }
  }

  int fd_;
  std::uint64_t size_;
  int error_ = 0;
  std::uint64_t windowStart_ = 0;
  std::size_t windowFill_ = 0;
  unsigned char window_[64 * 1024];
};

Status checkDeclaredSize(detail::ByteSource& source, std::uint64_t maxPixels) {
  std::uint64_t width = 0, height = 0;
  Status status = detail::readDeclaredSize(source, width, height);
  if (!status) return status;
  // A BigTIFF may declare 64-bit sizes.
  if (detail::overPixelLimit(width, height, maxPixels)) {
    return detail::overPixelLimitError(detail::LimitedMedium::kPicture, width, height, maxPixels);
  }
  return Status();
}

const char kUndecodable[] =
    "not a picture that can be decoded (damaged, cut off or of an unsupported format)";

// An open, checked input. The descriptor stays open so that the decoder can
// read the very file that was checked, not whatever the path names later.
class CheckedFile {
 public:
  CheckedFile() = default;
  ~CheckedFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  CheckedFile(const CheckedFile&) = delete;
  CheckedFile& operator=(const CheckedFile&) = delete;

  Status open(const std::string& path, std::uint64_t maxPixels) {
    if (Status s = openInputFile(path, fd_, size_); !s) return s;
    FileSource source(fd_, size_);
    Status status = checkDeclaredSize(source, maxPixels);
    if (!status && source.error() != 0) {
      return Status::error("cannot be read: " + systemErrorText(source.error()));
    }
    return status;
  }

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

  // A name that opens this same file, for decoders that take a path.
  std::string reopenablePath(const std::string& path) const {
    return detail::reopenablePath(fd_, path);
  }

  // The whole file, as fstat sized it when checked.
  Status readAll(std::vector<unsigned char>& bytes) const {
    bytes.resize(static_cast<std::size_t>(size_));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n =
          ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Status::error("cannot be read: " + systemErrorText(errno));
      if (n == 0) break;  // the file shrank since it was checked
      done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return {};
  }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;  // as fstat gave it when checked
};

// Runs a decode that fills `image`; a decoder that throws or gives nothing
// becomes an error with a plain reason and leaves `image` empty.
template <typename Decode>
Status decodeGuarded(cv::Mat& image, Decode decode) {
  Status status;
  try {
    status = decode();
  } catch (const cv::Exception& e) {
    status = Status::error("the decoder gave up: " + e.err);
  } catch (const std::exception& e) {
    status = Status::error(std::string("the decoder gave up: ") + e.what());
  }
  if (status && image.empty()) status = Status::error(kUndecodable);
  if (!status) image.release();
  return status;
}

// Decodes JPEG, PNG, WebP and TIFF bytes with their own libraries. False
// when the bytes are of none of these formats.
bool decodeNative(const unsigned char* data, std::size_t size, const PictureReadOptions& options,
                  cv::Mat& image, std::vector<std::string>& warnings, Status& status) {
  detail::DecodeRequest request;
  request.data = data;
  request.size = size;
  request.maxPixels = options.maxPixels;
  request.applyOrientation = options.applyOrientation;
  request.keepAlpha = options.keepAlpha;
  request.wantMetadata = options.metadata != nullptr;
  detail::DecodeOutcome outcome;
  switch (detail::nativeFormatOf(data, size)) {
    case detail::NativeFormat::kJpeg:
      status = detail::decodeJpeg(request, image, outcome);
      break;
    case detail::NativeFormat::kPng:
      status = detail::decodePng(request, image, outcome);
      break;
    case detail::NativeFormat::kWebp:
      status = detail::decodeWebp(request, image, outcome);
      break;
    case detail::NativeFormat::kTiff:
      status = detail::decodeTiff(request, image, outcome);
      break;
    default:
      return false;
  }
  if (!status) return true;
  if (!outcome.damage.empty()) {
    if (!options.acceptDamaged) {
      image.release();
      status = Status::error(detail::damagedText(outcome.damage));
      return true;
    }
    warnings.push_back(detail::damagedText(outcome.damage));
  }
  warnings.insert(warnings.end(), outcome.warnings.begin(), outcome.warnings.end());
  if (options.metadata != nullptr) {
    if (outcome.icc.size() <= kMaxIccBytes) {
      options.metadata->icc = std::move(outcome.icc);
    } else {
      options.metadata->icc.clear();
    }
    options.metadata->exif = keptExif(outcome.exif.data(), outcome.exif.size(), outcome.turned);
  }
  return true;
}

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// WebP's parameters: a quality (101, lossless, without one) and an effort,
// each at most once and in any order. False for any other parameter.
bool webpParams(const std::vector<int>& params, int& quality, std::optional<int>& effort) {
  quality = 101;
  effort.reset();
  bool qualityGiven = false;
  if (params.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < params.size(); i += 2) {
    if (params[i] == cv::IMWRITE_WEBP_QUALITY && !qualityGiven) {
      quality = params[i + 1];
      qualityGiven = true;
    } else if (params[i] == kWriteWebpEffort && !effort) {
      effort = params[i + 1];
    } else {
      return false;
    }
  }
  return true;
}

// Encodes with the format's own library when it writes what was asked:
// 8-bit colour or grey, and no parameter but a JPEG or WebP quality (and a
// WebP effort). False when the module's imgcodecs must do it.
bool encodeNative(const std::string& extension, const cv::Mat& image,
                  const std::vector<int>& params, int threads, const PictureMetadata* given,
                  std::vector<unsigned char>& bytes, Status& status) {
  if (image.type() != CV_8UC3 && image.type() != CV_8UC1) return false;
  // What of `given` this picture takes.
  PictureMetadata kept;
  if (given != nullptr) {
    if (iccFitsOutput(given->icc, image.channels())) kept.icc = given->icc;
    if (given->exif.size() <= kMaxExifBytes) kept.exif = given->exif;
  }
  const PictureMetadata* metadata = kept.empty() ? nullptr : &kept;
  const std::string ext = lowerCase(extension);
  const auto quality = [&](int name, int fallback, int& value) {
    if (params.empty()) {
      value = fallback;
      return true;
    }
    if (params.size() != 2 || params[0] != name) return false;
    value = params[1];
    return true;
  };
  int q = 0;
  std::optional<int> effort;
  if (ext == ".png" && params.empty()) {
    status = detail::encodePng(image, bytes, std::nullopt, threads, metadata);
  } else if ((ext == ".jpg" || ext == ".jpeg" || ext == ".jpe") &&
             quality(cv::IMWRITE_JPEG_QUALITY, 95, q)) {
    status = detail::encodeJpeg(image, std::clamp(q, 0, 100), bytes, metadata);
  } else if (ext == ".webp" && webpParams(params, q, effort)) {
    status = effort ? detail::encodeWebp(image, q, *effort, bytes, metadata)
                    : detail::encodeWebp(image, q, bytes, metadata);
  } else if ((ext == ".tif" || ext == ".tiff") && params.empty()) {
    status = detail::encodeTiff(image, bytes, metadata);
  } else {
    return false;
  }
  if (!status)
    status =
        Status::error("the picture could not be encoded as " + extension + ": " + status.reason());
  return true;
}

Status codecModuleFailure(const modules::DecodeLimit& limit, const std::string& why) {
  if (limit.refused) {
    return detail::overPixelLimitError(detail::LimitedMedium::kPicture, limit.width, limit.height,
                                       limit.maxPixels);
  }
  return Status::error(why.empty() ? std::string(kUndecodable) : "the decoder gave up: " + why);
}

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
  CheckedFile file;
  return file.open(path, maxPixels);
}

Status readPicture(const std::string& path, const PictureReadOptions& options, cv::Mat& image,
                   std::vector<std::string>& warnings) {
  image.release();
  if (options.metadata != nullptr) *options.metadata = PictureMetadata();
  CheckedFile file;
  Status status = file.open(path, options.maxPixels);
  if (!status) return status;
  return decodeGuarded(image, [&] {
    // Plain 24-bit BMPs are read straight into the picture.
    Status direct;
    if (detail::readPlainBmp(file.fd(), file.size(), image, direct)) return direct;
    std::vector<unsigned char> bytes;
    if (Status s = file.readAll(bytes); !s) return s;
    if (decodeNative(bytes.data(), bytes.size(), options, image, warnings, direct)) return direct;
    bytes = std::vector<unsigned char>();
    modules::PictureCodecs* codecs = nullptr;
    if (Status s = pictureCodecs(codecs); !s) return s;
    std::string why;
    modules::DecodeLimit limit;
    limit.maxPixels = options.maxPixels;
    if (!codecs->readFile(file.reopenablePath(path), options.applyOrientation, limit, image, why)) {
      return codecModuleFailure(limit, why);
    }
    return Status();
  });
}

Status decodePicture(const std::vector<unsigned char>& bytes, const PictureReadOptions& options,
                     cv::Mat& image, std::vector<std::string>& warnings) {
  image.release();
  if (options.metadata != nullptr) *options.metadata = PictureMetadata();
  if (bytes.empty()) return Status::error("the file is empty");
  detail::MemorySource source(bytes.data(), bytes.size());
  Status status = checkDeclaredSize(source, options.maxPixels);
  if (!status) return status;
  return decodeGuarded(image, [&] {
    Status native;
    if (decodeNative(bytes.data(), bytes.size(), options, image, warnings, native)) return native;
    modules::PictureCodecs* codecs = nullptr;
    if (Status s = pictureCodecs(codecs); !s) return s;
    std::string folder;
    if (Status s = detail::privateTemporaryFolder(folder); !s) return s;
    std::string why;
    modules::DecodeLimit limit;
    limit.maxPixels = options.maxPixels;
    if (!codecs->decode(bytes.data(), bytes.size(), options.applyOrientation, folder, limit, image,
                        why)) {
      return codecModuleFailure(limit, why);
    }
    return Status();
  });
}

Status readPicture(const std::string& path, std::uint64_t maxPixels, cv::Mat& image) {
  PictureReadOptions options;
  options.maxPixels = maxPixels;
  std::vector<std::string> warnings;
  return readPicture(path, options, image, warnings);
}

Status decodePicture(const std::vector<unsigned char>& bytes, std::uint64_t maxPixels,
                     cv::Mat& image) {
  PictureReadOptions options;
  options.maxPixels = maxPixels;
  std::vector<std::string> warnings;
  return decodePicture(bytes, options, image, warnings);
}

Status encodePicture(const std::string& extension, const cv::Mat& image,
                     const std::vector<int>& params, std::vector<unsigned char>& bytes, int threads,
                     const PictureMetadata* metadata) {
  bytes.clear();
  Status encoded;
  if (encodeNative(extension, image, params, threads, metadata, bytes, encoded)) return encoded;
  // OpenCV takes only its own parameters.
  std::vector<int> theirs = params;
  for (std::size_t i = 0; i + 1 < theirs.size();) {
    if (theirs[i] == kWriteWebpEffort) {
      theirs.erase(theirs.begin() + static_cast<std::ptrdiff_t>(i),
                   theirs.begin() + static_cast<std::ptrdiff_t>(i + 2));
    } else {
      i += 2;
    }
  }
  modules::PictureCodecs* codecs = nullptr;
  if (Status s = pictureCodecs(codecs); !s) return s;
  std::string folder;
  if (Status s = detail::privateTemporaryFolder(folder); !s) return s;
  std::string why;
  if (!codecs->encode(extension, image, theirs, folder, bytes, why)) {
    return Status::error("the picture could not be encoded as " + extension + ": " + why);
  }
  return {};
}

Status writePictureAtomically(const std::string& path, const cv::Mat& image,
                              const std::vector<int>& params, bool replaceExisting, int threads,
                              const std::string& root, const PictureMetadata* metadata) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return Status::error("the output name has no extension to choose a picture format by");
  }
  const std::string extension = path.substr(dot);
  // 8-bit BMPs, which cannot fail to encode, go from the rows straight to
  // the file. Everything else is encoded in memory first: an encoder
  // failure then leaves nothing behind, and every write of the bytes can be
  // checked.
  const bool direct = detail::canWriteBmp(extension, image, params);
  std::vector<unsigned char> bytes;
  if (!direct) {
    if (Status s = encodePicture(extension, image, params, bytes, threads, metadata); !s) return s;
  }
  AtomicOutput output;
  Status status = AtomicOutput::create(path, replaceExisting, output, root);
  if (!status) return status;
  status = direct ? detail::writeBmp(image, output) : output.write(bytes.data(), bytes.size());
  if (!status) return status;
  return output.commit();
}

}  // namespace skinmark::io
