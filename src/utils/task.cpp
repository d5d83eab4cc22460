#include "utils/task.h"

#include "foundation/file_manager.h"
#include "utils/disk_guard.h"
#include "utils/confinement.h"
#include "utils/posix_shell.h"
#include "utils/string_utils.h"
#include "utils/supervisor.h"
#include "utils/task_monitor.h"

#include <array>
#include <atomic>
#include <chrono>
#include <poll.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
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
enum class LaunchStage : int { kNewSession, kRedirect, kChangeDirectory, kConfine, kExec };
struct LaunchFailure {
  LaunchStage stage;
  int error;
};

// `fd` moved above the standard streams (or -1, errno set), so that the
// child's dup2 onto descriptors 0 and 2 can never clobber it (descriptors 0
// to 2 are handed out when the caller runs with them closed).
int aboveStandardStreams(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int error = errno;
  ::close(fd);
  errno = error;
  return moved;
}

// A close-on-exec pipe whose ends are both above the standard streams.
bool makePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; ++i) fds[i] = aboveStandardStreams(fds[i]);
  if (fds[0] >= 0 && fds[1] >= 0) return true;
  const int error = errno;
  for (int i = 0; i < 2; ++i)
    if (fds[i] >= 0) ::close(fds[i]);
  errno = error;
  return false;
}

// A tool's standard error as kept: its first kStandardErrorHeadBytes, its
// last kStandardErrorTailBytes and the count of the bytes between them. The
// memory stays bounded however much the tool writes (a tool complaining
// about each of millions of members writes hundreds of megabytes).
class BoundedBytes {
 public:
  /// One read(2) from `fd`; its result and errno.
  ssize_t readFrom(int fd) {
    const ssize_t count = ::read(fd, buffer_.data(), buffer_.size());
    if (count > 0) append(buffer_.data(), static_cast<std::size_t>(count));
    return count;
  }

  /// Appends what was kept to `out` (with the line that counts the bytes
  /// left out, where they were) and empties this.
  void moveInto(std::string& out) {
    out += head_;
    if (leftOut_ > 0) out += standardErrorLeftOutLine(leftOut_);
    if (tailSize_ > 0) {
      const std::size_t first = std::min(tailSize_, tail_.size() - tailStart_);
      out.append(tail_.data() + tailStart_, first);
      out.append(tail_.data(), tailSize_ - first);
    }
    head_.clear();
    tail_.clear();
    tailStart_ = tailSize_ = 0;
    leftOut_ = 0;
  }

 private:
  void append(const char* data, std::size_t size) {
    const std::size_t toHead = std::min(size, kStandardErrorHeadBytes - head_.size());
    if (toHead > 0) {
      if (head_.empty()) head_.reserve(std::min(kStandardErrorHeadBytes, std::max<std::size_t>(size, 4096)));
      head_.append(data, toHead);
      data += toHead;
      size -= toHead;
    }
    if (size == 0) return;
    if (tail_.empty()) tail_.resize(kStandardErrorTailBytes);
    if (size >= tail_.size()) {
      // The whole ring is replaced by the newest bytes.
      leftOut_ += tailSize_ + (size - tail_.size());
      data += size - tail_.size();
      size = tail_.size();
      tailStart_ = 0;
      tailSize_ = 0;
    }
    const std::size_t overflow = tailSize_ + size > tail_.size() ? tailSize_ + size - tail_.size() : 0;
    leftOut_ += overflow;
    tailStart_ = (tailStart_ + overflow) % tail_.size();
    tailSize_ -= overflow;
    std::size_t end = (tailStart_ + tailSize_) % tail_.size();
    const std::size_t first = std::min(size, tail_.size() - end);
    std::memcpy(tail_.data() + end, data, first);
    std::memcpy(tail_.data(), data + first, size - first);
    tailSize_ += size;
  }

  std::array<char, 64 * 1024> buffer_{};
  std::string head_;
  std::vector<char> tail_;  // a ring: tailSize_ bytes from tailStart_
  std::size_t tailStart_ = 0;
  std::size_t tailSize_ = 0;
  std::uint64_t leftOut_ = 0;
};

