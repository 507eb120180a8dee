// An output in progress in FOLDER and a temporary file of OpenCV's in the
// process's private folder (made by an encode through OpenCV, under
// $TMPDIR), then a first and a second signal to itself, as a user pressing
// Ctrl-C twice. Prints, after the first, the signal noted and whether the
// temporary files are still there; the second must end the process by that
// signal, with both files and the private folder removed, before the last
// line is printed. Exits 2 on a wrong command line, 3 when the output or
// the private folder cannot be made.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "io/atomic_output.h"
#include "io/interrupt.h"
#include "io/picture_io.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: interrupt_probe FOLDER\n");
    return 2;
  }
  skinmark::io::installInterruptHandlers();
  skinmark::io::AtomicOutput output;
  if (const skinmark::Status created =
          skinmark::io::AtomicOutput::create(std::string(argv[1]) + "/out.png", false, output);
      !created) {
    std::fprintf(stderr, "interrupt_probe: %s\n", created.reason().c_str());
    return 3;
  }
  std::vector<unsigned char> bytes;
  const skinmark::Status encoded = skinmark::io::encodePicture(
      ".hdr", cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3)), std::vector<int>(), bytes);
  const char* privateFolder = std::getenv("OPENCV_TEMP_PATH");
  if (!encoded || privateFolder == nullptr) {
    std::fprintf(stderr, "interrupt_probe: no private temporary folder (%s)\n",
                 encoded.reason().c_str());
    return 3;
  }
  const std::string inProgress = std::string(privateFolder) + "/__opencv_temp.probe.hdr";
  std::ofstream(inProgress) << "in progress";
  ::raise(SIGINT);
  std::printf("after first: signal %d, temporary files %s\n", skinmark::io::interruptSignal(),
              std::filesystem::exists(output.tempPath()) && std::filesystem::exists(inProgress)
                  ? "kept"
                  : "gone");
  std::fflush(stdout);
  ::raise(SIGTERM);
  std::printf("still running after the second signal\n");
  return 0;
}
