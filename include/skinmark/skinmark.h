#pragma once

// The skinmark library: the skin rule and its reference passes
// (skinmark/rule.h), the fast kernels that give the same bytes
// (skinmark/kernels.h), and the skin regions of a mask (skinmark/regions.h).
// Link the CMake target skinmark::skinmark, or use pkg-config's skinmark.
#include "skinmark/kernels.h"
#include "skinmark/regions.h"
#include "skinmark/rule.h"
#include "skinmark/status.h"
