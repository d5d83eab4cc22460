/*
 * Builds failed Status values in two forms, an errno with its path or a free message, and turns
 * either into text for the user.
 */
#include "foundation/status.h"

#include <cstring>

namespace unfurl {

Status Status::IOError(std::string path, int errorNumber) {
  Status status;
  status.failed_ = true;
  status.errorNumber_ = errorNumber;
  status.path_ = std::move(path);
  return status;
}

Status Status::Error(std::string message) {
  Status status;
  status.failed_ = true;
  status.message_ = std::move(message);
  return status;
}

std::string Status::describe() const {
  if (!failed_) return "OK";
  if (!message_.empty()) return message_;
  const std::string reason = std::strerror(errorNumber_);
  // With no path, the system's reason stands alone, without a leading colon.
  return path_.empty() ? reason : path_ + ": " + reason;
}

}  // namespace unfurl
