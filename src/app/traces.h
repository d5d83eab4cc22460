// The debug traces shown before a command runs: the shell, its arguments,
// the command template, every placeholder with its value and the command
// line that results.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace unfurl {

struct CommandTrace {
  std::optional<std::string> shellPath;
  std::vector<std::string> shellArgs;
  std::string commandTemplate;
  std::vector<std::string> placeholders;
  std::vector<std::string> values;
  std::vector<std::string> taskArgs;
  bool runTask = true;
};

/// The trace of opening an archive.
std::string decompressionTrace(const CommandTrace& trace);

/// The trace of the compression service; `archiveDirectoryPath` is the
/// directory the command runs in.
std::string compressionTrace(const std::string& archiveDirectoryPath, const CommandTrace& trace);

/// The standard-error text of a request that has no shell to run.
std::string noShellConfiguredText();

/// The standard-error text of a request whose shell does not read POSIX
/// shell quoting, so that nothing is run with it.
std::string nonPosixShellText(const std::string& shellPath);

}  // namespace unfurl
