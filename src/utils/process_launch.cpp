#include "utils/process_launch.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include "utils/supervisor.h"
#include "utils/task_texts.h"

namespace unfurl {

namespace {

// In the child after fork: reports why it could not become the program and
// exits. Async-signal-safe.
[[noreturn]] void reportLaunchFailure(int launchWrite, LaunchStage stage, int error, int status) {
  const LaunchFailure failure{stage, error};
  while (::write(launchWrite, &failure, sizeof failure) < 0 && errno == EINTR) {
  }
  ::_exit(status);
}

// In the child after fork: only async-signal-safe calls from here to the exec.
// Every signal is blocked on entry (see LaunchedProgram), so none reaches a
// handler of the application's in here.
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

// What becomeProgram needs, handed through the supervisor.
struct ChildLaunch {
  const ProgramLaunch* launch;
  int stderrWrite, launchWrite;
};

[[noreturn]] void startInChild(void* context) {
  const auto* child = static_cast<const ChildLaunch*>(context);
  const ProgramLaunch& launch = *child->launch;
  becomeProgram(launch.argv, launch.directory, launch.directoryFd, launch.stdinRead, child->stderrWrite,
                child->launchWrite, *launch.confinement);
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

void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

int aboveStandardStreams(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int error = errno;
  ::close(fd);
  errno = error;
  return moved;
}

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

std::string launchFailureText(const LaunchFailure& failure, const std::string& launchPath,
                              const std::string& directory) {
  const char* reason = std::strerror(failure.error);
  switch (failure.stage) {
    case LaunchStage::kNewSession:
      return taskLine("ToolNoSession", "cannot start %@ in a session of its own: %@", {launchPath, reason});
    case LaunchStage::kChangeDirectory:
      return taskLine("ToolNoDirectory", "cannot change to directory %@: %@", {directory, reason});
    case LaunchStage::kConfine:
      return taskLine("ToolNotConfined", "cannot confine %@: %@", {launchPath, reason});
    case LaunchStage::kRedirect:
    case LaunchStage::kExec:
      break;
  }
  return taskLine("ToolNotRun", "cannot run %@: %@", {launchPath, reason});
}

LaunchedProgram::LaunchedProgram(const ProgramLaunch& launch, std::optional<SignalRelay>* relay) {
  int stdinRead = launch.stdinRead;
  int stderrPipe[2] = {-1, -1};
  int launchPipe[2] = {-1, -1};
  int lifeline[2] = {-1, -1};
  int reportPipe[2] = {-1, -1};
  if (!makePipe(stderrPipe) || !makePipe(launchPipe) || !makePipe(lifeline) || !makePipe(reportPipe)) {
    startError_ = errno;
    for (int* fd : {&stdinRead, &stderrPipe[0], &stderrPipe[1], &launchPipe[0], &launchPipe[1], &lifeline[0],
                    &lifeline[1], &reportPipe[0], &reportPipe[1]})
      closeIfOpen(*fd);
    return;
  }

  // Every signal stays blocked from the fork until the child has reset its
  // dispositions, and until the relay passes signals on. The child is the
  // supervisor (utils/supervisor.h), which starts the program.
  const ChildLaunch child{&launch, stderrPipe[1], launchPipe[1]};
  const pid_t parent = ::getpid();
  sigset_t all, callersMask;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &callersMask);
  supervisor_ = ::fork();
  if (supervisor_ == 0) {
    ::close(lifeline[1]);
    const int handedOver[] = {stdinRead, stderrPipe[1], launchPipe[1]};
    superviseTool(lifeline[0], reportPipe[1], parent, startInChild, const_cast<ChildLaunch*>(&child), handedOver,
                  3);
  }
  const int forkError = errno;
  ::close(lifeline[0]);
  ::close(reportPipe[1]);
  lifelineWrite_ = lifeline[1];
  reportRead_ = reportPipe[0];
  SupervisorReport started{SupervisorReport::kCannotStart, forkError};
  if (supervisor_ > 0 && !readReport(reportRead_, started)) started = {SupervisorReport::kCannotStart, EAGAIN};
  if (started.kind == SupervisorReport::kToolStarted) {
    group_ = started.value;
  } else {
    startError_ = started.value;
  }
  if (group_ > 0 && relay != nullptr) relay->emplace(group_);
  ::pthread_sigmask(SIG_SETMASK, &callersMask, nullptr);
  // From here on only the child holds the write ends, so each read end
  // reports end of file once the child (and, for standard error, everything
  // that inherited it) has let go of it.
  ::close(stdinRead);
  ::close(stderrPipe[1]);
  ::close(launchPipe[1]);
  stderrRead_ = stderrPipe[0];
  launchRead_ = launchPipe[0];
  if (group_ < 0) {
    closeIfOpen(stderrRead_);
    closeIfOpen(launchRead_);
    if (supervisor_ > 0) endSupervisor();
  }
}

LaunchedProgram::~LaunchedProgram() {
  closeIfOpen(stderrRead_);
  closeIfOpen(launchRead_);
  if (supervisor_ > 0) endSupervisor();
  closeIfOpen(lifelineWrite_);
  closeIfOpen(reportRead_);
}

void LaunchedProgram::closeStandardError() { closeIfOpen(stderrRead_); }

// Ends the supervisor, and with it whatever is left of the program's
// process group.
void LaunchedProgram::endSupervisor() {
  closeIfOpen(lifelineWrite_);
  closeIfOpen(reportRead_);
  int supervisorStatus = 0;
  pid_t waited;
  do {
    waited = ::waitpid(supervisor_, &supervisorStatus, 0);
  } while (waited < 0 && errno == EINTR);
  supervisor_ = -1;
}

std::optional<int> LaunchedProgram::waitForEnd() {
  SupervisorReport ended{};
  const bool endKnown =
      reportRead_ >= 0 && readReport(reportRead_, ended) && ended.kind == SupervisorReport::kToolEnded;
  if (supervisor_ > 0) endSupervisor();
  if (!endKnown) {
    // Without its supervisor nothing else would end what is left of it.
    if (group_ > 0) signalProcessGroup(group_, SIGKILL);
    return std::nullopt;
  }
  return ended.value;
}

std::optional<LaunchFailure> LaunchedProgram::launchFailure() {
  if (launchRead_ < 0) return std::nullopt;
  // The child has ended, so a report it made is in the pipe already; the
  // read must not block on whoever else might still hold the write end.
  ::fcntl(launchRead_, F_SETFL, O_NONBLOCK);
  char bytes[sizeof(LaunchFailure) + 1];
  std::size_t got = 0;
  for (;;) {
    const ssize_t count = ::read(launchRead_, bytes + got, sizeof bytes - got);
    if (count > 0) got += static_cast<std::size_t>(count);
    if (count == 0 || got == sizeof bytes || (count < 0 && errno != EINTR)) break;
  }
  closeIfOpen(launchRead_);
  if (got != sizeof(LaunchFailure)) return std::nullopt;
  LaunchFailure failure;
  std::memcpy(&failure, bytes, sizeof failure);
  return failure;
}

}  // namespace unfurl
