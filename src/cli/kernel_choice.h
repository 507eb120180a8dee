#pragma once

#include <string>

#include "options.h"
#include "skinmark/status.h"

namespace skinmark::cli {

// Applies --kernel, or checks the SKINMARK_KERNEL choice made at start-up.
// On failure `source` names what was wrong ("--kernel" or "SKINMARK_KERNEL").
Status applyKernelChoice(const Options& options, std::string& source);

}  // namespace skinmark::cli
