#include "support/fixtures.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace skinmark::test {

TempDir::TempDir() {
#ifdef _WIN32
  // Windows has no mkdtemp: a fresh name in the system's temporary folder,
  // created exclusively.
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device seed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        base / ("skinmark-test-" + std::to_string(seed()) + std::to_string(attempt));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary folder could be created");
#else
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base ? base : "/tmp") + "/skinmark-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
#endif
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

namespace {

// The TIFF header (II, 42, first directory at 8), one entry: tag 0x0112,
// type SHORT, count 1, the value; no next directory.
std::vector<unsigned char> exifOrientationBlock(int orientation) {
  const unsigned char o = static_cast<unsigned char>(orientation);
  return {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, o, 0, 0, 0, 0, 0, 0, 0};
}

void putBigEndian32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<unsigned char>(v >> shift));
}

void putLittleEndian(std::vector<unsigned char>& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// PNG's CRC-32 (ISO 3309), bit by bit.
std::uint32_t pngCrc(const unsigned char* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace

std::vector<unsigned char> withExifOrientation(const std::vector<unsigned char>& jpeg,
                                               int orientation) {
  std::vector<unsigned char> exif = {'E', 'x', 'i', 'f', 0, 0};
  const std::vector<unsigned char> block = exifOrientationBlock(orientation);
  exif.insert(exif.end(), block.begin(), block.end());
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

std::vector<unsigned char> pngWithExifOrientation(const std::vector<unsigned char>& png,
                                                  int orientation, bool afterData) {
  const std::vector<unsigned char> block = exifOrientationBlock(orientation);
  std::vector<unsigned char> chunk;
  putBigEndian32(chunk, static_cast<std::uint32_t>(block.size()));
  chunk.insert(chunk.end(), {'e', 'X', 'I', 'f'});
  chunk.insert(chunk.end(), block.begin(), block.end());
  putBigEndian32(chunk, pngCrc(chunk.data() + 4, chunk.size() - 4));
  // Signature (8) and IHDR (25) first; IEND (12) last.
  const std::size_t at = afterData ? png.size() - 12 : 8 + 25;
  std::vector<unsigned char> out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(at));
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(at), png.end());
  return out;
}

std::vector<unsigned char> webpWithExifOrientation(const std::vector<unsigned char>& webp,
                                                   int width, int height, int orientation) {
  std::vector<unsigned char> body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
  putLittleEndian(body, 10, 4);
  putLittleEndian(body, 0x08, 4);  // EXIF
  putLittleEndian(body, static_cast<std::uint32_t>(width - 1), 3);
  putLittleEndian(body, static_cast<std::uint32_t>(height - 1), 3);
  body.insert(body.end(), webp.begin() + 12, webp.end());  // the image chunk
  const std::vector<unsigned char> block = exifOrientationBlock(orientation);
  body.insert(body.end(), {'E', 'X', 'I', 'F'});
  putLittleEndian(body, static_cast<std::uint32_t>(block.size()), 4);
  body.insert(body.end(), block.begin(), block.end());  // an even size: no padding
  std::vector<unsigned char> out = {'R', 'I', 'F', 'F'};
  putLittleEndian(out, static_cast<std::uint32_t>(body.size()), 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<SkinRegion> openCvRegions(const cv::Mat& mask, std::uint64_t minArea) {
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(mask != 0, labels, stats, centroids, 8, CV_32S);
  std::vector<long long> first(static_cast<std::size_t>(n), -1);
  for (int y = 0; y < labels.rows; ++y) {
    for (int x = 0; x < labels.cols; ++x) {
      long long& at = first[static_cast<std::size_t>(labels.at<int>(y, x))];
      if (at < 0) at = static_cast<long long>(y) * labels.cols + x;
    }
  }
  std::vector<std::pair<SkinRegion, long long>> found;
  for (int label = 1; label < n; ++label) {
    SkinRegion r;
    r.x = stats.at<int>(label, cv::CC_STAT_LEFT);
    r.y = stats.at<int>(label, cv::CC_STAT_TOP);
    r.width = stats.at<int>(label, cv::CC_STAT_WIDTH);
    r.height = stats.at<int>(label, cv::CC_STAT_HEIGHT);
    r.area = static_cast<std::uint64_t>(stats.at<int>(label, cv::CC_STAT_AREA));
    r.cx = centroids.at<double>(label, 0);
    r.cy = centroids.at<double>(label, 1);
    if (r.area >= minArea) found.emplace_back(r, first[static_cast<std::size_t>(label)]);
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.first.area != b.first.area) return a.first.area > b.first.area;
    if (a.first.y != b.first.y) return a.first.y < b.first.y;
    if (a.first.x != b.first.x) return a.first.x < b.first.x;
    return a.second < b.second;
  });
  std::vector<SkinRegion> regions;
  for (const auto& f : found) regions.push_back(f.first);
  return regions;
}

}  // namespace skinmark::test
