#pragma once

namespace skinmark::cli {

// Sets up OpenCV and FFmpeg for the run; call once, before any thread
// starts (it sets environment variables OpenCV reads when it first opens a
// video). Values the user has set in the environment are kept.
void prepareLibraries();

}  // namespace skinmark::cli
