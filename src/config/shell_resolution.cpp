#include "config/shell_resolution.h"

namespace unfurl {

std::optional<std::string> shellPathUsingConfiguration(const CommandSettings& entry, const UserDefaults& settings) {
  if (entry.shell) return entry.shell;
  return settings.stringForKey("DefaultShell");
}

std::vector<std::string> shellArgsUsingConfiguration(const CommandSettings& entry, const UserDefaults& settings) {
  if (entry.shellArgs) return *entry.shellArgs;
  // The setting is one argument, spaces included; without it the shell gets
  // the command line alone.
  std::optional<std::string> setting = settings.stringForKey("DefaultShellArgs");
  if (!setting) return {};
  return {*setting};
}

WrappedPrograms wrappedProgramsUsingConfiguration(const CommandSettings& entry, const Bundle& bundle) {
  // The configuration loaded at start-up has chosen its tools; an entry
  // read on its own chooses them now.
  CommandSettings chosen;
  const CommandSettings* settings = &entry;
  if (entry.chosenTools.size() != entry.toolAlternatives.size()) {
    chosen = entry;
    chooseTools(chosen, bundle);
    settings = &chosen;
  }
  WrappedPrograms result;
  for (const std::string& name : settings->wrappedPrograms) {
    result.keys.push_back(wrappedProgramPlaceholder(name));
    auto tool = settings->chosenTools.find(name);
    if (tool == settings->chosenTools.end()) {
      result.values.push_back(bundle.pathForResource(name, "").value_or(name));
      continue;
    }
    result.values.push_back(tool->second.program);
    result.keys.push_back(wrappedFlagsPlaceholder(name));
    result.values.push_back(tool->second.flags);
    result.choices.push_back(ToolChoice{name, settings->toolAlternatives.at(name), tool->second});
  }
  return result;
}

}  // namespace unfurl
