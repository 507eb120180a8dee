// The modules on Windows, where nothing is loaded at run time: video is not
// in this build, and the picture codecs are OpenCV's imgcodecs, linked in
// statically, behind the same interface. Files are read through their UTF-16
// names and decoded in memory, since imgcodecs opens a path through the
// system's ANSI code page, which cannot name every file.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <string>
#include <vector>

#include "io/input_file.h"
#include "modules.h"
#include "temporary_folder.h"

namespace skinmark::io {
namespace {

class WidePathCodecs : public modules::PictureCodecs {
 public:
  explicit WidePathCodecs(modules::PictureCodecs& codecs) : codecs_(codecs) {}

  bool readFile(const std::string& path, bool applyOrientation, modules::DecodeLimit& limit,
                cv::Mat& image, std::string& why) override {
    std::vector<unsigned char> bytes;
    if (!readAll(path, bytes, why)) return false;
    std::string folder;
    if (Status s = detail::privateTemporaryFolder(folder); !s) {
      why = s.reason();
      return false;
    }
    return codecs_.decode(bytes.data(), bytes.size(), applyOrientation, folder, limit, image, why);
  }

  bool decode(const unsigned char* data, std::size_t size, bool applyOrientation,
              const std::string& temporaryFolder, modules::DecodeLimit& limit, cv::Mat& image,
              std::string& why) override {
    return codecs_.decode(data, size, applyOrientation, temporaryFolder, limit, image, why);
  }

  bool encode(const std::string& extension, const cv::Mat& image, const std::vector<int>& params,
              const std::string& temporaryFolder, std::vector<unsigned char>& bytes,
              std::string& why) override {
    return codecs_.encode(extension, image, params, temporaryFolder, bytes, why);
  }

 private:
  static bool readAll(const std::string& path, std::vector<unsigned char>& bytes,
                      std::string& why) {
    int fd = -1;
    std::uint64_t size = 0;
    if (Status s = openInputFile(path, fd, size); !s) {
      why = s.reason();
      return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const std::size_t left = bytes.size() - done;
      const int n = ::_read(fd, bytes.data() + done,
                            left > (1u << 30) ? (1u << 30) : static_cast<unsigned>(left));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_close(fd);
    bytes.resize(done);
    return true;
  }

  modules::PictureCodecs& codecs_;
};

}  // namespace

Status videoBackend(modules::VideoBackend*& backend) {
  backend = nullptr;
  return Status::error("video is not in the Windows build");
}

Status pictureCodecs(modules::PictureCodecs*& codecs) {
  static WidePathCodecs wide(*skinmarkPictureCodecs());
  codecs = &wide;
  return {};
}

}  // namespace skinmark::io
