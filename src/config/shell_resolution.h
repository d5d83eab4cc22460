// The shell, its arguments and the wrapped programs of one configuration
// entry, from the entry itself, the settings DefaultShell and
// DefaultShellArgs, and the bundle that may carry the programs. Nothing is
// cached: the settings and the bundle are consulted afresh at every call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "config/wrapped_program.h"
#include "foundation/bundle.h"
#include "foundation/user_defaults.h"

namespace unfurl {

/// The entry's shell, else the setting DefaultShell; none when neither is
/// a string.
std::optional<std::string> shellPathUsingConfiguration(const CommandSettings& entry, const UserDefaults& settings);

/// The entry's shell arguments (an empty list included), else the setting
/// DefaultShellArgs as one argument, spaces and all, else none.
std::vector<std::string> shellArgsUsingConfiguration(const CommandSettings& entry, const UserDefaults& settings);

/// Each wrapped program's placeholder and its value: the tool chosen among
/// its alternatives (with the flags placeholder), else its path in the
/// bundle's resources, else its bare name for the shell to find. An entry
/// whose tools were not chosen at load chooses them now.
WrappedPrograms wrappedProgramsUsingConfiguration(const CommandSettings& entry, const Bundle& bundle);

}  // namespace unfurl
