// The assertion handler: how a caller's error (a broken precondition) is
// reported. The report goes to the installed reporter, then the failure is
// raised as an AssertionFailure, so the code after the check never runs.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace unfurl {

/// Raised by handleFailureInMethod after the report.
class AssertionFailure : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

/// One reported failure.
struct AssertionReport {
  std::string method;       ///< the operation whose precondition failed
  std::string object;       ///< what it was asked of, as text
  std::string file;         ///< the source file of the check
  int line = 0;             ///< the line of the check
  std::string description;  ///< what was not satisfied
};

/// Installs the reporter (nullptr restores the default, which writes the
/// report on standard error); returns the previous one.
using AssertionReporter = std::function<void(const AssertionReport&)>;
AssertionReporter setAssertionReporter(AssertionReporter reporter);

/// Reports the failure, then raises AssertionFailure with the description.
[[noreturn]] void handleFailureInMethod(const std::string& method, const std::string& object, const std::string& file,
                                        int line, const std::string& description);

}  // namespace unfurl
