// Which shells read the command lines Unfurl builds. Every placeholder value
// is quoted for a POSIX shell (double quotes, a backslash before \ " $ `),
// and a shell of another family (csh, fish, rc, ...) reads those words
// differently: in tcsh a ` inside double quotes still runs a command. Such a
// shell is refused rather than handed a file name that it would execute.
#pragma once

#include <string>

namespace unfurl {

/// Whether the program at `path` is a shell known to read POSIX shell
/// quoting: the last component of `path`, or of the file it resolves to
/// through symbolic links, is one of sh, dash, bash, ksh, ksh93, mksh, lksh,
/// pdksh, oksh, zsh, yash, posh, ash or busybox. Anything else, an unknown
/// name included, is not.
bool readsPosixShellQuoting(const std::string& path);

}  // namespace unfurl
