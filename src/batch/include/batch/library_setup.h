#pragma once

namespace skinmark::batch {

// Sets up the libraries below for a run (OpenCV's log off); every surface
// calls it before its first run. Safe to call again and from any thread.
void prepareLibraries();

}  // namespace skinmark::batch
