/*
 * Turns an errno number or a std::error_code into a short phrase that starts in lower case: common
 * failures get fixed wording, the rest the library's own message.
 */
#include "io/system_error.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace skinmark::io {

std::string systemErrorText(int error) {
  switch (error) {
    case ENOSPC:
      return "no space left on the device";
    case EDQUOT:
      return "the disk quota is exhausted";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EROFS:
      return "the file system is read-only";
    case EIO:
      return "input/output error on the device";
    case ENAMETOOLONG:
      return "the name is too long";
    case ENOENT:
      return "no such file or folder";
    case ENOTDIR:
      return "a part of the path is not a folder";
    case EISDIR:
      return "it is a folder";
    case EMFILE:
    case ENFILE:
      return "too many open files";
    default:
      break;
  }
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not be in `buffer`.
  std::string text = ::strerror_r(error, buffer, sizeof(buffer));
  // Lowers just the first letter, to match the phrases above: "Invalid argument" becomes "invalid
  // argument". tolower is undefined for negative values, hence the cast.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string systemErrorText(const std::error_code& error) {
  // On POSIX both categories hold errno numbers. Another category's numbers would be misread:
  // std::io_errc::stream is 1, which is EPERM on Linux.
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    return systemErrorText(error.value());
  }
  std::string text = error.message();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace skinmark::io
