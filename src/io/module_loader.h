#pragma once

#include <string>

#include "skinmark/status.h"

// Loading the modules the io layer keeps out of every start-up. Internal to
// src/io; modules.h gives the loaded modules.
namespace skinmark::io::detail {

// Opens `module` (a path relative to the folder this library was loaded
// from, where the build and the install both put the modules) and returns
// the address of its C symbol `entry`. Never a path from the environment or
// the working folder, so no one else's library is loaded. On failure the
// reason starts with `unavailable` ("video support unavailable", say).
Status loadModuleEntry(const char* module, const char* entry, const std::string& unavailable,
                       void*& address);

}  // namespace skinmark::io::detail
