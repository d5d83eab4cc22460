// Starting a tool: the fork of its supervisor (utils/supervisor.h), the
// tool's own set-up in the child, and the exec.
//
// The tool gets a session of its own (no controlling terminal, and a
// process group that a cancel ends as a whole), its standard input and
// standard error on the descriptors given, the run's directory (by its
// descriptor when there is one), the confinement made ready before the
// fork, and the application's signal dispositions and mask reset. What the
// child cannot do is reported through a close-on-exec pipe, so nothing
// arrives there when the exec succeeds.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

#include "utils/confinement.h"
#include "utils/signal_relay.h"

namespace unfurl {

/// Statuses for a program that could not be started, as a shell gives them:
/// 127 when there is no such program, 126 for every other reason (not
/// executable, the working directory missing, no resources to start it).
inline constexpr int kStatusNotFound = 127;
inline constexpr int kStatusCannotRun = 126;

/// `fd` moved above the standard streams (or -1, errno set), so that the
/// child's dup2 onto descriptors 0 and 2 can never clobber it (descriptors
/// 0 to 2 are handed out when the caller runs with them closed).
int aboveStandardStreams(int fd);

/// A close-on-exec pipe whose ends are both above the standard streams;
/// false (errno set, nothing left open) when it cannot be made.
bool makePipe(int fds[2]);

/// What the child reports when it cannot become the program.
enum class LaunchStage : int { kNewSession, kRedirect, kChangeDirectory, kConfine, kExec };
struct LaunchFailure {
  LaunchStage stage;
  int error;
};

/// The line of standard error that says why `launchPath` did not start in
/// `directory` ("unfurl: cannot run /bin/x: Permission denied\n"), through
/// the strings tables.
std::string launchFailureText(const LaunchFailure& failure, const std::string& launchPath,
                              const std::string& directory);

/// What the tool is started with.
struct ProgramLaunch {
  /// The program and its arguments, null-terminated; argv[0] is run.
  char* const* argv;
  /// Entered by path when `directoryFd` is negative.
  const char* directory;
  int directoryFd;
  /// Becomes the tool's standard input; taken over (closed here).
  int stdinRead;
  const PreparedConfinement* confinement;
};

/// One tool started under its supervisor, from the fork to the end.
class LaunchedProgram {
 public:
  /// Forks the supervisor, which starts the tool, and waits for it to say
  /// that the tool has started (or could not be forked). Every signal is
  /// blocked from before the fork until the child has reset its
  /// dispositions; `relay`, when not null, is made for the tool's group
  /// while they still are, so that a Ctrl+C at any moment reaches the tool.
  LaunchedProgram(const ProgramLaunch& launch, std::optional<SignalRelay>* relay);
  ~LaunchedProgram();
  LaunchedProgram(const LaunchedProgram&) = delete;
  LaunchedProgram& operator=(const LaunchedProgram&) = delete;

  /// The tool's pid, which is its process group's id; negative when it did
  /// not start, then startError() says why (an errno value).
  pid_t group() const { return group_; }
  int startError() const { return startError_; }

  /// The read end of the tool's standard error (only the tool, and what
  /// inherits from it, holds the write end); closeStandardError() lets go.
  int standardError() const { return stderrRead_; }
  void closeStandardError();

  /// Waits for the supervisor's word that the tool has ended, then ends the
  /// supervisor (and whatever is left of the tool's group): the tool's
  /// status (exit status, or 128 + the signal). Nullopt when the
  /// supervisor went without saying, when what is left of the group is
  /// killed, as nothing else would end it.
  std::optional<int> waitForEnd();

  /// After waitForEnd: what the child reported when it could not become the
  /// program (nothing when the exec succeeded).
  std::optional<LaunchFailure> launchFailure();

 private:
  void endSupervisor();

  pid_t supervisor_ = -1;
  pid_t group_ = -1;
  int startError_ = 0;
  int stderrRead_ = -1;
  int launchRead_ = -1;
  int lifelineWrite_ = -1;
  int reportRead_ = -1;
};

}  // namespace unfurl
