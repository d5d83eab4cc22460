// The terminal front end while a tool runs: one progress line on standard
// error when that is a terminal (never when it is not), and a Ctrl+C or a
// kill that cancels the run: the tool's processes end, what they unpacked
// is removed, "Cancelled" is said, and Unfurl ends by that signal.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "foundation/file_manager.h"
#include "support/process.h"

extern char** environ;

namespace unfurl {
namespace {

using test::ProcessOptions;
using test::ProcessResult;
using test::TempDir;

struct SpawnedRun {
  int status = -1;  // as ProcessResult counts it
  std::string out;
  std::string err;
};

// Runs argv with standard output on a pipe and standard error on a pty (or
// on a pipe too); `whileRunning` is called every 20 ms with the child's pid
// until it has ended. A run past its deadline is killed and fails.
SpawnedRun spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
          const std::string& directory, bool stderrIsTerminal, const std::function<void(pid_t)>& whileRunning = {}) {
  int outPipe[2], errPipe[2];
  int master = -1, slave = -1;
  EXPECT_EQ(::pipe2(outPipe, O_CLOEXEC), 0);
  if (stderrIsTerminal) {
    struct winsize size {};
    size.ws_col = 100;
    size.ws_row = 24;
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
  } else {
    EXPECT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
    master = errPipe[0];
    slave = errPipe[1];
  }
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (environment.count(name) == 0 && name != "DISPLAY" && name != "WAYLAND_DISPLAY") env.push_back(entry);
  }
  for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(outPipe[1], 1);
    ::dup2(slave, 2);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(slave);
  SpawnedRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool exited = false;
  int waitStatus = 0;
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen || !exited) {
    pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0}, {errOpen ? master : -1, POLLIN, 0}};
    ::poll(fds, 2, 20);
    char buffer[4096];
    if (outOpen && (fds[0].revents & (POLLIN | POLLHUP))) {
      const ssize_t n = ::read(outPipe[0], buffer, sizeof buffer);
      if (n > 0) run.out.append(buffer, static_cast<std::size_t>(n));
      else outOpen = false;
    }
    if (errOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) run.err.append(buffer, static_cast<std::size_t>(n));
      else errOpen = false;  // a pty's master reads EIO once the slave has gone
    }
    if (!exited) {
      if (::waitpid(pid, &waitStatus, WNOHANG) == pid) {
        exited = true;
      } else if (whileRunning) {
        whileRunning(pid);
      }
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "unfurl did not end";
      ::kill(-pid, SIGKILL);
      if (!exited) ::waitpid(pid, &waitStatus, 0);
      exited = true;
      break;
    }
  }
  ::close(outPipe[0]);
  ::close(master);
  run.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
  return run;
}

class TerminalProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessResult copy = test::runProcess({"cp", "-R", UNFURL_BUNDLE_DIR, bundle()});
    ASSERT_EQ(copy.exitStatus, 0) << copy.describe();
    // ".slowread" reads its archive as standard input, 64 KiB at a time
    // with a pause after each block; ".partial" unpacks something, then
    // waits with a child until it is stopped, reading no archive; it
    // writes its pids where it may write, beside what it unpacked.
    ASSERT_TRUE(writeContentsToFile(
                    bundle() + "/Resources/filesConfig.plist",
                    "(\n"
                    "  { file_extension = .slowread; command = \"exec < %%FILE%%; i=0; while [ $i -lt 48 ]; do "
                    "dd bs=65536 count=1 of=/dev/null 2>/dev/null; sleep 0.05; i=$((i+1)); done; echo x > out\"; },\n"
                    "  { file_extension = .partial; command = \"echo x > partial; mkdir d; echo y > d/z; sleep 60 & "
                    "echo $! > child; echo $$ > shell; wait\"; }\n"
                    ")\n")
                    .ok());
    ASSERT_TRUE(writeContentsToFile(dir_ / "big.slowread", std::string(48 * 65536, 'x')).ok());
    ASSERT_TRUE(writeContentsToFile(dir_ / "a.partial", "").ok());
    ASSERT_TRUE(writeContentsToFile(dir_ / "b.slowread", "x").ok());
    ASSERT_TRUE(createDirectory(temp()).ok());
  }

  std::string bundle() const { return dir_ / "Unfurl.app"; }
  std::string temp() const { return dir_ / "temp"; }

  std::map<std::string, std::string> environment() const {
    std::map<std::string, std::string> env = test::isolatedEnvironment(dir_ / "scratch");
    env["UNFURL_BUNDLE"] = bundle();
    env["LC_ALL"] = "C.UTF-8";
    return env;
  }

  std::vector<std::string> argv(const std::vector<std::string>& files) const {
    std::vector<std::string> args{UNFURL_BINARY, "--terminal", "--on-quit", "keep", "-TempFilesDirectory", temp(), "--"};
    args.insert(args.end(), files.begin(), files.end());
    return args;
  }

  // Every directory unpacked into, in every working directory of unfurl's.
  std::vector<std::string> extractionDirectories() const {
    std::vector<std::string> found;
    for (const std::string& working : contentsOfDirectory(temp()).value_or(std::vector<std::string>{})) {
      for (const std::string& name : contentsOfDirectory(temp() + "/" + working).value_or(std::vector<std::string>{}))
        found.push_back(working + "/" + name);
    }
    return found;
  }

  // Runs `args` and sends `signal` to unfurl once the .partial tool has
  // started (it notes its pids beside what it unpacked) and, when
  // `alsoBegun` is given, a directory whose name holds it is being unpacked
  // into (another run has begun); `sent` says whether it came to that,
  // `child` is the pid of the tool's child.
  SpawnedRun runSignalledOnceStarted(const std::vector<std::string>& args, int signal, bool* sent, pid_t* child,
                                     const std::string& alsoBegun = "") {
    *sent = false;
    *child = 0;
    return spawn(args, environment(), dir_.path(), false, [&](pid_t unfurl) {
      const std::vector<std::string> directories = extractionDirectories();
      if (!alsoBegun.empty() && std::none_of(directories.begin(), directories.end(), [&](const std::string& d) {
            return d.find(alsoBegun) != std::string::npos;
          })) {
        return;
      }
      for (const std::string& directory : directories) {
        const std::string shell = contentsOfFile(temp() + "/" + directory + "/shell").value_or("");
        if (*sent || shell.empty()) continue;
        *child = static_cast<pid_t>(std::stol(contentsOfFile(temp() + "/" + directory + "/child").value_or("0")));
        ::kill(unfurl, signal);
        *sent = true;
      }
    });
  }

  TempDir dir_{"unfurl-progress"};
};

