// How an operation on the system came out: OK, or what failed. An error
// from the system is taken once, where it happened, with the path it
// concerned, so that nobody reads errno later when it may say something
// else.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace unfurl {

class [[nodiscard]] Status {
 public:
  /// Success.
  Status() = default;
  static Status OK() { return Status(); }

  /// The system refused `path` with `errorNumber` (an errno value).
  static Status IOError(std::string path, int errorNumber);

  /// A failure the system did not report: `message` says what is wrong.
  static Status Error(std::string message);

  bool ok() const { return !failed_; }
  /// The same as ok(), so that `if (!save())` reads as before.
  explicit operator bool() const { return ok(); }

  /// The errno of an IOError; 0 for success and for Error.
  int errorNumber() const { return errorNumber_; }
  /// The path an IOError concerned; empty otherwise.
  const std::string& path() const { return path_; }

  /// For the user: "OK", "<path>: <the system's message>", or the message.
  std::string describe() const;

 private:
  bool failed_ = false;
  int errorNumber_ = 0;
  std::string path_;
  std::string message_;
};

/// A value, or the Status that says why there is none.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  /// A failure; `status` must not be OK (a Result without a value that
  /// says success would be read as a value that is not there).
  Result(Status status) : status_(std::move(status)) { assert(!status_.ok()); }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Status& status() const { return status_; }

  // REQUIRES: ok().
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

  /// The value, or `fallback` when there is none.
  template <typename U>
  T value_or(U&& fallback) const& {
    return value_ ? *value_ : static_cast<T>(std::forward<U>(fallback));
  }

  /// The value as an optional, for callers that need no reason.
  std::optional<T> optional() const& { return value_; }
  std::optional<T> optional() && { return std::move(value_); }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace unfurl
