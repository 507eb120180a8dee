#pragma once

#include <string>
#include <vector>

namespace skinmark::cli {

// The program's arguments as UTF-8 text, argv[0] first. POSIX gives them as
// they are; on Windows `main`'s argv is in the ANSI code page, which cannot
// spell every file name, so they are taken from the wide command line.
std::vector<std::string> commandLineArguments(int argc, char** argv);

}  // namespace skinmark::cli
