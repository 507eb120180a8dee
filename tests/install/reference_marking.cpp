// The oracle of the installed programs' checks, from outside the product:
//   reference_marking pictures FOLDER  writes pictures of the formats only
//                                      the imgcodecs module reads (PPM, PFM,
//                                      Radiance HDR, paletted BMP);
//   reference_marking check IN OUT     exits 0 when the picture at OUT is the
//                                      reference rule's marking of what
//                                      cv::imread reads from IN, else says
//                                      how they differ and exits 1.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "oracle/reference_oracle.h"

namespace {

// Skin and non-skin colours, the odd width giving every row padding.
cv::Mat colours() {
  cv::Mat bgr(9, 13, CV_8UC3);
  cv::RNG random(16);
  random.fill(bgr, cv::RNG::UNIFORM, 0, 256);
  bgr(cv::Rect(3, 2, 6, 4)).setTo(cv::Scalar(105, 172, 224));
  return bgr;
}

void put16(std::string& bytes, std::uint16_t value) {
  bytes += static_cast<char>(value & 0xFF);
  bytes += static_cast<char>(value >> 8);
}
void put32(std::string& bytes, std::uint32_t value) {
  put16(bytes, static_cast<std::uint16_t>(value & 0xFFFF));
  put16(bytes, static_cast<std::uint16_t>(value >> 16));
}

// An 8-bit BMP whose 256-colour palette holds the picture's colours (those
// the index rows name), bottom-up rows padded to 4 bytes.
std::string palettedBmp(const cv::Mat& bgr) {
  std::vector<cv::Vec3b> palette;
  std::vector<std::uint8_t> indices;
  for (int y = 0; y < bgr.rows; ++y) {
    for (int x = 0; x < bgr.cols; ++x) {
      const cv::Vec3b colour = bgr.at<cv::Vec3b>(y, x);
      std::size_t i = 0;
      while (i < palette.size() && palette[i] != colour) ++i;
      if (i == palette.size()) palette.push_back(colour);
      indices.push_back(static_cast<std::uint8_t>(i));
    }
  }
  const std::uint32_t stride = (static_cast<std::uint32_t>(bgr.cols) + 3) & ~3u;
  const std::uint32_t offset = 14 + 40 + 256 * 4;
  const std::uint32_t pixels = stride * static_cast<std::uint32_t>(bgr.rows);
  std::string bytes = "BM";
  put32(bytes, offset + pixels);
  put32(bytes, 0);
  put32(bytes, offset);
  put32(bytes, 40);
  put32(bytes, static_cast<std::uint32_t>(bgr.cols));
  put32(bytes, static_cast<std::uint32_t>(bgr.rows));
  put16(bytes, 1);
  put16(bytes, 8);
  put32(bytes, 0);  // BI_RGB
  put32(bytes, pixels);
  put32(bytes, 2835);
  put32(bytes, 2835);
  put32(bytes, 256);
  put32(bytes, 0);
  for (std::size_t i = 0; i < 256; ++i) {
    const cv::Vec3b colour = i < palette.size() ? palette[i] : cv::Vec3b();
    bytes += {static_cast<char>(colour[0]), static_cast<char>(colour[1]),
              static_cast<char>(colour[2]), '\0'};
  }
  for (int y = bgr.rows - 1; y >= 0; --y) {
    for (int x = 0; x < bgr.cols; ++x) bytes += static_cast<char>(indices[y * bgr.cols + x]);
    bytes.append(stride - static_cast<std::uint32_t>(bgr.cols), '\0');
  }
  return bytes;
}

bool writePictures(const std::string& folder) {
  const cv::Mat bgr = colours();
  cv::Mat linear;
  bgr.convertTo(linear, CV_32FC3, 1.0 / 255);
  std::ofstream bmp(folder + "/paletted.bmp", std::ios::binary);
  bmp << palettedBmp(bgr);
  return cv::imwrite(folder + "/pnm.ppm", bgr) && cv::imwrite(folder + "/float.pfm", linear) &&
         cv::imwrite(folder + "/radiance.hdr", linear) && bmp.good();
}

int check(const std::string& input, const std::string& output) {
  cv::Mat decoded = cv::imread(input, cv::IMREAD_COLOR);
  // OpenCV's PFM reader gives a grey file one channel even when asked for
  // colour; IMREAD_COLOR's promise is the grey in all three.
  if (decoded.type() == CV_8UC1) cv::cvtColor(decoded, decoded, cv::COLOR_GRAY2BGR);
  if (decoded.empty() || decoded.type() != CV_8UC3) {
    std::fprintf(stderr, "%s: cv::imread gives no colour picture\n", input.c_str());
    return 1;
  }
  const cv::Mat written = cv::imread(output, cv::IMREAD_UNCHANGED);
  if (!skinmark::test::sameBytes(written, skinmark::test::referenceMarked(decoded))) {
    std::fprintf(stderr, "%s (%dx%d, %d channels) is not the reference marking of %s (%dx%d)\n",
                 output.c_str(), written.cols, written.rows, written.channels(), input.c_str(),
                 decoded.cols, decoded.rows);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "pictures") return writePictures(args[1]) ? 0 : 1;
  if (args.size() == 3 && args[0] == "check") return check(args[1], args[2]);
  std::fprintf(stderr, "usage: reference_marking pictures FOLDER | check IN OUT\n");
  return 2;
}
