// What one request (opening an archive, making one) came to, for the front
// end to present: what was unpacked or made, or what failed and why.
#pragma once

#include <optional>
#include <string>

namespace unfurl {

struct RequestOutcome {
  enum class Status {
    /// The tool ran and the result is there.
    Done,
    /// Something failed; `message` says what and `details` holds the tool's
    /// standard error (or other particulars).
    Failed,
    /// Nothing was run, by the user's choice: a panel cancelled, or the
    /// setting "RunTask" off.
    NotRun,
    /// The user stopped the request once it had begun (Cancel in the
    /// progress window, or in a password prompt): whatever the tool had
    /// written is removed, nothing is shown, and it is not an error.
    Cancelled,
  };
  Status status = Status::NotRun;
  /// The archive opened, or the archive to be made.
  std::string subject;
  /// The directory shown, or the archive made.
  std::optional<std::string> result;
  std::string message;
  std::string details;
  /// For a failure whose cause is known from the tool's words, that cause
  /// in plain words ("photos.zip is damaged or not a zip archive"); it is
  /// then the message too. Empty when the words say nothing known.
  std::string reason;
  /// How a failure is told: in the report window with `details` (a run
  /// that failed), or in an alert with `message` alone (a request refused
  /// before anything was made or run: a part or a program missing).
  enum class Presentation { Report, Alert };
  Presentation presentation = Presentation::Report;

  bool failed() const { return status == Status::Failed; }
  bool cancelled() const { return status == Status::Cancelled; }
};

}  // namespace unfurl
