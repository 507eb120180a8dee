#pragma once

namespace skinmark::io::detail {

// Removes, with `remove`, every temporary file registered with
// registerTempFile and not yet unregistered, claiming each first so that a
// thread reusing its slot cannot change the path under it. Only lock-free
// atomics and the call: safe in a signal handler when `remove` is.
void removeRegisteredTempFiles(void (*remove)(const char* path));

}  // namespace skinmark::io::detail
