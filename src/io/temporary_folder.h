#pragma once

#include <string>

#include "skinmark/status.h"

// The process's private folder for the temporary files libraries make on
// their own. Internal to src/io.
namespace skinmark::io::detail {

// OpenCV's imdecode and imencode put a format without a memory reader or
// writer (OpenEXR, Radiance HDR, PFM, JPEG 2000, ...) through a file named
// by cv::tempfile(): in OPENCV_TEMP_PATH, or else world-readable in /tmp,
// and left there when the codec throws. This folder is made on first use in
// each process (a forked child makes its own), mode 0700, under $TMPDIR or
// /tmp, and OPENCV_TEMP_PATH is pointed at it; it is removed with whatever
// it holds at exit, and on a second interrupt signal (see interrupt.h), by
// the process that made it. Thread-safe. `path` is the folder.
Status privateTemporaryFolder(std::string& path);

}  // namespace skinmark::io::detail
