// What the program knows of its own process.
#pragma once

#include <string>

namespace unfurl {

/// The name of the running process: the last path component of argv[0]
/// (set once by the entry point), "unfurl" when none was given.
const std::string& processName();
void setProcessNameFromArgv0(const char* argv0);

}  // namespace unfurl

namespace unfurl {

/// The user's home directory: $HOME, else the password database's entry.
std::string homeDirectory();

}  // namespace unfurl
