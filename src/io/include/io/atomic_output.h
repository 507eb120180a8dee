#pragma once

#include <cstddef>
#include <string>

#include "skinmark/status.h"

struct iovec;

namespace skinmark::io {

// The reason AtomicOutput gives when the final file exists and may not be
// replaced. It says what happened only: callers that take an option to
// replace the file name it themselves.
inline constexpr char kOutputExists[] = "the output exists";

// The refusal of an output that is (through links, `..`, or by device and
// inode) the input `input` of the run: no option replaces an input.
inline Status outputIsInput(const std::string& input) {
  return Status::error("the output would replace the input " + input + " (refused)");
}

// True when `candidate` (a file name, no folder) has the form of the
// temporary names AtomicOutput::create makes for the final file name
// `finalName` in the same folder.
bool isTemporaryNameOf(const std::string& finalName, const std::string& candidate);

// The refusal of a symbolic link met where an output, or one of its
// folders, would be below the folder outputs are kept in (`root` below).
inline constexpr char kLinkRefused[] = "a symbolic link, which outputs never follow (refused)";

// Outputs kept below a folder `root` that the caller names: `root` itself is
// opened as named (it may be a link), while each folder below it and the
// output's own name are looked up with O_NOFOLLOW from the folder above,
// one at a time, so that no link there (one swapped in during the run
// either) can send a write elsewhere: a link is refused with kLinkRefused.
// An output not below `root` is kept in its own folder, only its name being
// checked. An empty `root` keeps the older rule: the output's folder is
// followed as named, and a link at its name counts as an existing file
// (which a replacing commit() replaces, never follows).

// Makes the folder `path` lies in, and the folders above it, where they are
// missing, each below `root` made and entered without following a link. A
// failure is about that folder, whose path is put in `folder`.
Status makeParentFolders(const std::string& root, const std::string& path, std::string& folder);

// Whether a file stands at `path` now, looked up as above (a missing or
// unusable folder holds none). A link below `root` fails with
// kLinkRefused, and `errorPath` names it: a folder or `path` itself.
Status findOutput(const std::string& root, const std::string& path, bool& exists,
                  std::string& errorPath);

// One output file under construction. The content is written to
// tempPath(), a fresh file in the final file's folder whose name ends with
// the final file's extension (so encoders that pick the format by extension,
// such as cv::VideoWriter, still work). commit() renames it into place; if
// the object goes without a commit, the temporary file is removed. While it
// exists, the temporary path is registered for removal should the process be
// ended by a signal (see interrupt.h).
//
// Readers never see a partial file: the name appears only by the rename in
// commit(), once every byte has been handed to the kernel and every write
// and the close have succeeded. The content is not forced to disk (no
// fsync, as cv::imwrite, cp and ImageMagick do not either): after a power
// failure or kernel crash the output may be missing, or, on some file
// systems, empty or partial.
class AtomicOutput {
 public:
  // Fails when the folder does not exist or is not writable, or when
  // `finalPath` exists and `replaceExisting` is false; with a `root`, also
  // when a link stands below it (see makeParentFolders). The folder is held
  // open until commit() or discard(), and the temporary file is made and
  // renamed in it by descriptor.
  static Status create(const std::string& finalPath, bool replaceExisting, AtomicOutput& out,
                       const std::string& root = {});

  AtomicOutput() = default;
  ~AtomicOutput();
  AtomicOutput(AtomicOutput&& other) noexcept;
  AtomicOutput& operator=(AtomicOutput&& other) noexcept;
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;

  const std::string& tempPath() const { return tempPath_; }
  const std::string& finalPath() const { return finalPath_; }
  // A path that opens the temporary file itself, for writers that open
  // their file by name: /proc/self/fd/N where /proc shows it, so that no
  // folder is looked up again; tempPath() elsewhere.
  std::string openablePath() const;

  // Appends bytes to the temporary file, checking every write (a full disk,
  // an I/O error, a short write). On failure the temporary file is removed.
  Status write(const void* data, std::size_t size);
  // Appends the pieces in order, as write() appends each, in as few system
  // calls as the kernel takes (writev, up to IOV_MAX pieces a call). The
  // array itself is left unchanged.
  Status writeGathered(const struct iovec* pieces, std::size_t count);

  // Closes the temporary file, checking the close (where some file systems
  // report deferred write errors), and renames it to finalPath(). Without
  // replaceExisting, fails (and removes the temporary file) if finalPath()
  // appeared in the meantime.
  Status commit();
  // Removes the temporary file now.
  void discard();

 private:
  std::string finalPath_;
  std::string tempPath_;
  std::string finalName_;  // the names in dirFd_'s folder
  std::string tempName_;
  bool replaceExisting_ = false;
  // Open on the temporary file from create() to commit() or discard(), so
  // that commit() checks its close whoever wrote the content.
  int fd_ = -1;
  // The output's folder, as create() walked to it.
  int dirFd_ = -1;
  // tempPath_ as registered for removal on a second signal: absolute, since
  // the handler cannot know the working folder of the time.
  std::string registeredPath_;

  // Removes the temporary file and reports `error` from a write or close.
  Status fail(int error);
};

}  // namespace skinmark::io
