#include "utils/task.h"

#include "foundation/file_manager.h"
#include "utils/disk_guard.h"
#include "utils/confinement.h"
#include "utils/error_buffer.h"
#include "utils/posix_shell.h"
#include "utils/process_launch.h"
#include "utils/signal_relay.h"
#include "utils/string_utils.h"
#include "utils/supervisor.h"
#include "utils/task_monitor.h"
#include "utils/task_texts.h"

#include <chrono>
#include <poll.h>

#include <cerrno>
#include <optional>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace unfurl {

namespace {

// The longest single argument that Linux takes: MAX_ARG_STRLEN (32 pages of
// 4 KiB) bytes with its terminating NUL.
constexpr std::size_t kLongestArgument = 32 * 4096 - 1;

// Where a long command is written: $TMPDIR, or /tmp when that is unset or
// relative (the shell reads the file after changing to the task's directory).
std::string temporaryDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  return (tmpdir != nullptr && tmpdir[0] == '/') ? tmpdir : "/tmp";
}

// A private file holding a shell command too long to be one argument; the
// file is removed when the object goes.
class CommandFile {
 public:
  ~CommandFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  /// Writes `command` to a new file (mode 0600) in `directory`. On failure
  /// returns errno.
  int write(const std::string& directory, std::string_view command) {
    std::string name = pathWithComponents(directory, "unfurl-command-XXXXXX");
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return errno;
    path_ = name;
    const Status written = writeAll(fd, command);
    const bool closed = ::close(fd) == 0;
    if (!written.ok()) return written.errorNumber();
    return closed ? 0 : errno;
  }

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool needsCommandFile(const std::vector<std::string>& arguments) {
  const std::size_t count = arguments.size();
  return count >= 2 && arguments[count - 2] == "-c" && arguments[count - 1].size() > kLongestArgument;
}

// Reads the tool's standard error while asking the monitor (when there is
// one), about every 50 ms, whether to go on, and while the disk guard (when
// there is one) watches. A cancel, or a stop of the guard's, sends TERM to
// the tool's process group (again, for the guard's), then KILL after a grace
// period; reading stops at end of file, or a little after the KILL when
// something outside the group still holds the pipe. Returns whether the run
// was cancelled through the monitor.
bool drainWatched(int fd, pid_t group, TaskMonitor* monitor, const DiskGuard* guard, std::string& bytes) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kGrace = std::chrono::seconds(2);
  constexpr auto kAfterKill = std::chrono::seconds(1);
  const Clock::time_point start = Clock::now();
  std::optional<Clock::time_point> terminatedAt, killedAt;
  bool cancelled = false;
  ErrorBuffer chunks;
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, 50);
    if (ready > 0) {
      const ssize_t count = chunks.readFrom(fd);
      if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN)) {
        break;
      }
    } else if (ready < 0 && errno != EINTR) {
      break;
    }
    const Clock::time_point now = Clock::now();
    if (!terminatedAt) {
      cancelled = monitor != nullptr && monitor->shouldCancel(std::chrono::duration<double>(now - start).count());
      if (cancelled || (guard != nullptr && guard->stopped())) {
        signalProcessGroup(group, SIGTERM);
        terminatedAt = now;
      }
    }
    if (terminatedAt && !killedAt && now - *terminatedAt >= kGrace) {
      signalProcessGroup(group, SIGKILL);
      killedAt = now;
    }
    if (killedAt && now - *killedAt >= kAfterKill) break;
  }
  chunks.moveInto(bytes);
  return cancelled;
}

