#include "utils/task.h"

#include "utils/string_utils.h"
#include "utils/task_monitor.h"

#include <chrono>
#include <poll.h>

#include <cerrno>
#include <optional>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace unfurl {

namespace {

// Statuses for a program that could not be started, as a shell gives them:
// 127 when there is no such program, 126 for every other reason (not
// executable, the working directory missing, no resources to start it).
constexpr int kStatusNotFound = 127;
constexpr int kStatusCannotRun = 126;

// The longest single argument that Linux takes: MAX_ARG_STRLEN (32 pages of
// 4 KiB) bytes with its terminating NUL.
constexpr std::size_t kLongestArgument = 32 * 4096 - 1;

// What the child reports through the launch pipe when it cannot become the
// program. Nothing arrives when the exec succeeds: the pipe is close-on-exec.
enum class LaunchStage : int { kRedirect, kChangeDirectory, kExec };
struct LaunchFailure {
  LaunchStage stage;
  int error;
};

// A close-on-exec pipe whose ends are both above the standard streams, so
// that the child's dup2 onto descriptor 2 can never clobber one of them
// (descriptors 0 to 2 are handed out when the caller runs with them closed).
bool makePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    if (fds[i] > STDERR_FILENO) continue;
    const int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fds[i]);
    fds[i] = moved;
  }
  if (fds[0] >= 0 && fds[1] >= 0) return true;
  const int error = errno;
  for (int i = 0; i < 2; ++i)
    if (fds[i] >= 0) ::close(fds[i]);
  errno = error;
  return false;
}

// Bytes as they arrive, read straight into blocks of 1 MiB mapped for them
// and joined once at the end, each block given back as soon as it is
// copied: a string grown by appending copies itself at every doubling and
// needs twice the text's size at that moment, so a tool writing hundreds of
// megabytes would cost twice that in memory.
class ChunkedBytes {
 public:
  ChunkedBytes() = default;
  ~ChunkedBytes() {
    for (const Block& block : blocks_) ::munmap(block.data, kBlockSize);
  }
  ChunkedBytes(const ChunkedBytes&) = delete;
  ChunkedBytes& operator=(const ChunkedBytes&) = delete;

  /// One read(2) from `fd` into the free space; its result and errno.
  ssize_t readFrom(int fd) {
    if (blocks_.empty() || blocks_.back().used == kBlockSize) {
      void* data = ::mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (data == MAP_FAILED) return -1;
      blocks_.push_back(Block{static_cast<char*>(data), 0});
    }
    Block& last = blocks_.back();
    const ssize_t count = ::read(fd, last.data + last.used, kBlockSize - last.used);
    if (count > 0) {
      last.used += static_cast<std::size_t>(count);
      size_ += static_cast<std::size_t>(count);
    }
    return count;
  }

  /// Appends everything read to `out` and empties this.
  void moveInto(std::string& out) {
    out.reserve(out.size() + size_);
    for (const Block& block : blocks_) {
      out.append(block.data, block.used);
      ::munmap(block.data, kBlockSize);
    }
    blocks_.clear();
    size_ = 0;
  }

 private:
  static constexpr std::size_t kBlockSize = 1 << 20;
  struct Block {
    char* data;
    std::size_t used;
  };
  std::vector<Block> blocks_;
  std::size_t size_ = 0;
};