std::string readToEnd(int fd) {
  BoundedBytes bytes;
  for (;;) {
    const ssize_t count = bytes.readFrom(fd);
    if (count == 0 || (count < 0 && errno != EINTR)) break;
  }
  std::string text;
  bytes.moveInto(text);
  return text;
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

// In the child after fork: reports why it could not become the program and
// exits. Async-signal-safe.
[[noreturn]] void reportLaunchFailure(int launchWrite, LaunchStage stage, int error, int status) {
  const LaunchFailure failure{stage, error};
  while (::write(launchWrite, &failure, sizeof failure) < 0 && errno == EINTR) {
  }
  ::_exit(status);
}

// In the child after fork: only async-signal-safe calls from here to the exec.
// Every signal is blocked on entry (see run), so none reaches a handler of
// the application's in here.
[[noreturn]] void becomeProgram(char* const argv[], const char* directory, int directoryFd, int stdinRead,
                                int stderrWrite, int launchWrite, const PreparedConfinement& confinement) {
  // A session of its own: no controlling terminal, so a tool that would ask
  // on /dev/tty (a passphrase, "overwrite?") cannot, and a process group of
  // its own that a cancel (or a signal passed on) ends as a whole.
  if (::setsid() < 0) reportLaunchFailure(launchWrite, LaunchStage::kNewSession, errno, kStatusCannotRun);
  // Handlers and ignored signals (which an exec keeps) of the application,
  // and its blocked mask, are not the program's business.
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaultAction, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (::dup2(stdinRead, STDIN_FILENO) < 0 || ::dup2(stderrWrite, STDERR_FILENO) < 0)
    reportLaunchFailure(launchWrite, LaunchStage::kRedirect, errno, kStatusCannotRun);
  if ((directoryFd >= 0 ? ::fchdir(directoryFd) : ::chdir(directory)) != 0)
    reportLaunchFailure(launchWrite, LaunchStage::kChangeDirectory, errno, kStatusCannotRun);
  // The program and all it starts stay within what the request may touch.
  if (const int error = confinement.enterInChild(); error != 0)
    reportLaunchFailure(launchWrite, LaunchStage::kConfine, error, kStatusCannotRun);
  if (char* const* environment = confinement.environment())
    ::execve(argv[0], argv, environment);
  else
    ::execv(argv[0], argv);
  const int error = errno;
  reportLaunchFailure(launchWrite, LaunchStage::kExec, error,
                      (error == ENOENT || error == ENOTDIR) ? kStatusNotFound : kStatusCannotRun);
}

// While an unwatched program runs, the signals that end a terminal job
// (Ctrl+C, Ctrl+\, a hang-up, a kill) are passed on to its process group,
// which is outside the terminal's job control; once it has ended, the first
// of them is raised again for the application's own disposition. A signal
// the application ignores is left ignored.
constexpr std::array<int, 4> kPassedOnSignals = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
std::atomic<pid_t> passOnTo{0};
volatile std::sig_atomic_t passedOn = 0;

void passOnSignal(int signal) {
  const int saved = errno;
  if (passedOn == 0) passedOn = signal;
  if (const pid_t group = passOnTo.load(); group > 0) signalProcessGroup(group, signal);
  errno = saved;
}

class PassedOnSignals {
 public:
  /// Installs the handlers; signals are blocked while this runs.
  explicit PassedOnSignals(pid_t group) {
    passedOn = 0;
    passOnTo.store(group);
    struct sigaction action {};
    action.sa_handler = passOnSignal;
    ::sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kPassedOnSignals.size(); ++i) {
      installed_[i] = ::sigaction(kPassedOnSignals[i], nullptr, &previous_[i]) == 0 &&
                      previous_[i].sa_handler != SIG_IGN &&
                      ::sigaction(kPassedOnSignals[i], &action, nullptr) == 0;
    }
  }
  /// Puts the application's dispositions back, then raises the signal that
  /// was passed on, if any.
  ~PassedOnSignals() {
    sigset_t all, old;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &old);
    for (std::size_t i = 0; i < kPassedOnSignals.size(); ++i)
      if (installed_[i]) ::sigaction(kPassedOnSignals[i], &previous_[i], nullptr);
    passOnTo.store(0);
    const int signal = passedOn;
    passedOn = 0;
    if (signal != 0) ::raise(signal);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  PassedOnSignals(const PassedOnSignals&) = delete;
  PassedOnSignals& operator=(const PassedOnSignals&) = delete;

 private:
  std::array<struct sigaction, kPassedOnSignals.size()> previous_{};
  std::array<bool, kPassedOnSignals.size()> installed_{};
};