// Runs the request that `result` echoes, with `command` in place of the last
// argument when it is given; fills in the standard error and the status.
void run(TaskResult& result, const std::string* command, int directoryFd, TaskMonitor* monitor,
         std::optional<std::string_view> standardInput, const DiskGuardRequest& diskGuard,
         const PreparedConfinement& confinement) {
  const std::string& directory = result.currentDirectoryPath;
  const auto cannotRun = [&](int error) {
    result.terminationStatus = kStatusCannotRun;
    result.standardError = launchFailureText({LaunchStage::kExec, error}, result.launchPath, directory);
  };

  std::vector<char*> argv;
  argv.reserve(confinement.wrapper().size() + result.launchArguments.size() + 2);
  for (const std::string& argument : confinement.wrapper()) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(const_cast<char*>(result.launchPath.c_str()));
  for (const std::string& argument : result.launchArguments) argv.push_back(const_cast<char*>(argument.c_str()));
  if (command != nullptr) argv.back() = const_cast<char*>(command->c_str());
  argv.push_back(nullptr);

  // The program reads nothing: a tool that would wait for an answer on
  // standard input gets end of file at once. Or it reads the bytes it was
  // given, from a pipe filled and closed before it starts (so no write can
  // block, and none can meet a reader that has gone).
  int stdinRead = -1;
  if (standardInput) {
    if (standardInput->size() > kLongestStandardInput) {
      result.terminationStatus = kStatusCannotRun;
      result.standardError = taskLine("ToolInputTooLong", "the standard input for %@ is longer than %@ bytes",
                                      {result.launchPath, std::to_string(kLongestStandardInput)});
      return;
    }
    int inputPipe[2];
    if (!makePipe(inputPipe)) return cannotRun(errno);
    const Status written = writeAll(inputPipe[1], *standardInput);
    ::close(inputPipe[1]);
    if (!written.ok()) {
      ::close(inputPipe[0]);
      return cannotRun(written.errorNumber());
    }
    stdinRead = inputPipe[0];
  } else {
    stdinRead = aboveStandardStreams(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  }
  if (stdinRead < 0) {
    result.terminationStatus = kStatusCannotRun;
    result.standardError = taskLine("ToolNoNullInput", "cannot open /dev/null for the standard input of %@: %@",
                                    {result.launchPath, std::strerror(errno)});
    return;
  }
  // With too little room on the disk the program does not start.
  DiskGuard guard(diskGuard.fileSystemDescriptor, diskGuard.reserve);
  if (!guard.roomToStart()) {
    ::close(stdinRead);
    result.terminationStatus = 1;
    result.diskSpaceLeft = guard.availableAtStop();
    if (monitor != nullptr) monitor->taskEnded();
    return;
  }

  // A watched program is ended by its monitor; an unwatched one by what
  // would have ended it in the caller's terminal job.
  std::optional<SignalRelay> relay;
  LaunchedProgram program({argv.data(), directory.c_str(), directoryFd, stdinRead, &confinement},
                          monitor == nullptr ? &relay : nullptr);
  const pid_t pid = program.group();
  if (pid < 0) return cannotRun(program.startError());

  bool cancelled = false;
  // The guard signals the group only until it is finished, which is before
  // the group's leader is reaped: its id cannot have been reused.
  guard.watch([pid](int signal) { signalProcessGroup(pid, signal); });
  if (monitor != nullptr) {
    monitor->taskProcessGroup(pid);
    monitor->taskStarted(result.launchPath, result.launchArguments);
  }
  if (monitor != nullptr || guard.active()) {
    cancelled = drainWatched(program.standardError(), pid, monitor, &guard, result.standardError);
  } else {
    result.standardError = readKeepingEnds(program.standardError());
  }
  program.closeStandardError();
  guard.finish();

  const std::optional<int> status = program.waitForEnd();
  if (!status) {
    // A program whose end cannot be learnt counts as failed.
    result.terminationStatus = 1;
    result.standardError +=
        taskLine("ToolNotWaitedFor", "cannot wait for %@: the supervisor ended early", {result.launchPath});
    return;
  }
  result.terminationStatus = *status;
  if (monitor != nullptr) monitor->taskEnded();
  // A program that had finished when the guard stopped it (it ended well,
  // the reserve untouched) keeps its result: the stop came too late to
  // matter.
  if (guard.stopped() && result.terminationStatus != 0) {
    result.diskSpaceLeft = guard.availableAtStop();
  } else if (cancelled) {
    result.cancelled = true;
    if (result.terminationStatus == 0) result.terminationStatus = 128 + SIGTERM;
  }
  if (const std::optional<LaunchFailure> failure = program.launchFailure()) {
    result.standardError += launchFailureText(*failure, result.launchPath, directory);
  }
}

}  // namespace

