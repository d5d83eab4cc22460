// The last steps every request shares once its command is built: the debug
// trace when the setting Debug is on, nothing more when RunTask is off, and
// otherwise the run through the task runner. A command with no shell, or
// with a shell that reads quoting differently from a POSIX shell, is not
// run: the result says why, as a failed run would.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "foundation/bundle.h"
#include "foundation/secret.h"
#include "foundation/user_defaults.h"
#include "utils/task.h"

namespace unfurl {

/// One filled command line and how it was made.
struct ShellCommand {
  std::optional<std::string> shellPath;
  std::vector<std::string> shellArgs;
  std::string commandTemplate;
  std::vector<std::string> placeholders;
  std::vector<std::string> values;
  /// The template with every placeholder replaced.
  std::string command;
  /// Where it runs; entered through `directoryDescriptor` when that is not
  /// negative.
  std::string directory;
  int directoryDescriptor = -1;
  /// Which tool runs for each wrapped program that has alternatives.
  std::vector<ToolChoice> toolChoices{};
  /// The file whose reading shows how far the run has come (the archive
  /// opened); empty when there is none.
  std::string progressFile{};
  /// The password the tool reads on its standard input; null when it
  /// reads /dev/null. Traces show it as Secret::kShownAs.
  const Secret* standardInput = nullptr;
  /// A directory on the file system the command writes to, which the disk
  /// guard keeps from filling (the reserve of MinimumFreeDiskSpace);
  /// negative for none.
  int diskGuardDescriptor = -1;
  /// What the tool may touch; its line ends the debug trace.
  ConfinementRequest confinement{};
  /// The password that fills the placeholder kPasswordPlaceholder of the
  /// command (an entry with "password_on_command_line"); null for none.
  /// `values` and `command` hold Secret::kShownAs in its place, so every
  /// trace shows that; the command run is filled with the password only
  /// when it is handed to the runner.
  const Secret* commandLinePassword = nullptr;

  /// The shell's arguments: its own, then the command.
  std::vector<std::string> taskArguments() const;
};

/// The setting MinimumFreeDiskSpace as given (the shipped default when it
/// is absent or blank).
std::string diskReserveSettingText(const UserDefaults& settings);
/// The reserve it asks for; nullopt when it is no reserve (see
/// parseDiskReserve in utils/disk_guard.h).
std::optional<DiskReserve> diskReserveSetting(const UserDefaults& settings);

/// A request the disk guard stopped, told as the localized `key` with the
/// name of what was unpacked or made, the directory whose disk it would
/// have filled and the megabytes (10^6 bytes) left then.
std::string diskGuardMessage(const Bundle& bundle, const std::string& key, const std::string& name,
                             const std::string& directory, std::uint64_t bytesLeft);

/// The password as a tool reads it on its standard input: one line.
Secret standardInputLine(const Secret& password);

/// Which request a command serves, for the form of its trace.
enum class CommandKind { Opening, Compression };

/// A request's confinement as the settings want it (ConfineTools), before
/// its own directories and files are added: the bundle's programs may run,
/// and so may the entry's wrapped `programs` wherever PATH finds them; each
/// run gets its temporary directory in `workingDirectory` (open as
/// `workingDirectoryDescriptor`).
ConfinementRequest toolConfinement(const UserDefaults& settings, const std::string& bundlePath,
                                   const std::vector<std::string>& programs,
                                   const std::optional<std::string>& workingDirectory, int workingDirectoryDescriptor);

/// The line a failed confined run's report adds when its tool was refused
/// something ("Permission denied" or "Operation not permitted" in what it
/// said), through `localized`;
/// empty otherwise.
std::string confinementReportLine(const ConfinementRequest& confinement, const TaskResult& result,
                                  const std::function<std::string(const std::string&)>& localized);

/// Shows the trace (through `showTrace`) when Debug is set, then runs the
/// command unless RunTask is off, its disk guarded when it names a
/// directory for that (a setting that is no reserve counts as the shipped
/// default: requests refuse it before they get here). nullopt when it was
/// not to be run. A cancelled run's standard error ends in a line that says
/// so. The trace and the lines it adds are in the language of `bundle`'s
/// tables.
std::optional<TaskResult> runCommand(const ShellCommand& command, CommandKind kind, const UserDefaults& settings,
                                     const Bundle& bundle, TaskRunner& runner,
                                     const std::function<void(const std::string&)>& showTrace);

}  // namespace unfurl
