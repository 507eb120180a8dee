#pragma once

#include <cstddef>

// The page's files (src/serve/page/), built into the program.
namespace skinmark::serve {

struct PageFile {
  const char* name;  // "index.html", "app.js", ...
  const unsigned char* data;
  std::size_t size;
};

extern const PageFile kPageFiles[];
extern const std::size_t kPageFileCount;

}  // namespace skinmark::serve
