#include "utils/supervisor.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace unfurl {

namespace {

// The signal the kernel sends the supervisor when Unfurl's thread ends.
// Sent by no one else in Unfurl's world; still, only a parent that has
// really gone counts.
constexpr int kParentDeathSignal = SIGUSR1;

// Signals that end a job: one sent to the supervisor (it is listed as
// another "unfurl" process) is sent on to Unfurl, as if it had been meant
// for Unfurl, which passes it on to the tool as it does its own.
constexpr int kForwardedSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

// The soft limit of descriptors as the process started, once raised.
bool limitRaised = false;
struct rlimit startingLimit {};

void sendReport(int report, SupervisorReport::Kind kind, int value) {
  const SupervisorReport message{kind, value};
  while (::write(report, &message, sizeof message) < 0 && errno == EINTR) {
  }
}

int statusOf(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;
}

}  // namespace

void raiseDescriptorLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  const struct rlimit before = limit;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  startingLimit = before;
  limitRaised = true;
}

void signalProcessGroup(pid_t group, int signal) {
  if (group <= 0) return;
  if (::kill(-group, signal) != 0 && errno == ESRCH) ::kill(group, signal);
}

void superviseTool(int lifeline, int report, pid_t parent, void (*startTool)(void*), void* context,
                   const int* handedOver, int count) {
  ::prctl(PR_SET_PDEATHSIG, kParentDeathSignal);
  sigset_t watched;
  ::sigemptyset(&watched);
  ::sigaddset(&watched, kParentDeathSignal);
  ::sigaddset(&watched, SIGCHLD);
  for (const int signal : kForwardedSignals) ::sigaddset(&watched, signal);
  // Out of the terminal's foreground job: a Ctrl+C reaches Unfurl once, and
  // Unfurl passes it on.
  ::setpgid(0, 0);
  const int signals = ::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);

  // The tool's processes whose parent ends before them become the
  // supervisor's children, so that it can wait for the last of them.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  if (limitRaised) ::setrlimit(RLIMIT_NOFILE, &startingLimit);  // inherited by the tool
  // The tool shares the supervisor's memory until its exec, as vfork
  // starts it, and the supervisor waits until then: no copy is made of the
  // page tables, which are all of Unfurl's, nor of the pages the child
  // would write, and its exec has no copy to tear down. This is sound as
  // startTool makes only system calls up to the exec (or _exit) and never
  // returns, with every signal blocked until it has reset their actions in
  // its own table (vfork shares the memory, not the signal actions).
  const pid_t tool = ::vfork();
  if (tool == 0) startTool(context);
  if (tool < 0) {
    sendReport(report, SupervisorReport::kCannotStart, errno);
    ::_exit(1);
  }
  for (int i = 0; i < count; ++i)
    if (handedOver[i] >= 0) ::close(handedOver[i]);
  sendReport(report, SupervisorReport::kToolStarted, tool);

  bool toolEnded = false;
  for (;;) {
    if (!toolEnded) {
      // Seen, not reaped: the zombie keeps the group's id taken.
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(tool), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == tool) {
        toolEnded = true;
        sendReport(report, SupervisorReport::kToolEnded, statusOf(info));
      }
    }
    // The parent may have gone before the death signal was asked for.
    if (::getppid() != parent) break;
    pollfd entries[2] = {{lifeline, POLLIN, 0}, {signals, POLLIN, 0}};
    const int ready = ::poll(entries, signals >= 0 ? 2 : 1, signals >= 0 ? -1 : 100);
    if (ready < 0 && errno != EINTR) break;
    if (entries[0].revents != 0) break;  // end of file: Unfurl let go, or died
    if (signals >= 0 && entries[1].revents != 0) {
      signalfd_siginfo info;
      while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        for (const int signal : kForwardedSignals)
          if (static_cast<int>(info.ssi_signo) == signal) ::kill(parent, signal);
      }
    }
  }
  signalProcessGroup(tool, SIGKILL);
  int status = 0;
  while (::waitpid(tool, &status, 0) < 0 && errno == EINTR) {
  }
  // Then the rest of the group, killed too: a process of it that was still
  // ending (tar, after the shell above it) may hold files the run wrote,
  // and their room comes back only when it has gone. Its children, when it
  // had any, are the supervisor's by then.
  while (::waitpid(-tool, &status, 0) > 0 || errno == EINTR) {
  }
  ::_exit(0);
}

}  // namespace unfurl
