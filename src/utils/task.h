// The task runner: runs one program to its end and hands back its standard
// error and termination status, with the request itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/secret.h"

#include "utils/disk_guard.h"
#include "utils/confinement.h"
#include "utils/error_buffer.h"
#include "utils/task_monitor.h"

namespace unfurl {

/// What one run of a program gave. The first three fields echo the request.
struct TaskResult {
  std::string launchPath;
  std::string currentDirectoryPath;
  std::vector<std::string> launchArguments;
  /// The bytes the program (and whatever inherited its standard error)
  /// wrote there, in order, kept as they are; empty when it wrote nothing.
  /// Of more than kStandardErrorHeadBytes + kStandardErrorTailBytes, the
  /// first and the last are kept, with the line that counts the rest
  /// between them (see error_buffer.h).
  std::string standardError;
  /// The exit status; 128 + the signal number for a program ended by a
  /// signal; non-zero (with a text in standardError saying why) when the
  /// program could not be started at all, as a shell counts it: 127 when
  /// there is no such program, 126 when it cannot be run or the directory
  /// cannot be entered.
  int terminationStatus = 0;
  /// Whether the run was cancelled through its monitor (the tool's process
  /// group was ended).
  bool cancelled = false;
  /// When the disk guard ended the run (or did not let it start, the disk
  /// being at its reserve already): the bytes the file system had left
  /// then. The run has failed (a non-zero status); the caller removes what
  /// it wrote. (A program that exits 0 had finished before the stop, and
  /// keeps its result.)
  std::optional<std::uint64_t> diskSpaceLeft;
};

/// The disk guard of a run (see disk_guard.h): the file system it writes
/// to, as a descriptor of a directory on it (negative: none), and the
/// reserve kept free there (off by default).
struct DiskGuardRequest {
  int fileSystemDescriptor = -1;
  DiskReserve reserve{};
};

/// Runs `launchPath` with `arguments` (handed over exactly, without any
/// interpretation) in `directory`, its standard error on a pipe that is
/// drained until end of file, then waits for it. Blocks until the program
/// has ended.
///
/// The program never asks anyone anything: its standard input is
/// /dev/null, and it runs in a session of its own, without a controlling
/// terminal (and so in a process group of its own). Standard output and the
/// environment are the caller's own. Unwatched (these two overloads, or a
/// null monitor), SIGINT, SIGQUIT, SIGHUP and SIGTERM that reach the caller
/// while the program runs are passed on to the program's process group, and
/// raised again in the caller once the program has ended.
///
/// A shell command too long for one argument: when the arguments end in
/// "-c" followed by a command longer than the kernel takes in one argument,
/// and `launchPath` is a POSIX shell, the command is written to a private
/// temporary file and the shell is told to read it instead; the result
/// still echoes the arguments as given. Any other program is not run, and
/// the result says why (status 126).
TaskResult performTask(const std::string& launchPath, const std::string& directory,
                       const std::vector<std::string>& arguments);

/// The same, but the program starts in the directory open as
/// `directoryDescriptor` (entered with fchdir, so a later rename or swap of
/// `directory`'s path cannot move the run); `directory` is only echoed and
/// named in messages. A negative descriptor means: enter `directory` by path.
TaskResult performTask(const std::string& launchPath, const std::string& directory,
                       const std::vector<std::string>& arguments, int directoryDescriptor);

/// The same, watched by `monitor` when it is not null: it hears of the start
/// and the end, is asked about every 50 ms whether to cancel (see
/// task_monitor.h), and signals reaching the caller are left to the caller.
TaskResult performTask(const std::string& launchPath, const std::string& directory,
                       const std::vector<std::string>& arguments, int directoryDescriptor, TaskMonitor* monitor);

/// The same, with `standardInput` (when given) as the program's standard
/// input in place of /dev/null: a pipe that holds those bytes, then end of
/// file. They are written before the program starts, so they must fit in
/// a pipe (kLongestStandardInput); more is refused (status 126). Nothing
/// of them is echoed in the result.
TaskResult performTask(const std::string& launchPath, const std::string& directory,
                       const std::vector<std::string>& arguments, int directoryDescriptor, TaskMonitor* monitor,
                       std::optional<std::string_view> standardInput);

/// The same, with the file system that `diskGuard` names watched while the
/// program runs: when the space left nears the reserve, the program's
/// process group is ended (TERM; KILL when it goes on writing, or after a
/// grace period) and the result says so (diskSpaceLeft). With too little
/// room at the start the program is not run at all. The guard samples
/// watched and unwatched runs alike. The program is confined as
/// `confinement` says when it is not null (see confinement.h): made ready
/// before the fork, entered by the child just before the exec; what cannot
/// be made ready is not run (status 126).
TaskResult performTask(const std::string& launchPath, const std::string& directory,
                       const std::vector<std::string>& arguments, int directoryDescriptor, TaskMonitor* monitor,
                       std::optional<std::string_view> standardInput, const DiskGuardRequest& diskGuard,
                       const ConfinementRequest* confinement);

/// The most bytes performTask hands a program on its standard input.
inline constexpr std::size_t kLongestStandardInput = 4096;

/// One run for a TaskRunner: what performTask takes.
struct TaskRequest {
  std::string launchPath;
  std::string directory;
  std::vector<std::string> arguments;
  /// The directory held open; negative to enter `directory` by path.
  int directoryDescriptor = -1;
  /// The file whose reading shows how far the run has come (the archive
  /// opened); empty when there is none.
  std::string progressFile{};
  /// What the program reads on its standard input (a password, one line);
  /// null for /dev/null. Belongs to the caller and outlives the run.
  const Secret* standardInput = nullptr;
  /// The file system the run writes to, kept from filling.
  DiskGuardRequest diskGuard{};
  /// What the program may touch (by default: unconfined).
  ConfinementRequest confinement{};
  /// What a monitor is told of in place of `arguments` when those hold a
  /// password (the progress window shows the command); empty: `arguments`.
  std::vector<std::string> shownArguments{};
};

/// Runs the tools of requests. The controller receives one from its front
/// end: the real one below, or a recording one in tests.
class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  virtual TaskResult run(const TaskRequest& request) = 0;
};

