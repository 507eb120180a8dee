#pragma once

#include <string>

// Plain words for system error numbers. Internal to src/io.
namespace skinmark::io {

// "no space left on the device", "permission denied", ...: lower case, no
// path, fit to follow "<path>: ".
std::string systemErrorText(int error);

}  // namespace skinmark::io
