#pragma once

#include <string>
#include <system_error>

namespace skinmark::cli {

// The system's words for an error, lower case, fit to follow "<path>: ".
std::string errorText(int errnum);
std::string errorText(const std::error_code& error);

}  // namespace skinmark::cli