std::string launchFailureText(const LaunchFailure& failure, const std::string& launchPath,
                              const std::string& directory) {
  const char* reason = std::strerror(failure.error);
  if (failure.stage == LaunchStage::kNewSession)
    return "unfurl: cannot start " + launchPath + " in a session of its own: " + reason + "\n";
  if (failure.stage == LaunchStage::kChangeDirectory)
    return "unfurl: cannot change to directory " + directory + ": " + reason + "\n";
  if (failure.stage == LaunchStage::kConfine)
    return "unfurl: cannot confine " + launchPath + ": " + reason + "\n";
  return "unfurl: cannot run " + launchPath + ": " + reason + "\n";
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
  BoundedBytes chunks;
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

// What becomeProgram needs, handed through the supervisor.
struct ProgramLaunch {
  char* const* argv;
  const char* directory;
  int directoryFd, stdinRead, stderrWrite, launchWrite;
  const PreparedConfinement* confinement;
};

[[noreturn]] void launchProgram(void* context) {
  const auto* launch = static_cast<const ProgramLaunch*>(context);
  becomeProgram(launch->argv, launch->directory, launch->directoryFd, launch->stdinRead, launch->stderrWrite,
                launch->launchWrite, *launch->confinement);
}

// One report of the supervisor, read to its end; false when the supervisor
// has gone without one.
bool readReport(int fd, SupervisorReport& report) {
  char* into = reinterpret_cast<char*>(&report);
  std::size_t got = 0;
  while (got < sizeof report) {
    const ssize_t count = ::read(fd, into + got, sizeof report - got);
    if (count == 0 || (count < 0 && errno != EINTR)) return false;
    if (count > 0) got += static_cast<std::size_t>(count);
  }
  return true;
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
      result.standardError = "unfurl: the standard input for " + result.launchPath + " is longer than " +
                             std::to_string(kLongestStandardInput) + " bytes\n";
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
    result.standardError = "unfurl: cannot open /dev/null for the standard input of " + result.launchPath + ": " +
                           std::strerror(errno) + "\n";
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
  int stderrPipe[2];
  int launchPipe[2];
  int lifeline[2] = {-1, -1};
  int reportPipe[2] = {-1, -1};
  if (!makePipe(stderrPipe)) {
    const int error = errno;
    ::close(stdinRead);
    return cannotRun(error);
  }
  if (!makePipe(launchPipe) || !makePipe(lifeline) || !makePipe(reportPipe)) {
    const int error = errno;
    for (const int fd : {stdinRead, stderrPipe[0], stderrPipe[1], launchPipe[0], launchPipe[1], lifeline[0],
                         lifeline[1], reportPipe[0], reportPipe[1]})
      if (fd >= 0) ::close(fd);
    return cannotRun(error);
  }

  // Every signal stays blocked from the fork until the child has reset its
  // dispositions, and until the parent passes signals on. The child is the
  // supervisor (utils/supervisor.h), which starts the program.
  const ProgramLaunch launch{argv.data(),    directory.c_str(), directoryFd, stdinRead, stderrPipe[1],
                             launchPipe[1], &confinement};
  const pid_t parent = ::getpid();
  sigset_t all, callersMask;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &callersMask);
  const pid_t supervisor = ::fork();
  if (supervisor == 0) {
    ::close(lifeline[1]);
    const int handedOver[] = {stdinRead, stderrPipe[1], launchPipe[1]};
    superviseTool(lifeline[0], reportPipe[1], parent, launchProgram, const_cast<ProgramLaunch*>(&launch), handedOver,
                  3);
  }
  const int forkError = errno;
  ::close(lifeline[0]);
  ::close(reportPipe[1]);
  SupervisorReport started{SupervisorReport::kCannotStart, forkError};
  if (supervisor > 0 && !readReport(reportPipe[0], started)) started = {SupervisorReport::kCannotStart, EAGAIN};
  const pid_t pid = started.kind == SupervisorReport::kToolStarted ? started.value : -1;
  // A watched program is ended by its monitor; an unwatched one by what
  // would have ended it in the caller's terminal job.
  std::optional<PassedOnSignals> passedOnSignals;
  if (pid > 0 && monitor == nullptr) passedOnSignals.emplace(pid);
  ::pthread_sigmask(SIG_SETMASK, &callersMask, nullptr);
  // From here on only the child holds the write ends, so each read end
  // reports end of file once the child (and, for standard error, everything
  // that inherited it) has let go of it.
  ::close(stdinRead);
  ::close(stderrPipe[1]);
  ::close(launchPipe[1]);
  // Ends the supervisor, and with it whatever is left of the program's
  // process group; a supervisor that has gone counts as a failed run.
  const auto endSupervisor = [&] {
    ::close(lifeline[1]);
    ::close(reportPipe[0]);
    int supervisorStatus = 0;
    pid_t waited;
    do {
      waited = ::waitpid(supervisor, &supervisorStatus, 0);
    } while (waited < 0 && errno == EINTR);
  };
  if (pid < 0) {
    ::close(stderrPipe[0]);
    ::close(launchPipe[0]);
    if (supervisor > 0) endSupervisor();
    return cannotRun(started.value);
  }

  bool cancelled = false;
  // The guard signals the group only until it is finished, which is before
  // the group's leader is reaped: its id cannot have been reused.
  guard.watch([pid](int signal) { signalProcessGroup(pid, signal); });
  if (monitor != nullptr) {
    monitor->taskProcessGroup(pid);
    monitor->taskStarted(result.launchPath, result.launchArguments);
  }
  if (monitor != nullptr || guard.active()) {
    cancelled = drainWatched(stderrPipe[0], pid, monitor, &guard, result.standardError);
  } else {
    result.standardError = readToEnd(stderrPipe[0]);
  }
  ::close(stderrPipe[0]);
  guard.finish();

  SupervisorReport ended{};
  const bool endKnown = readReport(reportPipe[0], ended) && ended.kind == SupervisorReport::kToolEnded;
  endSupervisor();
  if (!endKnown) {
    // A program whose end cannot be learnt counts as failed; without its
    // supervisor nothing else would end what is left of it.
    signalProcessGroup(pid, SIGKILL);
    ::close(launchPipe[0]);
    result.terminationStatus = 1;
    result.standardError += "unfurl: cannot wait for " + result.launchPath + ": the supervisor ended early\n";
    return;
  }
  result.terminationStatus = ended.value;
  if (monitor != nullptr) monitor->taskEnded();
  // A program that had finished when the guard stopped it (it ended well,
  // the reserve untouched) keeps its result: the stop came too late to
  // matter.
  if (guard.stopped() && result.terminationStatus != 0) {
    result.diskSpaceLeft = guard.availableAtStop();
  } else if (cancelled) {
    result.cancelled = true;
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

std::string standardErrorLeftOutLine(std::uint64_t count) {
  char line[128];
  std::snprintf(line, sizeof line, kStandardErrorLeftOutLine, count);
  return line;
}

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
    result.standardError = "unfurl: the command is " + std::to_string(arguments.back().size()) +
                           " bytes, longer than one argument may be (" + std::to_string(kLongestArgument) +
                           "), and " + launchPath + " is not a POSIX shell that could read it from a file\n";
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
  const std::string readCommandFile = ". " + shellQuoted(commandFile.path());
  if (prepared({commandFile.path()})) {
    run(result, &readCommandFile, directoryDescriptor, monitor, standardInput, diskGuard, confinement);
  }
  return result;
}

}  // namespace unfurl
