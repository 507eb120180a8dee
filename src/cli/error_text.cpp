/*
 * Words system errors so that they can follow a path in a message.
 */
#include "cli/error_text.h"

#include <cctype>
#include <cstring>

namespace skinmark::cli {
namespace {

std::string lowerFirst(std::string text) {
  // tolower is undefined for negative char values, hence the cast.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

std::string errorText(int errnum) { return lowerFirst(std::generic_category().message(errnum)); }

std::string errorText(const std::error_code& error) { return lowerFirst(error.message()); }

}  // namespace skinmark::cli