TaskResult performTask(const std::string& launchPath, const std::string& directory,
                       const std::vector<std::string>& arguments) {
  return performTask(launchPath, directory, arguments, -1);
}

TaskResult performTask(const std::string& launchPath, const std::string& directory,
                       const std::vector<std::string>& arguments, int directoryDescriptor) {
  return performTask(launchPath, directory, arguments, directoryDescriptor, nullptr);
}

TaskResult performTask(const std::string& launchPath, const std::string& directory,
                       const std::vector<std::string>& arguments, int directoryDescriptor, TaskMonitor* monitor) {
  return performTask(launchPath, directory, arguments, directoryDescriptor, monitor, std::nullopt);
}

TaskResult performTask(const std::string& launchPath, const std::string& directory,
                       const std::vector<std::string>& arguments, int directoryDescriptor, TaskMonitor* monitor,
                       std::optional<std::string_view> standardInput) {
  return performTask(launchPath, directory, arguments, directoryDescriptor, monitor, standardInput, {}, nullptr);
}

TaskResult performTask(const std::string& launchPath, const std::string& directory,
                       const std::vector<std::string>& arguments, int directoryDescriptor, TaskMonitor* monitor,
                       std::optional<std::string_view> standardInput, const DiskGuardRequest& diskGuard,
                       const ConfinementRequest* confinementRequest) {
  TaskResult result;
  result.launchPath = launchPath;
  result.currentDirectoryPath = directory;
  result.launchArguments = arguments;

  // Prepared before the fork, so that the child only enters it.
  PreparedConfinement confinement;
  const auto prepared = [&](const std::vector<std::string>& alsoReadable) {
    if (confinementRequest == nullptr) return true;
    const Status ready = confinement.prepare(*confinementRequest, alsoReadable);
    if (ready.ok()) return true;
    result.terminationStatus = kStatusCannotRun;
    result.standardError = ready.describe() + "\n";
    return false;
  };
  if (!needsCommandFile(arguments)) {
    if (prepared({})) run(result, nullptr, directoryDescriptor, monitor, standardInput, diskGuard, confinement);
    return result;
  }
  // Only a POSIX shell reads ". 'file'" as "run the commands in file".
  if (!readsPosixShellQuoting(launchPath)) {
    result.terminationStatus = kStatusCannotRun;
    result.standardError = taskLine("CommandTooLongForShell",
                                    "the command is %@ bytes, longer than one argument may be (%@), and %@ is not a "
                                    "POSIX shell that could read it from a file",
                                    {std::to_string(arguments.back().size()), std::to_string(kLongestArgument),
                                     launchPath});
    return result;
  }
  CommandFile commandFile;
  const std::string fileDirectory = temporaryDirectory();
  if (const int error = commandFile.write(fileDirectory, arguments.back()); error != 0) {
    result.terminationStatus = kStatusCannotRun;
    result.standardError = taskLine("CommandFileNotWritten", "cannot write a long command to a temporary file in %@: %@",
                                    {fileDirectory, std::strerror(error)});
    return result;
  }
  const std::string readCommandFile = ". " + shellQuoted(commandFile.path());
  if (prepared({commandFile.path()})) {
    run(result, &readCommandFile, directoryDescriptor, monitor, standardInput, diskGuard, confinement);
  }
  return result;
}

}  // namespace unfurl
