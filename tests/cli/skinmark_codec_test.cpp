// skinmark on damaged, turned and less common pictures: damage is an error
// unless accepted, orientation can be left alone, only the tool's own
// words reach stderr, and runs on the common formats never load imgcodecs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "cli/skinmark_test_support.h"

namespace skinmark::test {
namespace {

namespace fs = std::filesystem;

std::string bytesText(const std::vector<unsigned char>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

class SkinmarkCodecTest : public SkinmarkTest {
 protected:
  // A JPEG of the varied picture cut to 60% of its bytes: libjpeg fills the
  // rest with grey and warns "Premature end of JPEG file".
  fs::path cutJpeg() const {
    std::vector<unsigned char> jpeg;
    EXPECT_TRUE(cv::imencode(".jpg", variedPicture(200, 150, 3), jpeg));
    const fs::path path = work_ / "cut.jpg";
    writeFile(path, std::string(jpeg.begin(), jpeg.begin() + jpeg.size() * 6 / 10));
    return path;
  }
};

// Every line on stderr is the tool's own.
void expectOnlyOwnLines(const std::string& err) {
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(line.rfind("skinmark: error: ", 0) == 0 ||
                line.rfind("skinmark: warning: ", 0) == 0)
        << line;
  }
}

TEST_F(SkinmarkCodecTest, DamagedPictureIsAnErrorAndNothingIsWritten) {
  cutJpeg();
  const ProcessResult r = run({"--json", "-o", "out", "cut.jpg"});
  EXPECT_TRUE(r.exitedWith(1)) << r.err;
  EXPECT_EQ(r.err, "skinmark: error: cut.jpg: the picture is damaged: the data ends early\n");
  EXPECT_FALSE(fs::exists(work_ / "out" / "cut.png"));
  const auto line = nlohmann::json::parse(r.out);
  EXPECT_EQ(line["error"], "the picture is damaged: the data ends early");
}

TEST_F(SkinmarkCodecTest, AcceptDamagedWritesWhatDecodesWithAWarning) {
  const fs::path cut = cutJpeg();
  const ProcessResult r = run({"--json", "--accept-damaged", "-o", "out", "cut.jpg"});
  EXPECT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(r.err, "skinmark: warning: cut.jpg: the picture is damaged: the data ends early\n");
  const auto line = nlohmann::json::parse(r.out);
  ASSERT_TRUE(line.contains("warnings")) << r.out;
  EXPECT_EQ(line["warnings"],
            nlohmann::json::array({"the picture is damaged: the data ends early"}));
  const cv::Mat written = cv::imread((work_ / "out" / "cut.png").string(), cv::IMREAD_COLOR);
  EXPECT_TRUE(sameBytes(written, referenceMarked(cv::imread(cut.string(), cv::IMREAD_COLOR))));
}

// JPEG's APP1 and PNG's eXIf orientation alike: turned as cv::imread turns
// it, with the turned size in the JSON line, or as stored with --no-rotate.
TEST_F(SkinmarkCodecTest, NoRotateGivesMasksAlignedWithTheStoredPixels) {
  const cv::Mat picture = variedPicture(120, 80, 5);
  std::vector<unsigned char> jpeg, png;
  ASSERT_TRUE(cv::imencode(".jpg", picture, jpeg));
  ASSERT_TRUE(cv::imencode(".png", picture, png));
  // Turned a quarter clockwise.
  writeFile(work_ / "turned.jpg", bytesText(withExifOrientation(jpeg, 6)));
  writeFile(work_ / "turned-png.png", bytesText(pngWithExifOrientation(png, 6, false)));
  for (const char* name : {"turned.jpg", "turned-png.png"}) {
    const std::string turned = (work_ / name).string();
    const std::string output = fs::path(name).stem().string() + ".png";
    for (const bool rotate : {true, false}) {
      std::vector<std::string> args = {"--mask", "--json", "--force", "-o", "out", name};
      if (!rotate) args.insert(args.begin(), "--no-rotate");
      const ProcessResult r = run(args);
      ASSERT_TRUE(r.exitedWith(0)) << r.err;
      const cv::Mat input = cv::imread(
          turned, rotate ? cv::IMREAD_COLOR : cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
      const cv::Mat mask = cv::imread((work_ / "out" / output).string(), cv::IMREAD_UNCHANGED);
      const cv::Size size = rotate ? cv::Size(80, 120) : cv::Size(120, 80);
      EXPECT_EQ(mask.size(), size) << name;
      EXPECT_TRUE(sameBytes(mask, referenceMask(input))) << name << ", rotate " << rotate;
      const auto line = nlohmann::json::parse(r.out);
      EXPECT_EQ(line["width"], size.width) << name;
      EXPECT_EQ(line["height"], size.height) << name;
    }
  }
}

// Formats without a decoder of their own, found in a folder, are read
// through the imgcodecs module; a broken one fails in the tool's words.
TEST_F(SkinmarkCodecTest, EveryFormatTheWalkFindsIsRead) {
  cv::Mat picture;
  variedPicture(64, 48, 7).convertTo(picture, CV_32FC3, 1.0 / 255);
  writePicture("in/a.exr", picture);
  writePicture("in/b.ppm", variedPicture(64, 48, 8));
  writeFile(work_ / "in" / "c.ppm", "P6\n64 48\n255\n" + std::string(100, 'x'));
  const ProcessResult r = run({"-o", "out", "in"});
  EXPECT_TRUE(r.exitedWith(1)) << r.err;
  EXPECT_TRUE(fs::exists(work_ / "out" / "a.png"));
  EXPECT_TRUE(fs::exists(work_ / "out" / "b.png"));
  EXPECT_FALSE(fs::exists(work_ / "out" / "c.png"));
  EXPECT_NE(r.err.find("skinmark: error: in/c.ppm: "), std::string::npos) << r.err;
  expectOnlyOwnLines(r.err);
}

// The dynamic loader's log names every library a run loads.
TEST_F(SkinmarkCodecTest, CommonFormatsNeverLoadImgcodecs) {
  writePicture("a.png", variedPicture(40, 30, 1));
  writePicture("b.jpg", variedPicture(40, 30, 2));
  writePicture("c.webp", variedPicture(40, 30, 3));
  writePicture("d.tiff", variedPicture(40, 30, 4));
  for (const char* format : {"png", "jpg", "webp", "tiff", "bmp"}) {
    ProcessOptions o = options();
    o.env["LD_DEBUG"] = "libs";
    const ProcessResult r = runProcess({SKINMARK_PATH, "--force", "--format", format, "-o", "out",
                                        "a.png", "b.jpg", "c.webp", "d.tiff"},
                                       o);
    EXPECT_TRUE(r.exitedWith(0)) << r.err;
    EXPECT_EQ(r.err.find("libopencv_imgcodecs"), std::string::npos) << format;
  }
}

}  // namespace
}  // namespace skinmark::test
