#include "app/traces.h"

#include "foundation/format.h"
#include "foundation/property_list.h"
#include "utils/string_utils.h"

namespace unfurl {
namespace {

constexpr const char* kNotExecuted = "** NOTE: TASK WILL NOT BE EXECUTED ***\n";

std::string arrayText(const std::vector<std::string>& items) {
  PlistArray array(items.begin(), items.end());
  return describePropertyList(PlistValue(array));
}

std::string shellText(const ShellCommand& command) { return command.shellPath.value_or("(null)"); }

std::string pairLines(const ShellCommand& command) {
  std::string out;
  for (const std::string& choice : command.toolChoices) out += "tool " + choice + "\n";
  for (size_t i = 0; i < command.placeholders.size() && i < command.values.size(); ++i) {
    out += stringWithFormat("%@ = %@\n", {command.placeholders[i], command.values[i]});
  }
  if (command.standardInput != nullptr) out += std::string("password on standard input = ") + Secret::kShownAs + "\n";
  return out;
}

std::string simulatedCommand(const ShellCommand& command, bool runTask) {
  std::string out = "Simulated command - \n";
  out += stringWithFormat("%@ %@\n", {shellText(command), componentsJoinedByString(command.taskArguments(), " ")});
  if (!runTask) out += kNotExecuted;
  return out;
}

}  // namespace

std::string decompressionTrace(const ShellCommand& command, bool runTask) {
  std::string out = stringWithFormat("shellPath =  %@\n", {shellText(command)});
  out += stringWithFormat("shellArgs = %@\n", {arrayText(command.shellArgs)});
  out += stringWithFormat("command = %@\n", {command.commandTemplate});
  out += pairLines(command);
  out += stringWithFormat("-----------------\n%@\n", {arrayText(command.taskArguments())});
  out += simulatedCommand(command, runTask);
  return out;
}

std::string matchText(MatchKind kind, const std::string& mimeType) {
  switch (kind) {
    case MatchKind::ByName:
      return mimeType.empty() ? "matched by name" : "matched by name, holding " + mimeType;
    case MatchKind::ByNameIgnoringCase:
      return mimeType.empty() ? "matched by name, ignoring case" : "matched by name, ignoring case, holding " + mimeType;
    case MatchKind::ByContent:
      return "matched by content: " + mimeType;
  }
  return {};
}

std::string withMatchLine(const std::string& trace, const std::string& matchLine) {
  // The template and the values may hold line breaks of their own, so the
  // line goes before the rule that ends the placeholders.
  std::size_t at = trace.find("\ncommand = ");
  if (at == std::string::npos) return matchLine + "\n" + trace;
  at = trace.find("\n-----------------\n", at);
  if (at == std::string::npos) return matchLine + "\n" + trace;
  return trace.substr(0, at + 1) + matchLine + "\n" + trace.substr(at + 1);
}

std::string compressionTrace(const ShellCommand& command, bool runTask) {
  std::string out = stringWithFormat("archiveDirectoryPath =  %@\n", {command.directory});
  out += stringWithFormat("shellPath =  %@\n", {shellText(command)});
  out += stringWithFormat("shellArgs =  %@\n", {arrayText(command.shellArgs)});
  out += stringWithFormat("command = %@\n", {command.commandTemplate});
  out += pairLines(command);
  out += "-----------------\n";
  out += simulatedCommand(command, runTask);
  return out;
}

std::string noShellConfiguredText() {
  return "No shell to run the command: the entry has no \"shell\" and the setting \"DefaultShell\" is not set.\n";
}

std::string nonPosixShellText(const std::string& shellPath) {
  return "unfurl: " + shellPath +
         " does not read POSIX shell quoting, so Unfurl will not run commands with it; set DefaultShell (or the "
         "entry's \"shell\") to a POSIX shell such as /bin/sh\n";
}

}  // namespace unfurl
