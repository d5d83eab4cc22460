/*
 * Carries a filled ShellCommand to its result: a trace when Debug is on, then nothing, a refusal,
 * or a run through the TaskRunner. One helper builds the confinement a request starts from, which
 * travels inside the command; another reads the finished TaskResult for signs that the tool was
 * refused something. The disk reserve is read in two steps, text and then parsed value, so that a
 * message can quote text that does not parse. A password meant for the command line is filled in
 * just before the run and wiped after it.
 */
#include "app/command_run.h"

#include "app/traces.h"
#include "config/configuration.h"
#include "foundation/format.h"
#include "foundation/process_info.h"
#include "foundation/secret.h"
#include "utils/string_utils.h"
#include "utils/posix_shell.h"

namespace unfurl {

// The command stays one element and comes last: shell arguments {"-c"} and the command "tar xf
// a.tar" give {"-c", "tar xf a.tar"}. runCommand relies on that place when it swaps in the line
// with the password.
std::vector<std::string> ShellCommand::taskArguments() const {
  std::vector<std::string> arguments = shellArgs;
  arguments.push_back(command);
  return arguments;
}

std::string diskReserveSettingText(const UserDefaults& settings) {
  const std::string text = settings.stringForKey("MinimumFreeDiskSpace").value_or("");
  // An empty text and one of blanks alone both find nothing and give the default; other text goes
  // back as typed, blanks included.
  return text.find_first_not_of(" \t") == std::string::npos ? kDefaultDiskReserve : text;
}

std::optional<DiskReserve> diskReserveSetting(const UserDefaults& settings) {
  return parseDiskReserve(diskReserveSettingText(settings));
}

ConfinementRequest toolConfinement(const UserDefaults& settings, const std::string& bundlePath,
                                   const std::vector<std::string>& programs,
                                   const std::optional<std::string>& workingDirectory, int workingDirectoryDescriptor) {
  ConfinementRequest confinement;
  confinement.enabled = settings.boolForKey("ConfineTools");
  confinement.programs = {bundlePath};
  // A tool of the user's own on PATH (~/bin/zpaq) runs as well, that file
  // alone; flags among the values find nothing.
  for (const std::string& program : programs) {
    // The test for empty comes before front(), which needs at least one character.
    if (!confinement.enabled || program.empty() || program.front() == '-') continue;
    if (std::string found = findExecutableOnPath(program); !found.empty()) confinement.programs.push_back(found);
  }
  // The path and its open descriptor are set together or not at all. The descriptor is not
  // duplicated here, so it has to stay open until the run has used it.
  if (workingDirectory && workingDirectoryDescriptor >= 0) {
    confinement.scratchParent = *workingDirectory;
    confinement.scratchParentDescriptor = workingDirectoryDescriptor;
  }
  return confinement;
}

std::string confinementReportLine(const ConfinementRequest& confinement, const TaskResult& result,
                                  const std::function<std::string(const std::string&)>& localized) {
  if (!confinement.enabled || result.cancelled) return {};
  const ConfinementSupport support = confinementSupport();
  if (support.kind == ConfinementSupport::Kind::None) return {};
  // Landlock refuses with EACCES (EPERM for a signal), and a tool says so
  // in its own words.
  if (result.standardError.find("Permission denied") == std::string::npos &&
      result.standardError.find("Operation not permitted") == std::string::npos) {
    return {};
  }
  return stringWithFormat(localized("ToolWasConfined"), {describeConfinementSupport(support),
                                                         componentsJoinedByString(confinement.writable, ", ")});
}

std::optional<TaskResult> runCommand(const ShellCommand& command, CommandKind kind, const UserDefaults& settings,
                                     const Bundle& bundle, TaskRunner& runner,
                                     const std::function<void(const std::string&)>& showTrace) {
  const std::vector<std::string> arguments = command.taskArguments();
  const bool runTask = settings.boolForKey("RunTask");
  if (settings.boolForKey("Debug")) {
    showTrace((kind == CommandKind::Opening ? decompressionTrace(bundle, command, runTask)
                                            : compressionTrace(bundle, command, runTask)) +
              confinementTraceLine(bundle, command.confinement) + "\n");
  }
  // Comes after the trace, so Debug with RunTask off shows the command without running it.
  if (!runTask) return std::nullopt;

  if (command.shellPath && readsPosixShellQuoting(*command.shellPath)) {
    TaskRequest request{*command.shellPath, command.directory, arguments, command.directoryDescriptor,
                        command.progressFile};
    // `command.command` holds only the shown form of the password, so the real line is built again
    // from the template. Quoting keeps a password such as "a b" one word for the shell.
    if (command.commandLinePassword != nullptr) {
      std::vector<std::string> values = command.values;
      for (size_t i = 0; i < command.placeholders.size() && i < values.size(); ++i) {
        if (command.placeholders[i] == kPasswordPlaceholder) {
          values[i] = stringWithShellCharactersQuoted(command.commandLinePassword->bytes());
        }
      }
      // Taken before the last argument is replaced, so the arguments for display keep the shown
      // form.
      request.shownArguments = arguments;
      request.arguments.back() = stringByReplacingValuesInArray(command.commandTemplate, command.placeholders, values);
      for (std::string& value : values) wipeString(value);
    }
    // The password's copies go once the tool has run.
    struct Wipe {
      // Declared after `request` and so destroyed before it: the reference is still good when the
      // destructor wipes, on a return as on an exception.
      TaskRequest& request;
      bool wipes;
      ~Wipe() {
        if (wipes) wipeString(request.arguments.back());
      }
    } wipe{request, command.commandLinePassword != nullptr};
    request.standardInput = command.standardInput;
    if (command.diskGuardDescriptor >= 0) {
      request.diskGuard.fileSystemDescriptor = command.diskGuardDescriptor;
      // The default is parsed on each pass here, even when the setting is good, and is
      // dereferenced unchecked: kDefaultDiskReserve must always parse.
      request.diskGuard.reserve = diskReserveSetting(settings).value_or(*parseDiskReserve(kDefaultDiskReserve));
    }
    request.confinement = command.confinement;
    TaskResult result = runner.run(request);
    if (result.cancelled) result.standardError += "Unfurl: " + bundle.localizedString("TaskCancelled", "", "") + "\n";
    return result;
  }
  TaskResult refused;
  // A status other than zero lets callers treat the refusal like a failed run, whereas nullopt
  // means that no run was wanted.
  refused.terminationStatus = 1;
  // Nothing runs: the quoted names would not be one word to this shell.
  refused.standardError =
      command.shellPath ? nonPosixShellText(bundle, *command.shellPath) : noShellConfiguredText(bundle);
  return refused;
}

}  // namespace unfurl
