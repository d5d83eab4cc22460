// The shell, its arguments and the wrapped programs of one configuration
// entry. Nothing is cached: the entry, the settings and the bundle are
// consulted afresh at every call.
#include "app/application_delegate.h"
#include "config/wrapped_program.h"

namespace unfurl {

std::optional<std::string> ApplicationDelegate::shellPathUsingConfiguration(const PlistDictionary& entry) const {
  auto it = entry.find("shell");
  if (it != entry.end() && it->second.isString()) return it->second.string();
  return platform_.userDefaults.stringForKey("DefaultShell");
}

std::vector<std::string> ApplicationDelegate::shellArgsUsingConfiguration(const PlistDictionary& entry) const {
  auto it = entry.find("shell_args");
  if (it != entry.end() && it->second.isArray()) {
    std::vector<std::string> args;
    for (const PlistValue& arg : it->second.array()) {
      if (arg.isString()) args.push_back(arg.string());
    }
    return args;
  }
  // The setting is one argument, spaces included; without it the shell gets
  // the command line alone.
  std::optional<std::string> setting = platform_.userDefaults.stringForKey("DefaultShellArgs");
  if (!setting) return {};
  return {*setting};
}

WrappedPrograms ApplicationDelegate::wrappedProgramsUsingConfiguration(const PlistDictionary& entry) const {
  WrappedPrograms result;
  for (const std::string& name : wrappedProgramNames(entry)) {
    result.keys.push_back(wrappedProgramPlaceholder(name));
    result.values.push_back(platform_.mainBundle.pathForResource(name, "").value_or(name));
  }
  return result;
}

}  // namespace unfurl
