#pragma once

#include <filesystem>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "skinmark/kernels.h"
#include "skinmark/regions.h"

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

// The last line of `text`, without its newline: where a program's message
// stands after whatever its decoders printed first (libpng, libjpeg).
std::string lastLine(const std::string& text);

// A picture in one PixelLayout, in its own buffer.
struct LayoutPicture {
  std::vector<std::uint8_t> bytes;
  std::size_t stride = 0;
  int width = 0;
  int height = 0;
  PixelLayout layout = PixelLayout::bgr;

  PixelRows rows() const { return {bytes.data(), stride, width, height, layout}; }
};

// `bgr` (CV_8UC3) rewritten in `layout`, rows `stride` bytes apart (0: packed).
// The byte the rule ignores holds a pattern of the pixel's position and the
// bytes past each row hold 0xA5, so a comparison sees if either changed: the
// picture of referenceMarked(bgr) in the same layout and stride is exactly
// what marking must make of it.
LayoutPicture inLayout(const cv::Mat& bgr, PixelLayout layout, std::size_t stride = 0);

}  // namespace skinmark::test

namespace skinmark::test {

// `jpeg` with an EXIF block (APP1, little-endian TIFF structure, one
// directory entry) right after its start marker, saying `orientation`.
std::vector<unsigned char> withExifOrientation(const std::vector<unsigned char>& jpeg,
                                               int orientation);

// `png` with the same TIFF structure (without "Exif\0\0") in an eXIf chunk:
// right after IHDR, or right before IEND when `afterData`.
std::vector<unsigned char> pngWithExifOrientation(const std::vector<unsigned char>& png,
                                                  int orientation, bool afterData);

// A simple `webp` (RIFF, WEBP, one VP8 or VP8L chunk) of `width` x `height`
// made extended: a VP8X chunk that flags EXIF, the image chunk, then the
// same TIFF structure in an EXIF chunk.
std::vector<unsigned char> webpWithExifOrientation(const std::vector<unsigned char>& webp,
                                                   int width, int height, int orientation);

// The oracle of skin regions: OpenCV's connectedComponentsWithStats
// (connectivity 8) on `mask` (nonzero = skin), the components of at least
// `minArea` pixels, largest first, ties by top, left, then first pixel in
// raster order.
std::vector<SkinRegion> openCvRegions(const cv::Mat& mask, std::uint64_t minArea = 1);

}  // namespace skinmark::test
