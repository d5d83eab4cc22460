#include "app/traces.h"

#include "platform/foundation/format.h"
#include "platform/foundation/property_list.h"
#include "utils/string_utils.h"

namespace unfurl {
namespace {

constexpr const char* kNotExecuted = "** NOTE: TASK WILL NOT BE EXECUTED ***\n";

std::string arrayText(const std::vector<std::string>& items) {
  PlistArray array(items.begin(), items.end());
  return describePropertyList(PlistValue(array));
}

std::string shellText(const CommandTrace& trace) { return trace.shellPath.value_or("(null)"); }

std::string pairLines(const CommandTrace& trace) {
  std::string out;
  for (size_t i = 0; i < trace.placeholders.size() && i < trace.values.size(); ++i) {
    out += stringWithFormat("%@ = %@\n", {trace.placeholders[i], trace.values[i]});
  }
  return out;
}

std::string simulatedCommand(const CommandTrace& trace) {
  std::string out = "Simulated command - \n";
  out += stringWithFormat("%@ %@\n", {shellText(trace), componentsJoinedByString(trace.taskArgs, " ")});
  if (!trace.runTask) out += kNotExecuted;
  return out;
}

}  // namespace

std::string decompressionTrace(const CommandTrace& trace) {
  std::string out = stringWithFormat("shellPath =  %@\n", {shellText(trace)});
  out += stringWithFormat("shellArgs = %@\n", {arrayText(trace.shellArgs)});
  out += stringWithFormat("command = %@\n", {trace.commandTemplate});
  out += pairLines(trace);
  out += stringWithFormat("-----------------\n%@\n", {arrayText(trace.taskArgs)});
  out += simulatedCommand(trace);
  return out;
}

std::string compressionTrace(const std::string& archiveDirectoryPath, const CommandTrace& trace) {
  std::string out = stringWithFormat("archiveDirectoryPath =  %@\n", {archiveDirectoryPath});
  out += stringWithFormat("shellPath =  %@\n", {shellText(trace)});
  out += stringWithFormat("shellArgs =  %@\n", {arrayText(trace.shellArgs)});
  out += stringWithFormat("command = %@\n", {trace.commandTemplate});
  out += pairLines(trace);
  out += "-----------------\n";
  out += simulatedCommand(trace);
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
