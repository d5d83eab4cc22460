#include "app/command_run.h"

#include "app/traces.h"
#include "utils/posix_shell.h"

namespace unfurl {

std::vector<std::string> ShellCommand::taskArguments() const {
  std::vector<std::string> arguments = shellArgs;
  arguments.push_back(command);
  return arguments;
}

std::string diskReserveSettingText(const UserDefaults& settings) {
  const std::string text = settings.stringForKey("MinimumFreeDiskSpace").value_or("");
  return text.find_first_not_of(" \t") == std::string::npos ? kDefaultDiskReserve : text;
}

std::optional<DiskReserve> diskReserveSetting(const UserDefaults& settings) {
  return parseDiskReserve(diskReserveSettingText(settings));
}

std::optional<TaskResult> runCommand(const ShellCommand& command, CommandKind kind, const UserDefaults& settings,
                                     TaskRunner& runner, const std::function<void(const std::string&)>& showTrace) {
  const std::vector<std::string> arguments = command.taskArguments();
  const bool runTask = settings.boolForKey("RunTask");
  if (settings.boolForKey("Debug")) {
    showTrace(kind == CommandKind::Opening ? decompressionTrace(command, runTask) : compressionTrace(command, runTask));
  }
  if (!runTask) return std::nullopt;

  if (command.shellPath && readsPosixShellQuoting(*command.shellPath)) {
    TaskRequest request{*command.shellPath, command.directory, arguments, command.directoryDescriptor,
                        command.progressFile};
    request.standardInput = command.standardInput;
    if (command.diskGuardDescriptor >= 0) {
      request.diskGuard.fileSystemDescriptor = command.diskGuardDescriptor;
      request.diskGuard.reserve = diskReserveSetting(settings).value_or(*parseDiskReserve(kDefaultDiskReserve));
    }
    return runner.run(request);
  }
  TaskResult refused;
  refused.terminationStatus = 1;
  // Nothing runs: the quoted names would not be one word to this shell.
  refused.standardError = command.shellPath ? nonPosixShellText(*command.shellPath) : noShellConfiguredText();
  return refused;
}

}  // namespace unfurl