std::string readToEnd(int fd) {
  ChunkedBytes chunks;
  for (;;) {
    const ssize_t count = chunks.readFrom(fd);
    if (count == 0 || (count < 0 && errno != EINTR)) break;
  }
  std::string bytes;
  chunks.moveInto(bytes);
  return bytes;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

// The text as one single-quoted POSIX shell word: each ' becomes '\''.
std::string singleQuotedShellWord(std::string_view text) {
  std::string word = "'";
  for (const char c : text) {
    if (c == '\'')
      word += "'\\''";
    else
      word.push_back(c);
  }
  word.push_back('\'');
  return word;
}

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
    const bool written = writeAll(fd, command);
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    if (!written) return writeError;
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

// In the child after fork: reports why it could not become the program and
// exits. Async-signal-safe.
[[noreturn]] void reportLaunchFailure(int launchWrite, LaunchStage stage, int error, int status) {
  const LaunchFailure failure{stage, error};
  while (::write(launchWrite, &failure, sizeof failure) < 0 && errno == EINTR) {
  }
  ::_exit(status);
}

// In the child after fork: only async-signal-safe calls from here to the exec.
[[noreturn]] void becomeProgram(char* const argv[], const char* directory, int directoryFd, int stderrWrite,
                                int launchWrite, bool ownProcessGroup) {
  // A watched tool gets a process group of its own, so that cancelling can
  // end it together with everything it started.
  if (ownProcessGroup) ::setpgid(0, 0);
  // Handlers and ignored signals (which an exec keeps) of the application,
  // and its blocked mask, are not the program's business.
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaultAction, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (::dup2(stderrWrite, STDERR_FILENO) < 0)
    reportLaunchFailure(launchWrite, LaunchStage::kRedirect, errno, kStatusCannotRun);
  if ((directoryFd >= 0 ? ::fchdir(directoryFd) : ::chdir(directory)) != 0)
    reportLaunchFailure(launchWrite, LaunchStage::kChangeDirectory, errno, kStatusCannotRun);
  ::execv(argv[0], argv);
  const int error = errno;
  reportLaunchFailure(launchWrite, LaunchStage::kExec, error,
                      (error == ENOENT || error == ENOTDIR) ? kStatusNotFound : kStatusCannotRun);
}

std::string launchFailureText(const LaunchFailure& failure, const std::string& launchPath,
                              const std::string& directory) {
  const char* reason = std::strerror(failure.error);
  if (failure.stage == LaunchStage::kChangeDirectory)
    return "unfurl: cannot change to directory " + directory + ": " + reason + "\n";
  return "unfurl: cannot run " + launchPath + ": " + reason + "\n";
}

// Reads the tool's standard error while asking the monitor, about every
// 50 ms, whether to go on. A cancel sends TERM to the tool's process group,
// then KILL after a grace period; reading stops at end of file, or a little
// after the KILL when something outside the group still holds the pipe.
// Returns whether the run was cancelled.
bool drainWatched(int fd, pid_t group, TaskMonitor& monitor, std::string& bytes) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kGrace = std::chrono::seconds(2);
  constexpr auto kAfterKill = std::chrono::seconds(1);
  const Clock::time_point start = Clock::now();
  std::optional<Clock::time_point> terminatedAt, killedAt;
  ChunkedBytes chunks;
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
    if (!terminatedAt && monitor.shouldCancel(std::chrono::duration<double>(now - start).count())) {
      ::kill(-group, SIGTERM);
      terminatedAt = now;
    }
    if (terminatedAt && !killedAt && now - *terminatedAt >= kGrace) {
      ::kill(-group, SIGKILL);
      killedAt = now;
    }
    if (killedAt && now - *killedAt >= kAfterKill) break;
  }
  chunks.moveInto(bytes);
  return terminatedAt.has_value();
}

int statusOf(int waitStatus) {
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return WEXITSTATUS(waitStatus);
}

