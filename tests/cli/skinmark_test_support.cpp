/*
 * Starts the program for the command-line tests, makes their input pictures and clips, and reads
 * back what came out. run() works inside the fixture's own folder, work_, so a relative name in
 * the arguments matches the path a test builds from work_. Generated pixels depend only on size
 * and seed, so repeated runs see the same input. A clip is finished before writeClip() returns, so
 * a test can rename it or hand it to run() at once.
 */
#include "cli/skinmark_test_support.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <sstream>

namespace skinmark::test {

namespace fs = std::filesystem;

ProcessOptions SkinmarkTest::options() const {
  ProcessOptions o;
  o.workDir = work_.path().string();
  o.timeoutSeconds = 120;
  return o;
}

ProcessResult SkinmarkTest::run(std::vector<std::string> args, double timeoutSeconds) const {
  // The program's path has to come first, as runProcess takes the program and its arguments in one
  // list.
  args.insert(args.begin(), SKINMARK_PATH);
  ProcessOptions o = options();
  o.timeoutSeconds = timeoutSeconds;
  return runProcess(args, o);
}

fs::path SkinmarkTest::writePicture(const std::string& name, const cv::Mat& image) const {
  const fs::path path = work_ / name;
  fs::create_directories(path.parent_path());
  EXPECT_TRUE(cv::imwrite(path.string(), image)) << path;
  return path;
}

// The program may still be writing: a temporary file seen by the walk can be
// renamed before it is looked at, so nothing here may touch the file again
// (fs::relative would resolve it, and throw once it is gone).
std::set<std::string> SkinmarkTest::filesBelow(const fs::path& folder) {
  std::set<std::string> files;
  std::error_code ec;
  // A folder that does not exist sets ec and gives the end iterator, so the result is an empty set
  // and not an exception.
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    if (!it->is_directory(typeError) && !typeError) {
      files.insert(it->path().lexically_relative(folder).string());
    }
  }
  return files;
}

std::vector<nlohmann::json> jsonLines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(out);
  // A final newline adds no entry, but a blank line in between would make parse throw.
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

cv::Mat samplePicture() { return cv::imread(SKINMARK_SAMPLE_IMAGE, cv::IMREAD_COLOR); }

cv::Mat variedPicture(int width, int height, int seed) {
  cv::Mat image(height, width, CV_8UC3);
  // The + 1 keeps seed 0 from giving a zero state, which cv::RNG replaces with its default.
  cv::RNG rng(static_cast<std::uint64_t>(seed) + 1);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  // A skin-coloured block (blue 120, green 160, red 220 is skin) so every
  // picture has both kinds.
  cv::rectangle(image, cv::Rect(0, 0, width / 2, height / 2), cv::Scalar(120, 160, 220),
                cv::FILLED);
  return image;
}

std::vector<cv::Mat> writeClip(const fs::path& path, int width, int height, int frames) {
  cv::VideoWriter writer(path.string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('F', 'F', 'V', '1'),
                         10, cv::Size(width, height), true);
  EXPECT_TRUE(writer.isOpened()) << path;
  std::vector<cv::Mat> written;
  for (int i = 0; i < frames; ++i) {
    written.push_back(variedPicture(width, height, i));
    writer.write(written.back());
  }
  // Closes the file, so that it is complete before anyone reads or renames it.
  writer.release();
  return written;
}

std::vector<cv::Mat> readClip(const fs::path& path) {
  cv::VideoCapture capture(path.string(), cv::CAP_FFMPEG);
  std::vector<cv::Mat> frames;
  // read() may reuse this buffer, so each frame is cloned; without that, stored frames could share
  // the same pixels.
  cv::Mat frame;
  while (capture.read(frame)) frames.push_back(frame.clone());
  return frames;
}

std::set<std::string> errorLines(const std::string& err) {
  std::set<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("skinmark: error: ", 0) == 0) lines.insert(line);
  }
  return lines;
}

}  // namespace skinmark::test
