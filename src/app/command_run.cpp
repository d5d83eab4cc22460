/*
 * Takes a finished shell command through its last steps: trace, decision to run, and run.
 * runCommand gives three kinds of answer: nullopt when RunTask is off, the runner's own result, or
 * a made-up failed result when the shell cannot be used.
 */
#include "app/command_run.h"

#include "app/traces.h"
#include "utils/posix_shell.h"

namespace unfurl {

std::vector<std::string> ShellCommand::taskArguments() const {
  std::vector<std::string> arguments = shellArgs;
  arguments.push_back(command);
  return arguments;
}

std::optional<TaskResult> runCommand(const ShellCommand& command, CommandKind kind, const UserDefaults& settings,
                                     TaskRunner& runner, const std::function<void(const std::string&)>& showTrace) {
  // The trace comes before the RunTask test, so with Debug on and RunTask off the command is shown
  // without being run.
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
    return runner.run(request);
  }
  // Status 1 lets a caller handle the refusal like a tool's failure.
  TaskResult refused;
  refused.terminationStatus = 1;
  // Nothing runs: the quoted names would not be one word to this shell.
  refused.standardError = command.shellPath ? nonPosixShellText(*command.shellPath) : noShellConfiguredText();
  return refused;
}

}  // namespace unfurl
