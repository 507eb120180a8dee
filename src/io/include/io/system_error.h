#pragma once

#include <string>
#include <system_error>

// Plain words for system errors: the one place that words them, for every
// layer and program.
namespace skinmark::io {

// "no space left on the device", "permission denied", ...: lower case, no
// path, fit to follow "<path>: ".
std::string systemErrorText(int error);
// The same for an error code of the generic or system category; other
// categories give their own message, lower-cased.
std::string systemErrorText(const std::error_code& error);

}  // namespace skinmark::io