TEST_F(TerminalProgressTest, OnATerminalOneLineShowsThePercentAndIsClearedAtTheEnd) {
  SpawnedRun run = spawn(argv({dir_ / "big.slowread"}), environment(), dir_.path(), true);
  ASSERT_EQ(run.status, 0) << test::printable(run.err);
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
  ASSERT_NE(run.err.find("\rUnpacking big.slowread  "), std::string::npos) << test::printable(run.err);
  bool between = false;
  for (std::size_t at = run.err.find('%'); at != std::string::npos; at = run.err.find('%', at + 1)) {
    std::size_t start = at;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(run.err[start - 1]))) --start;
    if (start == at) continue;
    const int percent = std::stoi(run.err.substr(start, at - start));
    between = between || (percent > 0 && percent < 100);
  }
  EXPECT_TRUE(between) << test::printable(run.err);
  EXPECT_NE(run.err.find(" left"), std::string::npos) << test::printable(run.err);
  EXPECT_NE(run.err.find("B/s"), std::string::npos) << test::printable(run.err);
  // Cleared: after the last line drawn, blanks over it and the cursor back
  // at its start, where what follows is written.
  const std::size_t lastLine = run.err.rfind("\rUnpacking ");
  const std::size_t blanks = run.err.find('\r', lastLine + 1);
  ASSERT_NE(blanks, std::string::npos) << test::printable(run.err);
  const std::size_t end = run.err.find('\r', blanks + 1);
  ASSERT_NE(end, std::string::npos) << "not cleared: " << test::printable(run.err.substr(lastLine));
  const std::string cleared = run.err.substr(blanks + 1, end - blanks - 1);
  EXPECT_GE(cleared.size(), run.err.find('\r', lastLine + 1) - lastLine - 1);
  EXPECT_EQ(cleared.find_first_not_of(' '), std::string::npos) << test::printable(run.err.substr(lastLine));
}

TEST_F(TerminalProgressTest, WhenStandardErrorIsNoTerminalNoLineIsDrawn) {
  SpawnedRun run = spawn(argv({dir_ / "big.slowread"}), environment(), dir_.path(), false);
  ASSERT_EQ(run.status, 0) << test::printable(run.err);
  EXPECT_EQ(run.err.find('\r'), std::string::npos) << test::printable(run.err);
  EXPECT_EQ(run.err.find("Unpacking"), std::string::npos) << test::printable(run.err);
  EXPECT_NE(run.out.find("U_big_"), std::string::npos) << run.out;
}

