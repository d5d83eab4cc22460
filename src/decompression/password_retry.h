// Opening an archive that needs a password: once a run without one has
// failed the way the archive type says a missing password fails, the user
// is asked, and the run is made again with the password on the tool's
// standard input, up to three times. What each failed run wrote is removed
// before the next.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "config/configuration.h"
#include "ui/ui.h"
#include "utils/task.h"

namespace unfurl {

/// How many passwords the user may give for one archive.
inline constexpr int kPasswordTries = 3;

/// What asking for a password came to.
struct PasswordRetry {
  enum class Ending {
    /// A run with a password was made: `result` is its result (which may
    /// still be a failure of another kind).
    Ran,
    /// No password could be had: no one to ask.
    NoPassword,
    /// Every password given was wrong (or, with a password file, the one).
    WrongPassword,
    /// The user stopped the request at the prompt.
    Cancelled,
    /// The run was not made (the setting RunTask is off).
    NotRun,
  };
  Ending ending = Ending::NoPassword;
  std::optional<TaskResult> result;
};

/// Asks `panel` (may be null: no one to ask) for the password of
/// `archiveName` and runs `runWith` with it (the password and a newline,
/// as the tool reads it), again after each wrong one. `emptyDirectory`
/// removes what the last run wrote; it is called before each run and after
/// the last wrong password. For a type with `passwordOnCommandLine` the
/// password comes without the newline, and `shownToOtherUsers` (other
/// users may read the tool's arguments) is put to the panel.
PasswordRetry retryWithPassword(ui::PasswordPanel* panel, const std::string& archiveName, const ArchiveType& type,
                                bool shownToOtherUsers, const std::function<void()>& emptyDirectory,
                                const std::function<std::optional<TaskResult>(const Secret&)>& runWith);

/// Removes every entry of the directory open as `directoryFd`; the first
/// failure's text, empty when all went.
std::string removeDirectoryContents(int directoryFd);

}  // namespace unfurl
