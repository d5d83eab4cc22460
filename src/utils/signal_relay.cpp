/*
 * The handler and the relay object meet in two process-wide variables: the group to send to and
 * the first signal caught. The constructor sets both before it installs the handler, and the
 * destructor puts the old actions back before it clears them, so the handler finds the group in
 * place for as long as it is installed.
 */
#include "utils/signal_relay.h"

#include <atomic>
#include <cerrno>
#include <pthread.h>

#include "utils/supervisor.h"

namespace unfurl {

namespace {

std::atomic<pid_t> passOnTo{0};
volatile std::sig_atomic_t passedOn = 0;

void passOnSignal(int signal) {
  // Sending a signal may change errno under the code that was interrupted.
  const int saved = errno;
  if (passedOn == 0) passedOn = signal;
  if (const pid_t group = passOnTo.load(); group > 0) signalProcessGroup(group, signal);
  errno = saved;
}

}  // namespace

void ReplacedSignalActions::replace(void (*handler)(int), const sigset_t& mask) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = mask;
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kRelayedSignals.size(); ++i) {
    replaced_[i] = ::sigaction(kRelayedSignals[i], nullptr, &previous_[i]) == 0 &&
                   previous_[i].sa_handler != SIG_IGN && ::sigaction(kRelayedSignals[i], &action, nullptr) == 0;
  }
}

void ReplacedSignalActions::restore() {
  for (std::size_t i = 0; i < kRelayedSignals.size(); ++i) {
    if (replaced_[i]) ::sigaction(kRelayedSignals[i], &previous_[i], nullptr);
    replaced_[i] = false;
  }
}

SignalRelay::SignalRelay(pid_t group) {
  passedOn = 0;
  passOnTo.store(group);
  sigset_t all;
  ::sigfillset(&all);
  actions_.replace(passOnSignal, all);
}

SignalRelay::~SignalRelay() {
  sigset_t all, old;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  actions_.restore();
  passOnTo.store(0);
  const int signal = passedOn;
  passedOn = 0;
  // Every signal is still blocked here, so the raised one stays pending until the old mask returns
  // and then meets the restored action.
  if (signal != 0) ::raise(signal);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace unfurl
