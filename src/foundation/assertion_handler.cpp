/*
 * Sends a failed precondition to one reporter shared by the whole process, or to standard error
 * when none is installed, and then throws.
 */
#include "foundation/assertion_handler.h"

#include <iostream>

namespace unfurl {
namespace {

AssertionReporter& installedReporter() {
  // Built on first use, so a reporter can be installed even while another file's statics are being
  // initialised.
  static AssertionReporter reporter;
  return reporter;
}

void reportOnStandardError(const AssertionReport& report) {
  std::cerr << "*** Assertion failure in " << report.method << ", " << report.file << ":" << report.line << "\n"
            << report.description << "\n";
}

}  // namespace

AssertionReporter setAssertionReporter(AssertionReporter reporter) {
  AssertionReporter previous = std::move(installedReporter());
  installedReporter() = std::move(reporter);
  return previous;
}

void handleFailureInMethod(const std::string& method, const std::string& object, const std::string& file, int line,
                           const std::string& description) {
  AssertionReport report{method, object, file, line, description};
  if (installedReporter()) {
    installedReporter()(report);
  } else {
    reportOnStandardError(report);
  }
  // Reached only when the reporter returns; an exception thrown by the reporter itself reaches the
  // caller instead.
  throw AssertionFailure(description);
}

}  // namespace unfurl