/// Runs each request as a child process with performTask, watched by the
/// monitor it was given (the desktop's progress window), or unwatched.
class ProcessTaskRunner : public TaskRunner {
 public:
  /// `monitor` (may be null) outlives the runner.
  explicit ProcessTaskRunner(TaskMonitor* monitor = nullptr) : monitor_(monitor) {}
  TaskResult run(const TaskRequest& request) override {
    if (monitor_ != nullptr) monitor_->taskReads(request.progressFile);
    std::optional<std::string_view> input;
    if (request.standardInput != nullptr) input = request.standardInput->bytes();
    // The monitor hears of the shown arguments, the rest as it is.
    struct Shown : TaskMonitor {
      TaskMonitor& monitor;
      const std::vector<std::string>& arguments;
      Shown(TaskMonitor& watching, const std::vector<std::string>& shown) : monitor(watching), arguments(shown) {}
      void taskStarted(const std::string& launchPath, const std::vector<std::string>&) override {
        monitor.taskStarted(launchPath, arguments);
      }
      void taskReads(const std::string& path) override { monitor.taskReads(path); }
      void taskProcessGroup(int group) override { monitor.taskProcessGroup(group); }
      bool shouldCancel(double elapsedSeconds) override { return monitor.shouldCancel(elapsedSeconds); }
      void taskEnded() override { monitor.taskEnded(); }
    };
    std::optional<Shown> shown;
    if (monitor_ != nullptr && !request.shownArguments.empty()) shown.emplace(*monitor_, request.shownArguments);
    TaskResult result =
        performTask(request.launchPath, request.directory, request.arguments, request.directoryDescriptor,
                    shown ? &*shown : monitor_, input, request.diskGuard, &request.confinement);
    if (!request.shownArguments.empty()) result.launchArguments = request.shownArguments;
    return result;
  }
  TaskMonitor* monitor() const { return monitor_; }

 private:
  TaskMonitor* monitor_;
};

}  // namespace unfurl
