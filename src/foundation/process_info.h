// What the program knows of its own process.
#pragma once

#include <string>
#include <string_view>

#include "foundation/status.h"

namespace unfurl {

/// The name of the running process: the last path component of argv[0]
/// (set once by the entry point), "unfurl" when none was given.
const std::string& processName();
void setProcessNameFromArgv0(const char* argv0);

}  // namespace unfurl

namespace unfurl {

/// The user's home directory: $HOME when it is an absolute path, else the
/// password database's entry.
std::string homeDirectory();

/// The path of the running executable, as the kernel gives it for
/// /proc/self/exe (links resolved); empty when it does not say.
std::string executablePath();

/// One of the user's base directories by the XDG Base Directory rule: the
/// value of `variable` when it is an absolute path (unset, empty or relative
/// is ignored), else $HOME followed by `underHome` ("/.config"). Fails,
/// naming both variables, when HOME is unset, empty or relative as well.
Result<std::string> userBaseDirectory(const char* variable, std::string_view underHome);

/// $XDG_CONFIG_HOME, else ~/.config, by that rule.
Result<std::string> userConfigDirectory();

/// $XDG_DATA_HOME, else ~/.local/share, by that rule.
Result<std::string> userDataDirectory();

/// The absolute path of the executable `name`: `name` itself when it holds a
/// "/", else the first regular, executable file of that name in the
/// directories of $PATH (an empty entry is the current directory;
/// /usr/local/bin:/usr/bin:/bin when PATH is unset). Empty when there is none.
std::string findExecutableOnPath(const std::string& name);

/// Whether `mountinfo` (the text of /proc/self/mountinfo) mounts /proc
/// (the last proc file system mounted there, which is the one seen) with
/// hidepid set so that a user sees no other user's processes, their
/// arguments included: hidepid=1 or 2 (noaccess, invisible) or 4
/// (ptraceable). False when /proc is not found.
bool procHidesOtherUsersProcesses(std::string_view mountinfo);
/// The same for this process's /proc/self/mountinfo; false when it cannot
/// be read.
bool otherUsersCannotSeeProcesses();

}  // namespace unfurl
