/*
 * Carries signals from the handler to the event loop through a pipe. The first object installs the
 * handlers and saves the old ones; a later one only points the shared write end at its own pipe.
 * Destruction puts back what the constructor replaced.
 */
#include "desktop/termination_signals.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace unfurl::desktop {
namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};
// Where the handler writes: the write end of the newest object's pipe.
std::atomic<int> writeEnd{-1};
std::array<struct sigaction, kSignals.size()> previous{};

void onSignal(int number) {
  // The write may change errno, which the interrupted code may still need.
  int saved = errno;
  int fd = writeEnd.load();
  if (fd >= 0) {
    unsigned char byte = static_cast<unsigned char>(number);
    ssize_t written = ::write(fd, &byte, 1);
    (void)written;  // a full pipe already holds a pending quit
  }
  errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
  // Set before the handlers go in, so the first signal finds a pipe; -1 comes back when no other
  // object is live.
  previousWriteEnd_ = writeEnd.exchange(pipe_[1]);
  if (previousWriteEnd_ < 0) {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &action, &previous[i]);
  }
}

TerminationSignals::~TerminationSignals() {
  // Without a pipe nothing was installed, so nothing is undone.
  if (notifier_ == nullptr) return;
  // Objects go in the reverse order of their making.
  writeEnd.store(previousWriteEnd_);
  if (previousWriteEnd_ < 0) {
    for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &previous[i], nullptr);
  }
  // The notifier must go before the descriptor it watches is closed.
  notifier_.reset();
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

// Empties the pipe, emitting once per byte; the non-blocking read end stops the loop instead of
// stalling the thread.
void TerminationSignals::readPipe() {
  unsigned char byte = 0;
  while (::read(pipe_[0], &byte, 1) == 1) Q_EMIT received(byte);
}

}  // namespace unfurl::desktop
