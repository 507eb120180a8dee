/*
 * Gives tests their scratch folders, whole-file reads and writes, and input made to order. A
 * TempDir creates its folder when built and deletes it with its contents when destroyed, so paths
 * under it last only as long as the object. The other helpers are free functions that share no
 * state.
 */
#include "support/fixtures.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace skinmark::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base ? base : "/tmp") + "/skinmark-test-XXXXXX";
  // mkdtemp replaces the six X's in place, so pattern holds the real path only after this call.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The filesystem calls below report into this instead of throwing, which a destructor must not
  // do.
  std::error_code ignored;
  // Tests may take rights away to provoke failures; give them back first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Links are skipped because permissions follows them and would change a folder outside this
    // one.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::filesystem::path testData(const std::string& name) {
  return std::filesystem::path(SKINMARK_TEST_DATA_DIR) / name;
}

std::string lastLine(const std::string& text) {
  // For text that is empty or all newlines, npos + 1 wraps to 0 and the result is empty;
  // "a\nb\n\n" gives "b".
  const std::string trimmed = text.substr(0, text.find_last_not_of('\n') + 1);
  const std::size_t newline = trimmed.rfind('\n');
  return newline == std::string::npos ? trimmed : trimmed.substr(newline + 1);
}

LayoutPicture inLayout(const cv::Mat& bgr, PixelLayout layout, std::size_t stride) {
  const std::size_t n = static_cast<std::size_t>(pixelBytes(layout));
  const std::size_t rowBytes = n * static_cast<std::size_t>(bgr.cols);
  LayoutPicture picture;
  // The stride is in bytes, and 0 means rows without padding. Any other value must be at least
  // rowBytes, or rows would overlap and the last would overrun the buffer.
  picture.stride = stride == 0 ? rowBytes : stride;
  picture.width = bgr.cols;
  picture.height = bgr.rows;
  picture.layout = layout;
  picture.bytes.assign(picture.stride * static_cast<std::size_t>(bgr.rows), 0xA5);
  const ChannelOffsets at = channelOffsets(layout);
  for (int y = 0; y < bgr.rows; ++y) {
    const std::uint8_t* in = bgr.ptr(y);
    std::uint8_t* out = picture.bytes.data() + picture.stride * static_cast<std::size_t>(y);
    for (int x = 0; x < bgr.cols; ++x, in += 3, out += n) {
      if (n == 4) {
        // Fills all four bytes first, so the one that holds no colour keeps a value that varies by
        // pixel, modulo 256: x = 2, y = 1 gives 84.
        out[0] = out[1] = out[2] = out[3] = static_cast<std::uint8_t>(x * 31 + y * 17 + 5);
      }
      out[at.blue] = in[0];
      out[at.green] = in[1];
      out[at.red] = in[2];
    }
  }
  return picture;
}

}  // namespace skinmark::test

namespace skinmark::test {

std::vector<unsigned char> withExifOrientation(const std::vector<unsigned char>& jpeg,
                                               int orientation) {
  // "Exif\0\0", then the TIFF header (II, 42, first directory at 8), one
  // entry: tag 0x0112, type SHORT, count 1, the value; no next directory.
  const unsigned char o = static_cast<unsigned char>(orientation);
  const std::vector<unsigned char> exif = {'E', 'x', 'i', 'f', 0, 0,    'I',  'I', 42, 0, 8,
                                           0,   0,   0,   1,   0, 0x12, 0x01, 3,   0,  1, 0,
                                           0,   0,   o,   0,   0, 0,    0,    0,   0,  0};
  // The segment length counts its own two bytes but not the marker: 32 + 2 = 34, so the file grows
  // by 36.
  const std::size_t length = exif.size() + 2;
  std::vector<unsigned char> out;
  out.reserve(jpeg.size() + length + 2);
  out.push_back(jpeg[0]);
  out.push_back(jpeg[1]);
  out.push_back(0xFF);
  out.push_back(0xE1);
  out.push_back(static_cast<unsigned char>(length >> 8));
  out.push_back(static_cast<unsigned char>(length & 255));
  out.insert(out.end(), exif.begin(), exif.end());
  // The new segment goes right after the two-byte start marker, so jpeg must hold at least those
  // two bytes.
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

}  // namespace skinmark::test
