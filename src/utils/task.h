// The task runner: runs one program to its end and hands back its standard
// error and termination status, with the request itself.
#pragma once

#include <string>
#include <vector>

namespace unfurl {

/// What one run of a program gave. The first three fields echo the request.
struct TaskResult {
  std::string launchPath;
  std::string currentDirectoryPath;
  std::vector<std::string> launchArguments;
  /// Every byte the program (and whatever inherited its standard error)
  /// wrote there, in order, kept as it is; empty when it wrote nothing.
  std::string standardError;
  /// The exit status; 128 + the signal number for a program ended by a
  /// signal; non-zero (with a text in standardError saying why) when the
  /// program could not be started at all, as a shell counts it: 127 when
  /// there is no such program, 126 when it cannot be run or the directory
  /// cannot be entered.
  int terminationStatus = 0;
};

/// Runs `launchPath` with `arguments` (handed over exactly, without any
/// interpretation) in `directory`, its standard error on a pipe that is
/// drained until end of file, then waits for it. Standard input, standard
/// output and the environment are the caller's own. Blocks until the
/// program has ended.
///
/// A shell command too long for one argument: when the arguments end in
/// "-c" followed by a command longer than the kernel takes in one argument,
/// the command is written to a private temporary file and the shell is told
/// to read it instead; the result still echoes the arguments as given.
TaskResult performTask(const std::string& launchPath, const std::string& directory,
                       const std::vector<std::string>& arguments);

/// The same, but the program starts in the directory open as
/// `directoryDescriptor` (entered with fchdir, so a later rename or swap of
/// `directory`'s path cannot move the run); `directory` is only echoed and
/// named in messages. A negative descriptor means: enter `directory` by path.
TaskResult performTask(const std::string& launchPath, const std::string& directory,
                       const std::vector<std::string>& arguments, int directoryDescriptor);

}  // namespace unfurl
