// The encoders built on each format's own library: JPEG and WebP give
// cv::imencode's very bytes, PNG and TIFF decode to the pixels written, and
// every PNG passes pngcheck.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "oracle/reference_oracle.h"
#include "picture_encoders.h"
#include "support/fixtures.h"
#include "support/process.h"

namespace {

using skinmark::io::detail::PngRowFilter;

// Noise over gradients, at sizes that hit every block and row tail; a
// single-pixel picture too.
std::vector<cv::Mat> pictures() {
  std::vector<cv::Mat> all;
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(1, 9), cv::Size(203, 117)}) {
    cv::Mat colour(size, CV_8UC3);
    cv::randu(colour, 0, 256);
    for (int y = 0; y < colour.rows; ++y) {
      for (int x = 0; x < colour.cols; ++x) {
        cv::Vec3b& p = colour.at<cv::Vec3b>(y, x);
        p[0] = static_cast<unsigned char>(p[0] / 4 + x);
        p[1] = static_cast<unsigned char>(p[1] / 4 + y);
      }
    }
    all.push_back(colour);
    cv::Mat grey;
    cv::extractChannel(colour, grey, 1);
    all.push_back(grey);
  }
  // A view with a stride wider than its rows.
  all.push_back(all.back()(cv::Rect(3, 5, 101, 60)));
  return all;
}

TEST(NativeEncoders, JpegBytesAreImencodes) {
  for (const cv::Mat& picture : pictures()) {
    for (int quality : {0, 50, 95, 100}) {
      std::vector<unsigned char> ours, theirs;
      ASSERT_TRUE(skinmark::io::detail::encodeJpeg(picture, quality, ours).ok());
      ASSERT_TRUE(cv::imencode(".jpg", picture, theirs, {cv::IMWRITE_JPEG_QUALITY, quality}));
      EXPECT_EQ(ours, theirs) << picture.size() << " x" << picture.channels() << " q" << quality;
    }
  }
}

TEST(NativeEncoders, WebpBytesAreImencodes) {
  for (const cv::Mat& picture : pictures()) {
    for (int quality : {101, 80, 1}) {
      std::vector<unsigned char> ours, theirs;
      ASSERT_TRUE(skinmark::io::detail::encodeWebp(picture, quality, ours).ok());
      ASSERT_TRUE(cv::imencode(".webp", picture, theirs, {cv::IMWRITE_WEBP_QUALITY, quality}));
      EXPECT_EQ(ours, theirs) << picture.size() << " x" << picture.channels() << " q" << quality;
    }
  }
}

TEST(NativeEncoders, PngDecodesToThePixelsWrittenAndPassesPngcheck) {
  skinmark::test::TempDir dir;
  int n = 0;
  for (const cv::Mat& picture : pictures()) {
    for (PngRowFilter filter : {PngRowFilter::kNone, PngRowFilter::kSub, PngRowFilter::kUp,
                                PngRowFilter::kAverage, PngRowFilter::kPaeth}) {
      std::vector<unsigned char> png;
      ASSERT_TRUE(skinmark::io::detail::encodePng(picture, png, filter).ok());
      const cv::Mat decoded = cv::imdecode(png, cv::IMREAD_UNCHANGED);
      const std::string what = std::to_string(picture.cols) + "x" + std::to_string(picture.rows) +
                               " x" + std::to_string(picture.channels()) + " filter " +
                               std::to_string(static_cast<int>(filter));
      EXPECT_TRUE(skinmark::test::sameBytes(decoded, picture)) << what;
      const auto path = dir / ("p" + std::to_string(n++) + ".png");
      skinmark::test::writeFile(path, std::string(png.begin(), png.end()));
      const auto check = skinmark::test::runProcess({"pngcheck", "-q", path.string()});
      EXPECT_TRUE(check.exitedWith(0)) << what << ": " << check.out << check.err;
    }
  }
}

