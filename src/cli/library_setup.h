#pragma once

#include <string>

#include "cli/options.h"
#include "core/status.h"

namespace skinmark::cli {

// Sets up OpenCV and FFmpeg for the run; call once, before any thread
// starts (it sets environment variables OpenCV reads when it first opens a
// video). Values the user has set in the environment are kept.
void prepareLibraries();

// Applies --kernel, or checks the SKINMARK_KERNEL choice made at start-up.
// On failure `source` names what was wrong ("--kernel" or "SKINMARK_KERNEL").
Status applyKernelChoice(const Options& options, std::string& source);

}  // namespace skinmark::cli