// Runs the request that `result` echoes, with `command` in place of the last
// argument when it is given; fills in the standard error and the status.
void run(TaskResult& result, const std::string* command, int directoryFd) {
  const std::string& directory = result.currentDirectoryPath;
  const auto cannotRun = [&](int error) {
    result.terminationStatus = kStatusCannotRun;
    result.standardError = launchFailureText({LaunchStage::kExec, error}, result.launchPath, directory);
  };

  std::vector<char*> argv;
  argv.reserve(result.launchArguments.size() + 2);
  argv.push_back(const_cast<char*>(result.launchPath.c_str()));
  for (const std::string& argument : result.launchArguments) argv.push_back(const_cast<char*>(argument.c_str()));
  if (command != nullptr) argv.back() = const_cast<char*>(command->c_str());
  argv.push_back(nullptr);

  int stderrPipe[2];
  int launchPipe[2];
  if (!makePipe(stderrPipe)) return cannotRun(errno);
  if (!makePipe(launchPipe)) {
    const int error = errno;
    ::close(stderrPipe[0]);
    ::close(stderrPipe[1]);
    return cannotRun(error);
  }

  TaskMonitor* monitor = currentTaskMonitor();
  const pid_t pid = ::fork();
  if (pid == 0) becomeProgram(argv.data(), directory.c_str(), directoryFd, stderrPipe[1], launchPipe[1], monitor != nullptr);
  const int forkError = errno;
  // Set from both sides, so the group exists whichever runs first.
  if (pid > 0 && monitor != nullptr) ::setpgid(pid, pid);
  // From here on only the child holds the write ends, so each read end
  // reports end of file once the child (and, for standard error, everything
  // that inherited it) has let go of it.
  ::close(stderrPipe[1]);
  ::close(launchPipe[1]);
  if (pid < 0) {
    ::close(stderrPipe[0]);
    ::close(launchPipe[0]);
    return cannotRun(forkError);
  }

  bool cancelled = false;
  if (monitor != nullptr) {
    monitor->taskStarted(result.launchPath, result.launchArguments);
    cancelled = drainWatched(stderrPipe[0], pid, *monitor, result.standardError);
  } else {
    result.standardError = readToEnd(stderrPipe[0]);
  }
  ::close(stderrPipe[0]);

  int waitStatus = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &waitStatus, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) {
    // A program whose end cannot be learnt counts as failed.
    const int error = errno;
    ::close(launchPipe[0]);
    result.terminationStatus = 1;
    result.standardError += "unfurl: cannot wait for " + result.launchPath + ": " + std::strerror(error) + "\n";
    return;
  }
  result.terminationStatus = statusOf(waitStatus);
  if (monitor != nullptr) monitor->taskEnded();
  if (cancelled) {
    result.standardError += kTaskCancelledLine;
    if (result.terminationStatus == 0) result.terminationStatus = 128 + SIGTERM;
  }

  // The child has ended, so a report it made is in the pipe already; the
  // read must not block on whoever else might still hold the write end.
  ::fcntl(launchPipe[0], F_SETFL, O_NONBLOCK);
  const std::string report = readToEnd(launchPipe[0]);
  ::close(launchPipe[0]);
  if (report.size() == sizeof(LaunchFailure)) {
    LaunchFailure failure;
    std::memcpy(&failure, report.data(), sizeof failure);
    result.standardError += launchFailureText(failure, result.launchPath, directory);
  }
}

}  // namespace

TaskResult performTask(const std::string& launchPath, const std::string& directory,
                       const std::vector<std::string>& arguments) {
  return performTask(launchPath, directory, arguments, -1);
}

TaskResult performTask(const std::string& launchPath, const std::string& directory,
                       const std::vector<std::string>& arguments, int directoryDescriptor) {
  TaskResult result;
  result.launchPath = launchPath;
  result.currentDirectoryPath = directory;
  result.launchArguments = arguments;

  if (!needsCommandFile(arguments)) {
    run(result, nullptr, directoryDescriptor);
    return result;
  }
  CommandFile commandFile;
  const std::string fileDirectory = temporaryDirectory();
  if (const int error = commandFile.write(fileDirectory, arguments.back()); error != 0) {
    result.terminationStatus = kStatusCannotRun;
    result.standardError =
        "unfurl: cannot write a long command to a temporary file in " + fileDirectory + ": " + std::strerror(error) + "\n";
    return result;
  }
  const std::string readCommandFile = ". " + singleQuotedShellWord(commandFile.path());
  run(result, &readCommandFile, directoryDescriptor);
  return result;
}

}  // namespace unfurl
