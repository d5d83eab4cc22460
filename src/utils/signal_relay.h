// The signals that end a terminal job, passed on to a tool that runs
// outside the terminal's job control.
//
// A tool runs in a session of its own, so Ctrl+C, Ctrl+\, a hang-up or a
// kill meant for Unfurl's terminal job never reach it. While an unwatched
// tool runs, a SignalRelay catches SIGINT, SIGQUIT, SIGHUP and SIGTERM in
// Unfurl and sends each on to the tool's process group; once the tool has
// ended (the relay goes), the first of them is raised again in Unfurl for
// its own disposition, so that Unfurl ends by it as the job would have. A
// signal the application ignores is left ignored.
#pragma once

#include <array>
#include <csignal>
#include <sys/types.h>

namespace unfurl {

/// The signals a relay passes on.
inline constexpr std::array<int, 4> kRelayedSignals = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

/// The dispositions of kRelayedSignals while a handler of Unfurl's own
/// stands in for them: a signal the application ignores is left ignored.
class ReplacedSignalActions {
 public:
  /// Replaces the action of each signal that is not ignored by `handler`
  /// (restarting system calls), with `mask` blocked while it runs.
  void replace(void (*handler)(int), const sigset_t& mask);
  /// Puts back the actions replace() replaced; nothing when it has not run.
  void restore();

 private:
  std::array<struct sigaction, kRelayedSignals.size()> previous_{};
  std::array<bool, kRelayedSignals.size()> replaced_{};
};

/// One at a time: the handlers are the process's own.
class SignalRelay {
 public:
  /// Installs the handlers, which send to the process group `group`. To be
  /// made while every signal is blocked, so that none is lost between the
  /// tool's start and this.
  explicit SignalRelay(pid_t group);
  /// Puts the application's dispositions back, then raises the signal that
  /// was passed on, if any.
  ~SignalRelay();
  SignalRelay(const SignalRelay&) = delete;
  SignalRelay& operator=(const SignalRelay&) = delete;

 private:
  ReplacedSignalActions actions_;
};

}  // namespace unfurl