TEST_F(TerminalProgressTest, ACtrlCOrAKillCancelsTheRunAndRemovesWhatItUnpacked) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    bool sent = false;
    std::map<std::string, pid_t> pids;
    // The second archive is not begun after the first was stopped.
    SpawnedRun run = spawn(argv({dir_ / "a.partial", dir_ / "b.slowread"}), environment(), dir_.path(), false,
                    [&](pid_t unfurl) {
                      for (const std::string& directory : extractionDirectories()) {
                        const std::string shell = contentsOfFile(temp() + "/" + directory + "/shell").value_or("");
                        if (sent || shell.empty()) continue;
                        pids["shell"] = static_cast<pid_t>(std::stol(shell));
                        pids["child"] = static_cast<pid_t>(
                            std::stol(contentsOfFile(temp() + "/" + directory + "/child").value_or("0")));
                        ::kill(unfurl, signal);
                        sent = true;
                      }
                    });
    ASSERT_TRUE(sent);
    // Ended by the signal, once cleaned up, as a shell's loop expects.
    EXPECT_EQ(run.status, 128 + signal) << test::printable(run.err);
    EXPECT_NE(run.err.find("Cancelled: " + (dir_ / "a.partial")), std::string::npos) << test::printable(run.err);
    EXPECT_EQ(run.out, "") << "a directory was shown";
    EXPECT_TRUE(extractionDirectories().empty()) << extractionDirectories().front();
    for (const char* name : {"child", "shell"}) {
      const pid_t p = pids[name];
      ASSERT_GT(p, 0) << name;
      for (int i = 0; i < 250 && !test::processGone(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_TRUE(test::processGone(p)) << name << " " << p << " still runs";
    }
  }
}

// Several at once: a signal to Unfurl alone reaches every run (each removes
// what it unpacked), nothing more is begun, and Unfurl ends by it.
TEST_F(TerminalProgressTest, ACtrlCOrAKillCancelsEveryRunOfSeveralAtOnce) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    bool sent = false;
    std::vector<std::string> args = argv({dir_ / "a.partial", dir_ / "big.slowread", dir_ / "b.slowread"});
    args.insert(args.begin() + 1, {"--jobs", "2"});
    pid_t child = 0;
    // Sent once both runs have begun: a signal before the second began
    // rightly leaves it unbegun, with nothing to cancel.
    SpawnedRun run = runSignalledOnceStarted(args, signal, &sent, &child, "U_big");
    ASSERT_TRUE(sent);
    EXPECT_EQ(run.status, 128 + signal) << test::printable(run.err);
    EXPECT_NE(run.err.find("Cancelled: " + (dir_ / "a.partial")), std::string::npos) << test::printable(run.err);
    EXPECT_NE(run.err.find("Cancelled: " + (dir_ / "big.slowread")), std::string::npos) << test::printable(run.err);
    EXPECT_EQ(run.err.find("b.slowread"), std::string::npos) << test::printable(run.err);
    EXPECT_EQ(run.out, "") << "a directory was shown";
    EXPECT_TRUE(extractionDirectories().empty()) << extractionDirectories().front();
    ASSERT_GT(child, 0);
    for (int i = 0; i < 250 && !test::processGone(child); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(test::processGone(child)) << child << " still runs";
  }
}

// Making an archive: the shipped service's own cleanup removes the
// unfinished archive with its temporary directory.
TEST_F(TerminalProgressTest, AKillWhileMakingAnArchiveLeavesNoArchiveAndNoTemporaryFile) {
  TempDir sources("unfurl-progress-sources");
  ProcessResult random = test::runProcess({"head", "-c", "24000000", "/dev/urandom"});
  ASSERT_EQ(random.exitStatus, 0);
  ASSERT_TRUE(writeContentsToFile(sources / "noise", random.out).ok());
  const std::string archive = sources / "noise.tar.xz";
  std::vector<std::string> args{UNFURL_BINARY, "--terminal", "-TempFilesDirectory", temp(), "--service", "tar.xz",
                                "--save-as", archive, sources / "noise"};
  bool sent = false;
  SpawnedRun run = spawn(args, environment(), sources.path(), false, [&](pid_t unfurl) {
    for (const std::string& name : contentsOfDirectory(sources.path()).value_or(std::vector<std::string>{})) {
      // Once tar writes into it, the service's cleanup is in place.
      if (!sent && name.rfind(".unfurl-", 0) == 0 && fileExistsAtPath(sources / name + "/archive")) {
        ::kill(unfurl, SIGTERM);
        sent = true;
      }
    }
  });
  ASSERT_TRUE(sent) << "the service made no temporary directory: " << test::printable(run.err);
  EXPECT_EQ(run.status, 128 + SIGTERM) << test::printable(run.err);
  EXPECT_NE(run.err.find("Cancelled: " + archive), std::string::npos) << test::printable(run.err);
  EXPECT_EQ(run.out, "");
  std::vector<std::string> left = contentsOfDirectory(sources.path()).value_or(std::vector<std::string>{});
  EXPECT_EQ(left, std::vector<std::string>{"noise"});
}

}  // namespace
}  // namespace unfurl
