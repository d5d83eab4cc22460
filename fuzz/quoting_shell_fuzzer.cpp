// The slow half of the quoting check: the command is built exactly as an
// opening command is (the quoted word put into a template by the ordered
// substitution, glued to text on both sides) and run by /bin/sh, the
// shell every shipped entry uses; what the shell hands to printf must be
// the name, byte for byte. A NUL can never be part of an argument (nor of
// a file name), so NUL bytes are dropped from the input first.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/fuzz_check.h"
#include "utils/string_utils.h"

extern char** environ;

namespace {

using unfurl::fuzz::shown;

// Far below the longest single argument, whatever the input doubles to.
constexpr std::size_t kLongestName = 16384;

struct ShellRun {
  int status = -1;
  std::string out;
};

ShellRun runShell(const std::string& command) {
  ShellRun run;
  int fds[2];
  FUZZ_CHECK(::pipe2(fds, O_CLOEXEC) == 0, std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  FUZZ_CHECK(spawned == 0, std::string("cannot run /bin/sh: ") + std::strerror(spawned));
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fds[0], buffer, sizeof buffer);
    if (count > 0) {
      run.out.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string name;
  for (std::size_t i = 0; i < size && name.size() < kLongestName; ++i) {
    if (data[i] != 0) name.push_back(static_cast<char>(data[i]));
  }
  const std::string word = unfurl::stringWithShellCharactersQuoted(name);
  const std::string command = unfurl::stringByReplacingValuesInArray("printf %s x%%FILE%%-%%FILE%%", {"%%FILE%%"}, {word});
  const ShellRun run = runShell(command);
  FUZZ_CHECK(run.status == 0, "/bin/sh exited " + std::to_string(run.status) + " for " + shown(command));
  const std::string expected = "x" + name + "-" + name;
  FUZZ_CHECK(run.out == expected, "/bin/sh read " + shown(command) + "\nas " + shown(run.out) + "\nnot " +
                                      shown(expected));
  return 0;
}
