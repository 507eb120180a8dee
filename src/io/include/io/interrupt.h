#pragma once

#include <csignal>

namespace skinmark::io {

// SIGINT and SIGTERM handling for batch runs. After install(), the first
// signal only sets a flag that long-running loops poll (between files, and
// between frames of a video); they stop, remove the output in progress and
// let the program exit with 128 + the signal number. A second signal removes
// every registered temporary file at once (async-signal-safely) and ends the
// process with the conventional status.
void installInterruptHandlers();

// 0 while no signal has arrived, otherwise the first signal's number.
int interruptSignal();

// Registry of temporary files to remove on a second signal. Registration
// copies the path into a fixed table; returns false when it is full.
bool registerTempFile(const char* path);
void unregisterTempFile(const char* path);

// The process's private folder for temporary files, open as `fd` for as
// long as the process lives: a second signal removes everything in it and
// the folder itself, in the process that registered it only (not in a
// forked child). One folder; a later registration replaces it. False when
// the path is too long to keep.
bool registerTempFolder(int fd, const char* path);
// What the second signal does to that folder, for the normal way out too;
// the folder is unregistered then, and its descriptor left to the caller.
// Async-signal-safe.
void removeTempFolder();

}  // namespace skinmark::io
