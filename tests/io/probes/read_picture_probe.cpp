// Reads one picture with the default pixel limit in a process of its own and
// prints what happened and the process's peak resident memory:
//   outcome: decoded            or   outcome: <why it was refused>
//   peak: <KiB>
// Tests start it where they measure the memory a read takes, or where OpenCV
// must see a limit in its environment when it loads. Exits 0 whenever it got
// as far as reading, 2 on a wrong command line.
#include <cstdio>
#include <opencv2/core/mat.hpp>

#include "io/picture_io.h"

namespace {

// Peak resident memory of this process so far, from /proc; unlike the
// rusage its parent sees, it excludes what the parent held before exec.
long peakResidentKiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof(line), status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_picture_probe PICTURE\n");
    return 2;
  }
  cv::Mat image;
  const skinmark::Status status =
      skinmark::io::readPicture(argv[1], skinmark::io::kDefaultMaxPixels, image);
  std::printf("outcome: %s\npeak: %ld\n", status ? "decoded" : status.reason().c_str(),
              peakResidentKiB());
  return 0;
}
