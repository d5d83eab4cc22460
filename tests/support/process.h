// Running real programs from tests: argv straight to execve (no shell),
// standard input from /dev/null or from given bytes, standard output and
// standard error captured apart. Plus temporary directories that clean up
// after themselves.
#pragma once

#include <map>
#include <sys/types.h>
#include <optional>
#include <string>
#include <vector>

namespace unfurl::test {

struct ProcessResult {
  /// The exit status; 128 + N when killed by signal N; -1 when the program
  /// could not be started (the reason is then in `err`).
  int exitStatus = -1;
  std::string out{};
  std::string err{};
  /// Killed for running past the deadline (exitStatus is then 128 + 9).
  bool timedOut = false;

  /// Status and both streams, printable, for failure messages.
  std::string describe() const;
};

struct ProcessOptions {
  /// Bytes written to the program's standard input; without them it reads
  /// /dev/null.
  std::optional<std::string> input{};
  /// Environment variables set (or replaced) on top of this process's own.
  std::map<std::string, std::string> environment{};
  /// Variables removed from the environment.
  std::vector<std::string> unsetEnvironment{};
  /// The working directory; empty for this process's own.
  std::string workingDirectory{};
  /// A hung program is killed (with its whole process group) after this
  /// long, so that a prompt that should never appear fails the test
  /// instead of stalling the suite. Not a performance limit.
  int deadlineSeconds = 300;
};

/// Runs argv[0] (looked up on PATH when it has no "/") in a new session, so
/// that no controlling terminal is there for a tool to prompt on.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

/// Runs a tool that makes a test's sample and returns its standard output;
/// a failure is the sample's, not unfurl's, and is thrown as such with the
/// command and what it said.
std::string runSampleTool(const std::vector<std::string>& argv, const std::string& directory = {},
                          std::optional<std::string> input = std::nullopt);

/// `argv` followed by `more`.
std::vector<std::string> withArguments(std::vector<std::string> argv, const std::vector<std::string>& more);

/// The absolute path of `program` on PATH, or empty.
std::string findOnPath(const std::string& program);

/// `text` with non-printable bytes written as \n, \t or \xNN and
/// backslashes doubled, so names and streams show unambiguously.
std::string printable(const std::string& text);

/// $TMPDIR, or /tmp when it is unset or empty.
std::string temporaryDirectoryBase();

/// A directory held in memory for a test's temporary files: $TMPDIR (or
/// /tmp) when that is a tmpfs, else /dev/shm when it is a tmpfs this
/// process may write, else temporaryDirectoryBase(). For tests that make
/// thousands of directories, which take seconds on a disk's file system
/// and a fraction of one in memory.
std::string memoryTemporaryDirectoryBase();

/// A fresh directory under `base` ($TMPDIR or /tmp by default), removed
/// with everything in it when the object goes away, read-only
/// subdirectories included.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "unfurl-it", const std::string& base = temporaryDirectoryBase());
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  /// path() + "/" + relative.
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

/// Removes `path` and, for a directory, everything below it, first giving
/// the owner write and search permission where that is missing. Does not
/// follow symbolic links. Returns false (and leaves what it could not
/// remove) on failure.
bool removeTree(const std::string& path);

/// The environment that keeps a run of unfurl off the user's own settings:
/// HOME and XDG_CONFIG_HOME inside `scratch` (made when missing).
std::map<std::string, std::string> isolatedEnvironment(const std::string& scratch);

/// The options of a run of the built unfurl binary: its settings isolated in
/// `scratch` (see isolatedEnvironment), and no desktop to reach.
ProcessOptions unfurlRunOptions(const std::string& scratch);

/// Runs the built unfurl binary with `arguments`, its settings isolated in
/// `scratch` (see isolatedEnvironment).
ProcessResult runUnfurl(const std::vector<std::string>& arguments, const std::string& scratch,
                        const std::string& workingDirectory = {});

/// Whether process `pid` has ended: gone, or a zombie waiting for a parent
/// that is not the test to reap it.
bool processGone(pid_t pid);

/// What unfurl made of one opened file.
struct OpenedArchive {
  ProcessResult result;
  std::string directory;  ///< what unfurl printed (--print0), without the final NUL
};

/// `unfurl --terminal --on-quit keep --print0` on one file, its settings and
/// temporary files (<root>/unfurl-temp) inside `root`; `environment` is
/// added to the isolated one. A tool that asks would wait for ever: a
/// minute's deadline fails the test instead.
OpenedArchive openWithUnfurl(const std::string& root, const std::string& file,
                             const std::map<std::string, std::string>& environment = {});

}  // namespace unfurl::test
