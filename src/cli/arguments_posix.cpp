#include "arguments.h"

namespace skinmark::cli {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace skinmark::cli
