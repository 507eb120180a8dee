#include "temporary_names.h"

#include <limits.h>

#include <algorithm>
#include <cctype>

#include "io/atomic_output.h"

namespace skinmark::io {
namespace detail {

bool temporaryNameParts(const std::string& name, std::string& stem, std::string& extension) {
  const std::size_t dot = name.find_last_of('.');
  extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  stem = name.substr(0, name.size() - extension.size());
  const std::size_t fixed = 1 + 1 + kRandomLength + extension.size();
  if (fixed > NAME_MAX) return false;
  if (stem.size() > NAME_MAX - fixed) stem.resize(NAME_MAX - fixed);
  return true;
}

std::string temporaryName(const std::string& stem, const std::string& extension,
                          const unsigned char* random) {
  // 62^6 names, so a clash with another writer's temporary file is rare,
  // and the exclusive create catches it when it happens.
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = "." + stem + ".";
  for (std::size_t i = 0; i < kRandomLength; ++i) name.push_back(kAlphabet[random[i] % 62]);
  return name + extension;
}

}  // namespace detail

bool isTemporaryNameOf(const std::string& finalName, const std::string& candidate) {
  std::string stem;
  std::string extension;
  if (!detail::temporaryNameParts(finalName, stem, extension)) return false;
  const std::string head = "." + stem + ".";
  const std::size_t random = detail::kRandomLength;
  if (candidate.size() != head.size() + random + extension.size()) return false;
  if (candidate.compare(0, head.size(), head) != 0) return false;
  if (candidate.compare(head.size() + random, extension.size(), extension) != 0) return false;
  return std::all_of(candidate.begin() + static_cast<std::ptrdiff_t>(head.size()),
                     candidate.begin() + static_cast<std::ptrdiff_t>(head.size() + random),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

}  // namespace skinmark::io
