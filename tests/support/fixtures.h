#pragma once

#include <filesystem>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

namespace skinmark::test {

// A fresh folder under $TMPDIR (or /tmp), removed with all it holds when the
// object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);
// A file from the tests' data folder.
std::filesystem::path testData(const std::string& name);

// 4096 x 4096 BGR picture holding every 24-bit colour exactly once: pixel
// (x, y) has blue = x & 255, green = (x >> 8) | ((y & 15) << 4), red = y >> 4.
cv::Mat allColoursImage();

// The reference rule applied to a copy of `src` (CV_8UC3).
cv::Mat referenceMarked(const cv::Mat& src);
// 255 where the reference rule calls a pixel skin, 0 elsewhere.
cv::Mat referenceMask(const cv::Mat& src);
// Skin pixels of `src` by the reference rule.
long long referenceSkinCount(const cv::Mat& src);

// True when both are the same size and type with the same bytes.
bool sameBytes(const cv::Mat& a, const cv::Mat& b);

}  // namespace skinmark::test

namespace skinmark::test {

// `jpeg` with an EXIF block (APP1, little-endian TIFF structure, one
// directory entry) right after its start marker, saying `orientation`.
std::vector<unsigned char> withExifOrientation(const std::vector<unsigned char>& jpeg,
                                               int orientation);

}  // namespace skinmark::test
