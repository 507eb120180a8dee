// What an AtomicOutput owns (its temporary file, open, and the folder it is
// in) moves with it and is discarded with it, on every system.
#include <utility>

#include "io/atomic_output.h"

namespace skinmark::io {

AtomicOutput::~AtomicOutput() { discard(); }

AtomicOutput::AtomicOutput(AtomicOutput&& other) noexcept
    : finalPath_(std::move(other.finalPath_)),
      tempPath_(std::move(other.tempPath_)),
      finalName_(std::move(other.finalName_)),
      tempName_(std::move(other.tempName_)),
      replaceExisting_(other.replaceExisting_),
      fd_(std::exchange(other.fd_, -1)),
      dirFd_(std::exchange(other.dirFd_, -1)),
      registeredPath_(std::move(other.registeredPath_)) {
  other.tempPath_.clear();
  other.tempName_.clear();
  other.registeredPath_.clear();
}

AtomicOutput& AtomicOutput::operator=(AtomicOutput&& other) noexcept {
  if (this != &other) {
    discard();
    finalPath_ = std::move(other.finalPath_);
    tempPath_ = std::move(other.tempPath_);
    finalName_ = std::move(other.finalName_);
    tempName_ = std::move(other.tempName_);
    replaceExisting_ = other.replaceExisting_;
    fd_ = std::exchange(other.fd_, -1);
    dirFd_ = std::exchange(other.dirFd_, -1);
    registeredPath_ = std::move(other.registeredPath_);
    other.tempPath_.clear();
    other.tempName_.clear();
    other.registeredPath_.clear();
  }
  return *this;
}

}  // namespace skinmark::io
