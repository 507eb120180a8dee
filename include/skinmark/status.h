#pragma once

#include <string>
#include <utility>

namespace skinmark {

// The outcome of a library operation: success, or a failure with a reason a
// user can read. Library code returns these; only the programs print them.
class Status {
 public:
  Status() = default;  // success
  static Status error(std::string reason) { return Status(std::move(reason)); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& reason() const { return reason_; }

 private:
  explicit Status(std::string reason) : failed_(true), reason_(std::move(reason)) {}
  bool failed_ = false;
  std::string reason_;
};

}  // namespace skinmark
