#include "terminal/parallel_opening.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "terminal/terminal_progress.h"
#include "utils/task_texts.h"

extern char** environ;

namespace unfurl::terminal {
namespace {

volatile std::sig_atomic_t gSignal = 0;
// The signals this program catches while the runs go on.
sigset_t gCaught;

void noteSignal(int signal) { gSignal = signal; }

struct Run {
  pid_t pid = -1;
  int outFd = -1;
  int errFd = -1;
  std::string out;
  std::string err;
  bool started = false;
  bool done = false;
  int status = 0;
};

void closeQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Starts this program on `file`; false (the reason in run.err) when it
// cannot be.
bool start(Run& run, const std::vector<std::string>& options, const std::string& file) {
  run.started = true;
  int outPipe[2];
  int errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    run.err = taskLine("RequestNotStarted", "cannot start the request: %@", {std::strerror(errno)});
    return false;
  }
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    run.err = taskLine("RequestNotStarted", "cannot start the request: %@", {std::strerror(errno)});
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return false;
  }
  std::vector<std::string> argv{"unfurl"};
  argv.insert(argv.end(), options.begin(), options.end());
  // The last --jobs counts: each run opens its one file itself.
  for (const char* extra : {"--terminal", "--jobs", "1", "--"}) argv.push_back(extra);
  argv.push_back(file);
  std::vector<char*> args;
  for (std::string& argument : argv) args.push_back(argument.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  // The run gets the default actions back of those this program catches.
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  ::posix_spawnattr_setsigdefault(&attributes, &gCaught);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  const int spawned = ::posix_spawn(&run.pid, "/proc/self/exe", &actions, &attributes, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (spawned != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    run.err = taskLine("RequestNotStarted", "cannot start the request: %@", {std::strerror(spawned)});
    return false;
  }
  run.outFd = outPipe[0];
  run.errFd = errPipe[0];
  return true;
}

// Reads what is there; false at the end of the stream.
bool drain(int fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      if (static_cast<std::size_t>(n) < sizeof buffer) return true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

void finish(Run& run) {
  int status = 0;
  while (::waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.done = true;
  // A run ended by a signal failed (a Ctrl+C has reached this program too).
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

std::size_t runsAtOnce(long jobs) {
  if (jobs > 0) return static_cast<std::size_t>(jobs);
  const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  return cores > 0 ? static_cast<std::size_t>(cores) : 1;
}

int openEachInItsOwnRun(const std::vector<std::string>& options, const std::vector<std::string>& files,
                        std::size_t atOnce, std::ostream& out, std::ostream& err) {
  struct sigaction action {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  constexpr int kCaught = 4;
  struct sigaction previous[kCaught];
  const int caught[kCaught] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  // A signal ignored (nohup) stays ignored, here and in the runs.
  sigemptyset(&gCaught);
  for (int k = 0; k < kCaught; ++k) {
    if (::sigaction(caught[k], nullptr, &previous[k]) == 0 && previous[k].sa_handler != SIG_IGN &&
        ::sigaction(caught[k], &action, nullptr) == 0) {
      sigaddset(&gCaught, caught[k]);
    }
  }
  gSignal = 0;
  bool forwarded = false;

  std::vector<Run> runs(files.size());
  std::size_t next = 0;
  std::size_t printed = 0;
  std::size_t running = 0;
  int status = 0;
  for (;;) {
    while (gSignal == 0 && running < std::max<std::size_t>(atOnce, 1) && next < files.size()) {
      Run& run = runs[next];
      if (start(run, options, files[next])) {
        ++running;
        ::fcntl(run.outFd, F_SETFL, O_NONBLOCK);
        ::fcntl(run.errFd, F_SETFL, O_NONBLOCK);
      } else {
        run.done = true;
        run.status = 1;
      }
      ++next;
    }
    // The results so far, in the order given.
    while (printed < next && runs[printed].done) {
      out << runs[printed].out << std::flush;
      err << runs[printed].err << std::flush;
      status = std::max(status, runs[printed].status);
      ++printed;
    }
    if (running == 0) break;
    // A signal is passed on to every run: a Ctrl+C on the terminal has
    // reached them already, and a second one changes nothing for a run
    // that is cancelling.
    if (gSignal != 0 && !forwarded) {
      forwarded = true;
      for (Run& run : runs) {
        if (run.started && !run.done) ::kill(run.pid, gSignal);
      }
    }
    std::vector<pollfd> watched;
    std::vector<std::pair<Run*, bool>> owners;  // the run, and whether it is the error stream
    for (Run& run : runs) {
      if (!run.started || run.done) continue;
      if (run.outFd >= 0) {
        watched.push_back({run.outFd, POLLIN, 0});
        owners.emplace_back(&run, false);
      }
      if (run.errFd >= 0) {
        watched.push_back({run.errFd, POLLIN, 0});
        owners.emplace_back(&run, true);
      }
    }
    if (::poll(watched.data(), watched.size(), 200) < 0 && errno != EINTR) break;
    for (std::size_t k = 0; k < watched.size(); ++k) {
      if (watched[k].revents == 0) continue;
      Run& run = *owners[k].first;
      int& fd = owners[k].second ? run.errFd : run.outFd;
      if (!drain(fd, owners[k].second ? run.err : run.out)) closeQuietly(fd);
      if (run.outFd < 0 && run.errFd < 0) {
        finish(run);
        --running;
      }
    }
  }
  for (int k = 0; k < kCaught; ++k) {
    if (sigismember(&gCaught, caught[k])) ::sigaction(caught[k], &previous[k], nullptr);
  }
  if (gSignal != 0) endBySignal(gSignal, out, err);
  return status;
}

}  // namespace unfurl::terminal
