// The supervisor of one tool: a small process between Unfurl and the tool
// that makes sure the tool's process group never outlives Unfurl, whatever
// ends Unfurl (a crash, SIGKILL, the out-of-memory killer).
//
// Unfurl forks the supervisor; the supervisor forks the tool, which makes a
// session (and so a process group) of its own and becomes the program. The
// supervisor holds the read end of a lifeline pipe whose only write end is
// Unfurl's, and asks the kernel for a signal when Unfurl's thread ends
// (PR_SET_PDEATHSIG). When the lifeline closes (Unfurl let go of it at the
// end of the run, or died) it ends whatever is left of the tool's group
// with SIGKILL, reaps the tool and the rest of its group (a subreaper, it
// inherits the group's orphans), and exits. The tool is reaped only then,
// so the group's id cannot be handed to anyone else while Unfurl may
// still signal it.
//
// Everything here that runs in the supervisor is async-signal-safe: it is
// a fork of a process that may have had other threads, and it never execs.
#pragma once

#include <sys/types.h>

namespace unfurl {

/// What the supervisor tells Unfurl on its report pipe, in this order: the
/// tool's pid (which is its process group's id), then the tool's status
/// once it has ended (but before it is reaped). kCannotStart (with errno)
/// comes in place of both when the tool could not be forked.
struct SupervisorReport {
  enum Kind : int { kToolStarted = 1, kToolEnded, kCannotStart };
  int kind;
  /// The pid for kToolStarted; the status (exit status, or 128 + the signal
  /// number) for kToolEnded; errno for kCannotStart.
  int value;
};

/// Runs in the child of fork: becomes the supervisor. `startTool(context)`
/// is called in the tool's own process (started by vfork: it shares the
/// supervisor's memory until its exec) and must not return: it makes the
/// session and execs the program with system calls alone, allocating and
/// writing nothing the supervisor reads. `lifeline` is the read end of the lifeline pipe,
/// `report` the write end of the report pipe (both close-on-exec, so the
/// tool never holds them); `parent` is Unfurl's pid. Every signal must be
/// blocked on entry; the supervisor keeps them so (a Ctrl+C meant for
/// Unfurl's terminal job is passed on by Unfurl, not taken here; the
/// supervisor leaves that job, and sends a SIGINT, SIGQUIT, SIGHUP or SIGTERM
/// sent to it on to Unfurl).
[[noreturn]] void superviseTool(int lifeline, int report, pid_t parent, void (*startTool)(void*), void* context,
                                const int* handedOver, int count);

/// Raises this process's soft limit of open descriptors to its hard limit
/// (an instance holding many connections must not run out). Tools are
/// started with the soft limit as it was: a program built for the usual
/// 1024 (select) is not handed more.
void raiseDescriptorLimit();

/// Sends `signal` to the process group `group`; to the process `group`
/// alone while it has not yet made the group (between fork and setsid),
/// where the signal waits, blocked, until the tool's dispositions are the
/// defaults. The one way Unfurl ends a tool: a cancel, a guard, the
/// supervisor.
void signalProcessGroup(pid_t group, int signal);

}  // namespace unfurl