// Large pictures are compressed in bands, on several threads when there are,
// and joined into one stream: the same bytes on any number of threads, the
// pixels written, and a file pngcheck accepts. Photo-like noise and flat areas both, so that bands
// end in every kind of block.
TEST(NativeEncoders, PngInBandsDecodesToThePixelsWritten) {
  skinmark::test::TempDir dir;
  cv::Mat noisy(701, 1003, CV_8UC3);
  cv::randu(noisy, 0, 256);
  cv::Mat flat(700, 1000, CV_8UC3, cv::Scalar(255, 0, 0));
  flat(cv::Rect(100, 100, 300, 300)).setTo(cv::Scalar(40, 90, 200));
  cv::Mat grey(1500, 900, CV_8UC1);
  cv::randu(grey, 0, 4);
  // One row wider than a band: a band of one row each.
  cv::Mat wide(3, 200000, CV_8UC3);
  cv::randu(wide, 0, 3);
  int n = 0;
  for (const cv::Mat& picture : {noisy, flat, grey, wide}) {
    std::vector<unsigned char> oneThread;
    ASSERT_TRUE(skinmark::io::detail::encodePng(picture, oneThread, PngRowFilter::kUp, 1).ok());
    for (int threads : {1, 2, 3, 7, 16}) {
      std::vector<unsigned char> png;
      ASSERT_TRUE(skinmark::io::detail::encodePng(picture, png, PngRowFilter::kUp, threads).ok());
      EXPECT_TRUE(skinmark::test::sameBytes(cv::imdecode(png, cv::IMREAD_UNCHANGED), picture))
          << picture.size() << " on " << threads << " threads";
      // The same file whatever the threads, so that outputs can be compared.
      EXPECT_EQ(png, oneThread) << picture.size() << " on " << threads << " threads";
      const auto path = dir / ("band" + std::to_string(n++) + ".png");
      skinmark::test::writeFile(path, std::string(png.begin(), png.end()));
      const auto check = skinmark::test::runProcess({"pngcheck", "-q", path.string()});
      EXPECT_TRUE(check.exitedWith(0)) << check.out << check.err;
    }
  }
}

// Without a filter asked for, the picture gets UP or SUB, whichever
// compresses its middle band smaller, and exactly the file that filter
// gives: rows of slopes that differ from row to row favour SUB, columns
// that repeat down the picture favour UP. A single band and many.
TEST(NativeEncoders, PngFilterIsChosenByTrial) {
  cv::RNG random(5);
  const auto slopes = [&](int rows, int cols) {
    cv::Mat picture(rows, cols, CV_8UC3);
    for (int y = 0; y < rows; ++y) {
      const int slope = random.uniform(1, 256);
      for (int x = 0; x < cols * 3; ++x) picture.ptr(y)[x] = static_cast<unsigned char>(x * slope);
    }
    return picture;
  };
  const auto columns = [&](int rows, int cols) {
    cv::Mat row(1, cols, CV_8UC3);
    cv::randu(row, 0, 256);
    return cv::repeat(row, rows, 1);
  };
  const struct {
    const char* name;
    cv::Mat picture;
    PngRowFilter expected;
  } cases[] = {
      {"small slopes", slopes(40, 50), PngRowFilter::kSub},
      {"small columns", columns(40, 50), PngRowFilter::kUp},
      {"banded slopes", slopes(900, 1000), PngRowFilter::kSub},
      {"banded columns", columns(900, 1000), PngRowFilter::kUp},
  };
  for (const auto& c : cases) {
    for (int threads : {1, 4}) {
      std::vector<unsigned char> chosen, fixed;
      ASSERT_TRUE(skinmark::io::detail::encodePng(c.picture, chosen, std::nullopt, threads).ok());
      ASSERT_TRUE(skinmark::io::detail::encodePng(c.picture, fixed, c.expected, threads).ok());
      EXPECT_EQ(chosen, fixed) << c.name << " on " << threads << " threads";
      EXPECT_TRUE(skinmark::test::sameBytes(cv::imdecode(chosen, cv::IMREAD_UNCHANGED), c.picture))
          << c.name;
    }
  }
}

TEST(NativeEncoders, TiffDecodesToThePixelsWritten) {
  for (const cv::Mat& picture : pictures()) {
    std::vector<unsigned char> tiff;
    ASSERT_TRUE(skinmark::io::detail::encodeTiff(picture, tiff).ok());
    const cv::Mat decoded = cv::imdecode(tiff, cv::IMREAD_UNCHANGED);
    EXPECT_TRUE(skinmark::test::sameBytes(decoded, picture))
        << picture.size() << " x" << picture.channels();
  }
}

TEST(NativeEncoders, RefuseWhatTheyDoNotWrite) {
  const cv::Mat deep(4, 4, CV_16UC3, cv::Scalar::all(1));
  std::vector<unsigned char> bytes;
  EXPECT_FALSE(skinmark::io::detail::encodePng(deep, bytes).ok());
  EXPECT_FALSE(skinmark::io::detail::encodeJpeg(deep, 90, bytes).ok());
  EXPECT_FALSE(skinmark::io::detail::encodeWebp(deep, 90, bytes).ok());
  EXPECT_FALSE(skinmark::io::detail::encodeTiff(deep, bytes).ok());
  EXPECT_TRUE(bytes.empty());
}

}  // namespace
