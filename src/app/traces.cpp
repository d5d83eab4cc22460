/*
 * Builds the debug traces and two error texts as strings; nothing is printed or run here. Both
 * traces list the shell, its arguments and the template, then take the placeholder lines from
 * pairLines() and the final command from simulatedCommand(). withMatchLine() later edits a
 * finished opening trace by searching for its "command = " line and its dashed rule, so those
 * literals must change together with decompressionTrace().
 */
#include "app/traces.h"

#include "foundation/format.h"
#include "foundation/property_list.h"
#include "utils/string_utils.h"

namespace unfurl {
namespace {

std::string text(const Bundle& bundle, const char* key) { return bundle.localizedString(key, "", ""); }

std::string arrayText(const std::vector<std::string>& items) {
  PlistArray array(items.begin(), items.end());
  return describePropertyList(PlistValue(array));
}

std::string shellText(const ShellCommand& command) { return command.shellPath.value_or("(null)"); }

// Lists the tool choices first, then the placeholders with their values, then the password note.
std::string pairLines(const Bundle& bundle, const ShellCommand& command) {
  std::string out;
  for (const ToolChoice& choice : command.toolChoices) {
    out += stringWithFormat(text(bundle, "TraceTool"),
                            {toolChoiceText(bundle, choice.name, choice.alternatives, choice.chosen)}) +
           "\n";
  }
  // Stops at the shorter list: with three placeholders and two values, two lines are written and
  // no index runs past the end.
  for (size_t i = 0; i < command.placeholders.size() && i < command.values.size(); ++i) {
    out += stringWithFormat("%@ = %@\n", {command.placeholders[i], command.values[i]});
  }
  // Only the presence of the input is tested. The fixed text Secret::kShownAs is printed, so the
  // password never reaches the trace.
  if (command.standardInput != nullptr) {
    out += stringWithFormat(text(bundle, "TracePasswordOnStandardInput"), {Secret::kShownAs}) + "\n";
  }
  return out;
}

// The arguments are joined with single spaces and no quoting is added here, so the line is for
// reading. The flag only decides whether the not-executed note follows.
std::string simulatedCommand(const Bundle& bundle, const ShellCommand& command, bool runTask) {
  std::string out = text(bundle, "TraceSimulatedCommand") + "\n";
  out += stringWithFormat("%@ %@\n", {shellText(command), componentsJoinedByString(command.taskArguments(), " ")});
  if (!runTask) out += text(bundle, "TraceNotExecuted") + "\n";
  return out;
}

}  // namespace

std::string decompressionTrace(const Bundle& bundle, const ShellCommand& command, bool runTask) {
  std::string out = stringWithFormat("shellPath =  %@\n", {shellText(command)});
  out += stringWithFormat("shellArgs = %@\n", {arrayText(command.shellArgs)});
  out += stringWithFormat("command = %@\n", {command.commandTemplate});
  out += pairLines(bundle, command);
  out += stringWithFormat("-----------------\n%@\n", {arrayText(command.taskArguments())});
  out += simulatedCommand(bundle, command, runTask);
  return out;
}

// For a match by name, an empty MIME type selects the plain sentence and a filled one the sentence
// that names the content. A match by content has a single sentence, which takes the type.
std::string matchText(const Bundle& bundle, MatchKind kind, const std::string& mimeType) {
  switch (kind) {
    case MatchKind::ByName:
      return mimeType.empty() ? text(bundle, "MatchedByName")
                              : stringWithFormat(text(bundle, "MatchedByNameHolding"), {mimeType});
    case MatchKind::ByNameIgnoringCase:
      return mimeType.empty() ? text(bundle, "MatchedByNameIgnoringCase")
                              : stringWithFormat(text(bundle, "MatchedByNameIgnoringCaseHolding"), {mimeType});
    case MatchKind::ByContent:
      return stringWithFormat(text(bundle, "MatchedByContent"), {mimeType});
  }
  return {};
}

std::string withMatchLine(const std::string& trace, const std::string& matchLine) {
  // The template and the values may hold line breaks of their own, so the
  // line goes before the rule that ends the placeholders.
  std::size_t at = trace.find("\ncommand = ");
  if (at == std::string::npos) return matchLine + "\n" + trace;
  // The search starts at the command line, so a rule-like line among the shell arguments above it
  // is passed over.
  at = trace.find("\n-----------------\n", at);
  if (at == std::string::npos) return matchLine + "\n" + trace;
  // The found position is the line break before the rule. Adding 1 leaves that break with the
  // first part, so the new line starts on its own and the rule follows it.
  return trace.substr(0, at + 1) + matchLine + "\n" + trace.substr(at + 1);
}

// Unlike the opening trace, it begins with the directory and does not list the task arguments as
// an array below the rule.
std::string compressionTrace(const Bundle& bundle, const ShellCommand& command, bool runTask) {
  std::string out = stringWithFormat("archiveDirectoryPath =  %@\n", {command.directory});
  out += stringWithFormat("shellPath =  %@\n", {shellText(command)});
  out += stringWithFormat("shellArgs =  %@\n", {arrayText(command.shellArgs)});
  out += stringWithFormat("command = %@\n", {command.commandTemplate});
  out += pairLines(bundle, command);
  out += "-----------------\n";
  out += simulatedCommand(bundle, command, runTask);
  return out;
}

std::string noShellConfiguredText(const Bundle& bundle) { return text(bundle, "NoShellConfigured") + "\n"; }

std::string nonPosixShellText(const Bundle& bundle, const std::string& shellPath) {
  return "unfurl: " + stringWithFormat(text(bundle, "ShellNotPosix"), {shellPath}) + "\n";
}

}  // namespace unfurl
