#include "support/fixtures.h"

#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <opencv2/core.hpp>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "skinmark/rule.h"

namespace skinmark::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base ? base : "/tmp") + "/skinmark-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may take rights away to provoke failures; give them back first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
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

cv::Mat allColoursImage() {
  cv::Mat image(4096, 4096, CV_8UC3);
  for (int y = 0; y < image.rows; ++y) {
    unsigned char* row = image.ptr<unsigned char>(y);
    for (int x = 0; x < image.cols; ++x) {
      row[3 * x] = static_cast<unsigned char>(x & 255);
      row[3 * x + 1] = static_cast<unsigned char>((x >> 8) | ((y & 15) << 4));
      row[3 * x + 2] = static_cast<unsigned char>(y >> 4);
    }
  }
  return image;
}

cv::Mat referenceMarked(const cv::Mat& src) {
  cv::Mat out = src.clone();
  skinmark::reference::markNonSkin(src, out);
  return out;
}

cv::Mat referenceMask(const cv::Mat& src) {
  cv::Mat mask;
  skinmark::reference::skinMask(src, mask);
  return mask;
}

long long referenceSkinCount(const cv::Mat& src) {
  return src.empty() ? 0 : cv::countNonZero(referenceMask(src));
}

bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  if (a.empty()) return true;
  for (int y = 0; y < a.rows; ++y) {
    if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0) return false;
  }
  return true;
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
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

}  // namespace skinmark::test
