#pragma once

#include <cstddef>
#include <string>

#include "core/status.h"

namespace skinmark::io {

// One output file under construction. The content is written to
// tempPath(), a fresh file in the final file's folder whose name ends with
// the final file's extension (so encoders that pick the format by extension,
// such as cv::VideoWriter, still work). commit() renames it into place; if
// the object goes without a commit, the temporary file is removed. While it
// exists, the temporary path is registered for removal should the process be
// ended by a signal (see interrupt.h).
class AtomicOutput {
 public:
  // Fails when the folder does not exist or is not writable, or when
  // `finalPath` exists and `replaceExisting` is false.
  static Status create(const std::string& finalPath, bool replaceExisting, AtomicOutput& out);

  AtomicOutput() = default;
  ~AtomicOutput();
  AtomicOutput(AtomicOutput&& other) noexcept;
  AtomicOutput& operator=(AtomicOutput&& other) noexcept;
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;

  const std::string& tempPath() const { return tempPath_; }
  const std::string& finalPath() const { return finalPath_; }

  // Appends bytes to the temporary file, checking every write (a full disk,
  // an I/O error, a short write). On failure the temporary file is removed.
  Status write(const void* data, std::size_t size);

  // Flushes the temporary file to disk and renames it to finalPath(). Without
  // replaceExisting, fails (and removes the temporary file) if finalPath()
  // appeared in the meantime.
  Status commit();
  // Removes the temporary file now.
  void discard();

 private:
  std::string finalPath_;
  std::string tempPath_;
  bool replaceExisting_ = false;
  // Open on the temporary file from create() to commit() or discard(), so
  // that commit() can flush it whoever wrote the content.
  int fd_ = -1;
  // tempPath_ as registered for removal on a second signal: absolute, since
  // the handler cannot know the working folder of the time.
  std::string registeredPath_;
};

}  // namespace skinmark::io
