// The debug traces shown before a command runs: the shell, its arguments,
// the command template, every placeholder with its value and the command
// line that results. The names of the values ("shellPath = ") are as the
// code has them; the sentences come from the bundle's strings tables.
#pragma once

#include <string>

#include "app/command_run.h"
#include "foundation/bundle.h"

namespace unfurl {

/// The trace of opening an archive; the note that nothing runs unless
/// `runTask`.
std::string decompressionTrace(const Bundle& bundle, const ShellCommand& command, bool runTask);

/// How the archive type of a file was found.
enum class MatchKind { ByName, ByNameIgnoringCase, ByContent };

/// The line of the opening trace that says how the archive type was found:
/// "matched by name", "matched by name, ignoring case", "matched by content:
/// application/zip"; a file found by name that holds a tar: "matched by
/// name, holding application/x-tar in application/gzip".
std::string matchText(const Bundle& bundle, MatchKind kind, const std::string& mimeType);

/// `trace` (an opening trace) with `matchLine` after its placeholders.
std::string withMatchLine(const std::string& trace, const std::string& matchLine);

/// The trace of the compression service, which starts with the directory
/// the command runs in.
std::string compressionTrace(const Bundle& bundle, const ShellCommand& command, bool runTask);

/// The standard-error text of a request that has no shell to run.
std::string noShellConfiguredText(const Bundle& bundle);

/// The standard-error text of a request whose shell does not read POSIX
/// shell quoting, so that nothing is run with it.
std::string nonPosixShellText(const Bundle& bundle, const std::string& shellPath);

}  // namespace unfurl
