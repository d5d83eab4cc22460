// The shell, its arguments and the wrapped programs of one configuration
// entry. Nothing is cached: the settings and the bundle are consulted afresh
// at every call.
#include "app/application_delegate.h"
#include "config/configuration.h"
#include "config/wrapped_program.h"

namespace unfurl {

std::optional<std::string> ApplicationDelegate::shellPathUsingConfiguration(const CommandSettings& entry) const {
  if (entry.shell) return entry.shell;
  return platform_.userDefaults.stringForKey("DefaultShell");
}

std::vector<std::string> ApplicationDelegate::shellArgsUsingConfiguration(const CommandSettings& entry) const {
  if (entry.shellArgs) return *entry.shellArgs;
  // The setting is one argument, spaces included; without it the shell gets
  // the command line alone.
  std::optional<std::string> setting = platform_.userDefaults.stringForKey("DefaultShellArgs");
  if (!setting) return {};
  return {*setting};
}

WrappedPrograms ApplicationDelegate::wrappedProgramsUsingConfiguration(const CommandSettings& entry) const {
  // The configuration loaded at start-up has chosen its tools; an entry
  // read on its own chooses them now.
  CommandSettings chosen;
  const CommandSettings* settings = &entry;
  if (entry.chosenTools.size() != entry.toolAlternatives.size()) {
    chosen = entry;
    chooseTools(chosen, platform_.mainBundle);
    settings = &chosen;
  }
  WrappedPrograms result;
  for (const std::string& name : settings->wrappedPrograms) {
    result.keys.push_back(wrappedProgramPlaceholder(name));
    auto tool = settings->chosenTools.find(name);
    if (tool == settings->chosenTools.end()) {
      result.values.push_back(platform_.mainBundle.pathForResource(name, "").value_or(name));
      continue;
    }
    result.values.push_back(tool->second.program);
    result.keys.push_back(wrappedFlagsPlaceholder(name));
    result.values.push_back(tool->second.flags);
    result.choices.push_back(
        toolChoiceText(platform_.mainBundle, name, settings->toolAlternatives.at(name), tool->second));
  }
  return result;
}

std::optional<std::string> ApplicationDelegate::shellPathUsingConfiguration(const PlistDictionary& entry) const {
  return shellPathUsingConfiguration(commandSettingsFrom(entry));
}

std::vector<std::string> ApplicationDelegate::shellArgsUsingConfiguration(const PlistDictionary& entry) const {
  return shellArgsUsingConfiguration(commandSettingsFrom(entry));
}

WrappedPrograms ApplicationDelegate::wrappedProgramsUsingConfiguration(const PlistDictionary& entry) const {
  return wrappedProgramsUsingConfiguration(commandSettingsFrom(entry));
}

}  // namespace unfurl
