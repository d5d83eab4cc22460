/*
 * Runs real programs, mostly short /bin/sh scripts, through performTask and checks the TaskResult:
 * the request echoed back, the exit status and the text written to standard error. Standard output
 * is not captured, so a script reports what it sees of itself on standard error, and the test
 * compares or parses that. Tests that change the environment, signal handlers or the signal mask
 * put them back afterwards. Where the caller must be killed, have its limits changed or own a
 * terminal, a forked child plays the caller, so that the test process is left as it was.
 */
#include "utils/task.h"

#include "support/process.h"
#include "support/scoped_environment.h"
#include "support/test_bundle.h"
#include "utils/supervisor.h"
#include "utils/task_monitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <set>
#include <sstream>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace unfurl {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Strings = std::vector<std::string>;

// The most a single argument may hold on Linux (MAX_ARG_STRLEN less its NUL).
constexpr std::size_t kLongestArgument = 128 * 1024 - 1;

// The script travels as one argument after -c, so a script longer than kLongestArgument takes the
// runner's route through a temporary file.
TaskResult shell(const std::string& script, const std::string& directory = "/") {
  return performTask("/bin/sh", directory, {"-c", script});
}

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
 public:
  // The old value is copied before setenv, which may invalidate the pointer that getenv gave. The
  // name is kept as a pointer only, so it has to outlive the object; the tests pass literals.
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // A variable that was not set before is removed again, since an empty value would not be the
  // same as none.
  ~ScopedEnvironment() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class PerformTask : public ::testing::Test {
 protected:
  // Canonical, so that it compares equal to what the shell's pwd says.
  void SetUp() override { directory_ = fs::canonical(test::makeTempDirectory()).string(); }
  // Takes everything a test left in its directory along, whether the test passed or not.
  void TearDown() override { fs::remove_all(directory_); }

  // A fresh directory for the temporary command file, with a quote and a
  // blank in its name so that the shell must read the file's path quoted.
  std::string commandFileDirectory() {
    // Kept apart from directory_ itself, so that a test can ask for it to be empty even when it
    // has made other files.
    const std::string path = directory_ + "/it's tmp";
    fs::create_directory(path);
    return path;
  }

  std::string directory_;
};

TEST_F(PerformTask, EchoesTheRequest) {
  const Strings arguments = {"-c", "exit 0", "name", "a b"};
  const TaskResult result = performTask("/bin/sh", directory_, arguments);
  EXPECT_EQ(result.launchPath, "/bin/sh");
  EXPECT_EQ(result.currentDirectoryPath, directory_);
  // The arguments come back without the launch path in front, as the caller gave them.
  EXPECT_EQ(result.launchArguments, arguments);
}

TEST_F(PerformTask, GivesAnEmptyTextWhenNothingIsWrittenToStandardError) {
  const TaskResult result = shell("true");
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(result.terminationStatus, 0);
}

TEST_F(PerformTask, LeavesStandardOutputToTheCaller) {
  const TaskResult result = shell("echo 'standard output of a task (expected in the test log)'");
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(result.terminationStatus, 0);
}

TEST_F(PerformTask, GivesTheExitStatus) {
  for (const int status : {0, 1, 2, 42, 255}) {
    EXPECT_EQ(shell("exit " + std::to_string(status)).terminationStatus, status);
  }
}

TEST_F(PerformTask, HandsOverTheArgumentsExactly) {
  // After -c and its script, sh takes the next argument as $0 and the rest as "$@". printf repeats
  // its format for each, so every argument ends in a bar: the empty one shows as "||", and "*" and
  // "$HOME" stay as they are because no shell expands them on the way.
  const TaskResult result =
      performTask("/bin/sh", directory_, {"-c", "printf '%s|' \"$0\" \"$@\" >&2", "zero", "a b", "", "*", "$HOME", "\n"});
  EXPECT_EQ(result.standardError, "zero|a b||*|$HOME|\n|");
}

TEST_F(PerformTask, GivesTheLaunchPathAsTheProgramName) {
  // The kernel separates the arguments in cmdline by NUL, which tr turns into line ends. The first
  // line is therefore the program name the tool was started with.
  const TaskResult result = shell("tr '\\0' '\\n' < /proc/$$/cmdline >&2");
  EXPECT_EQ(result.standardError, "/bin/sh\n-c\ntr '\\0' '\\n' < /proc/$$/cmdline >&2\n");
}

TEST_F(PerformTask, RunsInTheGivenDirectory) {
  EXPECT_EQ(shell("pwd >&2", directory_).standardError, directory_ + "\n");
}

TEST_F(PerformTask, PassesTheEnvironmentOn) {
  const ScopedEnvironment variable("UNFURL_TASK_TEST_VALUE", "a value");
  EXPECT_EQ(shell("printf %s \"$UNFURL_TASK_TEST_VALUE\" >&2").standardError, "a value");
}

TEST_F(PerformTask, KeepsAllOfAStandardErrorLargerThanAPipe) {
  // About 1.3 MB, far more than a pipe holds: the runner has to read while the program writes, or
  // the program would block for good. It still lies within what is kept whole.
  const TaskResult result = shell("seq 1 200000 >&2");
  std::string expected;
  for (int i = 1; i <= 200000; ++i) expected += std::to_string(i) + "\n";
  EXPECT_GT(expected.size(), 1000000u);
  // Compared inside EXPECT_TRUE so that a failure prints a size and not two texts of over a
  // megabyte.
  EXPECT_TRUE(result.standardError == expected) << "got " << result.standardError.size() << " bytes";
  EXPECT_EQ(result.terminationStatus, 0);
}

TEST_F(PerformTask, KeepsTheTextOfAProgramThatEndsAtOnce) {
  const TaskResult result = shell("printf 'gone at once' >&2; exit 3");
  EXPECT_EQ(result.standardError, "gone at once");
  EXPECT_EQ(result.terminationStatus, 3);
}

TEST_F(PerformTask, JoinsTextWrittenInPiecesOverTime) {
  EXPECT_EQ(shell("printf a >&2; sleep 0.1; printf b >&2; sleep 0.1; printf 'c\\n' >&2").standardError, "abc\n");
}

TEST_F(PerformTask, KeepsEveryByteAsItIs) {
  std::string script = "printf '";
  std::string expected;
  for (int byte = 0; byte < 256; ++byte) {
    char octal[8];
    // Each byte becomes an octal escape, for example \012 for 10. That way the quote (\047) does
    // not end the shell's quoting, and the percent sign (\045) is not read by printf as a
    // conversion.
    std::snprintf(octal, sizeof octal, "\\%03o", byte);
    script += octal;
    expected.push_back(static_cast<char>(byte));
  }
  script += "' >&2";
  const TaskResult result = shell(script);
  // Checked first because a NUL that cut the text short would show here at once.
  ASSERT_EQ(result.standardError.size(), 256u);
  EXPECT_EQ(result.standardError, expected);
}

TEST_F(PerformTask, ReportsAMissingProgram) {
  const Strings arguments = {"-x", "y"};
  const TaskResult result = performTask("/no/such/program", directory_, arguments);
  // 127 is the shells' customary status for a program that is not found, 126 for one that is there
  // but cannot be run.
  EXPECT_EQ(result.terminationStatus, 127);
  EXPECT_EQ(result.standardError, "unfurl: cannot run /no/such/program: No such file or directory\n");
  EXPECT_EQ(result.launchPath, "/no/such/program");
  EXPECT_EQ(result.currentDirectoryPath, directory_);
  EXPECT_EQ(result.launchArguments, arguments);
}

TEST_F(PerformTask, ReportsAProgramThatIsNotExecutable) {
  const std::string program = directory_ + "/not-executable";
  {
    std::ofstream file(program);
    file << "#!/bin/sh\nexit 0\n";
  }
  ::chmod(program.c_str(), 0644);
  const TaskResult result = performTask(program, directory_, {});
  // With no execute bit set, exec is refused even for root, so the test holds for every user.
  EXPECT_EQ(result.terminationStatus, 126);
  EXPECT_EQ(result.standardError, "unfurl: cannot run " + program + ": Permission denied\n");
}

TEST_F(PerformTask, ReportsADirectoryAsProgram) {
  const TaskResult result = performTask(directory_, directory_, {});
  EXPECT_EQ(result.terminationStatus, 126);
  EXPECT_EQ(result.standardError, "unfurl: cannot run " + directory_ + ": Permission denied\n");
}

TEST_F(PerformTask, ReportsAMissingDirectory) {
  const std::string missing = directory_ + "/no such directory";
  const TaskResult result = performTask("/bin/sh", missing, {"-c", "exit 0"});
  // The error is the same as for a missing program, "No such file or directory", yet the status is
  // 126 and not 127. The two cases are told apart by the step that failed, not by errno.
  EXPECT_EQ(result.terminationStatus, 126);
  EXPECT_EQ(result.standardError, "unfurl: cannot change to directory " + missing + ": No such file or directory\n");
  EXPECT_EQ(result.launchPath, "/bin/sh");
  EXPECT_EQ(result.currentDirectoryPath, missing);
  EXPECT_EQ(result.launchArguments, (Strings{"-c", "exit 0"}));
}

// The runner's own lines are worded in the user's language, through the
// running program's bundle (here the one the build made).
TEST_F(PerformTask, WordsItsOwnLinesInTheUsersLanguage) {
  // LC_ALL and LC_MESSAGES take precedence over LANG, so they are given as null here to let LANG
  // choose German.
  const test::ScopedEnvironment german{
      {"UNFURL_BUNDLE", UNFURL_BUNDLE_DIR}, {"LC_ALL", nullptr}, {"LC_MESSAGES", nullptr}, {"LANG", "de_DE.UTF-8"}};
  const std::string missing = directory_ + "/no such directory";
  // The runs happen while this array is initialised, with the German environment in force. The
  // third one hands over a standard input one byte longer than allowed, 4097 bytes against 4096,
  // which is refused with a line of its own.
  const struct {
    TaskResult result;
    std::string expected;
  } cases[] = {
      {performTask("/no/such/program", directory_, {}),
       "unfurl: /no/such/program kann nicht ausgeführt werden: " + std::string(std::strerror(ENOENT)) + "\n"},
      {performTask("/bin/sh", missing, {"-c", "exit 0"}),
       "unfurl: in das Verzeichnis " + missing + " kann nicht gewechselt werden: " + std::strerror(ENOENT) + "\n"},
      {performTask("/bin/sh", directory_, {"-c", "exit 0"}, -1, nullptr, std::string(kLongestStandardInput + 1, 'x')),
       "unfurl: die Standardeingabe für /bin/sh ist länger als 4096 Bytes\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result.standardError, c.expected);
  EXPECT_EQ(standardErrorLeftOutLine(12), "\n[unfurl: 12 Bytes der Standardfehlerausgabe sind hier ausgelassen]\n");
}

TEST_F(PerformTask, GivesOneHundredTwentyEightPlusTheSignalOfAKilledProgram) {
  // The shell signals itself, so it is the started program that dies: 128 + 15 gives 143 for TERM,
  // 128 + 9 gives 137 for KILL.
  EXPECT_EQ(shell("kill -TERM $$").terminationStatus, 128 + SIGTERM);
  EXPECT_EQ(shell("kill -KILL $$").terminationStatus, 128 + SIGKILL);
}

TEST_F(PerformTask, StartsTheProgramWithDefaultSignalHandling) {
  // Ignored signals and the blocked mask both survive exec. A runner that did not reset them would
  // hand the tool whatever the application had set, so the test sets some of each first.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction oldPipe {}, oldUsr1 {};
  ::sigaction(SIGPIPE, &ignore, &oldPipe);
  ::sigaction(SIGUSR1, &ignore, &oldUsr1);
  sigset_t blocked, oldMask;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &blocked, &oldMask);

  // exec lets grep take the shell's place, so the lines describe the very process the runner
  // started.
  const TaskResult result = shell("exec grep -E '^Sig(Blk|Ign)' /proc/self/status >&2");

  ::sigprocmask(SIG_SETMASK, &oldMask, nullptr);
  ::sigaction(SIGUSR1, &oldUsr1, nullptr);
  ::sigaction(SIGPIPE, &oldPipe, nullptr);
  // One bit for each signal: all zeros means that nothing is blocked and nothing ignored. The
  // test's own settings are already back, so a failure here leaves them in order.
  EXPECT_EQ(result.standardError, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST_F(PerformTask, StartsTheProgramInASessionAndProcessGroupOfItsOwn) {
  // Fields 5 and 6 of the stat line: the process group and the session.
  const TaskResult result = shell("echo $$ >&2; cut -d ' ' -f 5,6 /proc/$$/stat >&2");
  std::istringstream lines(result.standardError);
  std::string pid, groupAndSession;
  std::getline(lines, pid);
  std::getline(lines, groupAndSession);
  EXPECT_EQ(groupAndSession, pid + " " + pid);
  // Guards against the case where the shell merely stayed in the test's group.
  EXPECT_NE(pid, std::to_string(::getpgrp()));
}

// The descriptors that this process would hand to any child it starts.
std::set<int> inheritableDescriptors() {
  std::set<int> descriptors;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    // Negative flags mean that the descriptor was closed since it was listed. The one the
    // iteration itself uses is marked close-on-exec and so does not count.
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) descriptors.insert(fd);
  }
  return descriptors;
}

TEST_F(PerformTask, HandsTheProgramNoDescriptorOfItsOwn) {
  // Taken before the run: descriptors that the test program was itself started with reach the tool
  // too, and must not be blamed on the runner.
  const std::set<int> inherited = inheritableDescriptors();
  // find keeps the shell's process (exec), so it lists its own descriptors
  // under /proc/<that pid>/fd.
  const TaskResult result =
      shell("echo $$ >&2; exec find /proc/self/fd -mindepth 1 -maxdepth 1 -printf '%f %l\\n' >&2", directory_);
  ASSERT_EQ(result.terminationStatus, 0) << result.standardError;

  std::istringstream lines(result.standardError);
  std::string pid;
  std::getline(lines, pid);
  std::map<int, std::string> targets;
  for (std::string line; std::getline(lines, line);) {
    // A line reads like "2 pipe:[4711]". It is cut at the first blank only, as a link's target may
    // contain blanks.
    const std::size_t blank = line.find(' ');
    targets[std::stoi(line.substr(0, blank))] = line.substr(blank + 1);
  }
  ASSERT_TRUE(targets.count(2));
  const std::string errorPipe = targets[2];
  EXPECT_THAT(errorPipe, StartsWith("pipe:["));
  for (const auto& [fd, target] : targets) {
    SCOPED_TRACE("descriptor " + std::to_string(fd) + " -> " + target);
    // The pipe may be open as 1 and 2 and nowhere else. A further copy of its writing end could
    // keep the runner waiting for an end of file after the tool had closed its own.
    if (target == errorPipe) {
      EXPECT_TRUE(fd == 1 || fd == 2);  // standard output was sent there too
    } else if (fd > 2 && !inherited.count(fd)) {
      // Only what find opened itself: its working directory and the
      // directory that it lists.
      EXPECT_TRUE(target == directory_ || target == "/proc/" + pid + "/fd");
    }
  }
}

TEST_F(PerformTask, LeavesNoDescriptorOpen) {
  const auto countDescriptors = [] {
    // The count includes the descriptor of the iteration itself, in both calls alike, so the
    // comparison is not disturbed.
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  const auto before = countDescriptors();
  // Three ways through the runner: a normal run, a program that cannot be started and a directory
  // that cannot be entered.
  shell("echo text >&2");
  performTask("/no/such/program", directory_, {});
  performTask("/bin/sh", "/no/such/directory", {"-c", "true"});
  EXPECT_EQ(countDescriptors(), before);
}

TEST_F(PerformTask, ReadsUntilEveryHolderOfStandardErrorHasClosedIt) {
  const auto start = std::chrono::steady_clock::now();
  // The shell exits at once while its background part still holds standard error. The run goes on
  // until that is closed, so the late text is not lost.
  const TaskResult result = shell("(sleep 0.3; echo late >&2) & echo early >&2");
  EXPECT_EQ(result.standardError, "early\nlate\n");
  EXPECT_EQ(result.terminationStatus, 0);
  // A lower bound somewhat under the 300 ms of the sleep; there is no upper one, as a busy machine
  // may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
}

// A background child that let go of standard error is part of the run: it
// is ended with the run, not left behind.
TEST_F(PerformTask, EndsWhatIsLeftOfTheProgramsGroupWhenTheRunIsOver) {
  // With both outputs sent to /dev/null the sleep does not hold the pipe, so the run ends at the
  // shell's exit while the sleep is still alive.
  const TaskResult result = shell("sleep 60 >/dev/null 2>&1 & echo $! >&2");
  ASSERT_EQ(result.terminationStatus, 0) << result.standardError;
  const pid_t child = std::stoi(result.standardError);
  // Killed before the run returned; given a moment to be torn down.
  bool gone = false;
  // Up to 50 looks, 20 ms apart: one second in all.
  for (int i = 0; i < 50 && !gone; ++i) {
    gone = test::processGone(child);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << "the background child outlived the run";
}

// The runner dies while the tool runs: the tool's whole group goes with it.
TEST_F(PerformTask, EndsTheProgramsGroupWhenTheCallerIsKilled) {
  const std::string pids = directory_ + "/pids";
  // The child is the caller that gets killed. SIGKILL leaves it no chance to clean up, so the end
  // of the tool's group cannot depend on code of the caller that runs afterwards.
  const pid_t runner = ::fork();
  if (runner == 0) {
    // The ids are written under another name and then renamed, so the reader finds either no file
    // or both of them.
    performTask("/bin/sh", directory_, {"-c", "sleep 60 & echo $$ $! > pids.new; mv pids.new pids; wait"});
    ::_exit(0);
  }
  ASSERT_GT(runner, 0);
  std::vector<pid_t> started;
  // Waits up to ten seconds, 1000 times 10 ms, for the tool to have started.
  for (int i = 0; i < 1000 && started.empty(); ++i) {
    std::ifstream in(pids);
    for (long pid; in >> pid;) started.push_back(static_cast<pid_t>(pid));
    if (started.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(runner, SIGKILL);
  ::waitpid(runner, nullptr, 0);
  // Asserted after the runner was killed and waited for, so that a failure here does not leave it
  // running.
  ASSERT_EQ(started.size(), 2u);
  bool gone = false;
  for (int i = 0; i < 50 && !gone; ++i) {
    gone = test::processGone(started[0]) && test::processGone(started[1]);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << "the tool outlived its caller by a second";
}

// Unfurl may raise its own limit of descriptors; a tool starts with the
// limit as it was.
TEST_F(PerformTask, StartsTheProgramWithTheDescriptorLimitUnfurlStartedWith) {
  // Limits belong to the whole process, so they are changed in a child. Its exit status says how
  // far it came: 3 when there was nothing to raise, 4 when the raise failed, 5 when the tool saw a
  // wrong limit, 0 when all was well.
  const pid_t runner = ::fork();
  if (runner == 0) {
    struct rlimit limit {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max <= 256) ::_exit(3);  // nothing to raise
    // A low, known soft limit to start from. raiseDescriptorLimit() then takes it up to the hard
    // limit, and the tool must still report 256.
    limit.rlim_cur = 256;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    raiseDescriptorLimit();
    struct rlimit raised {};
    ::getrlimit(RLIMIT_NOFILE, &raised);
    if (raised.rlim_cur != raised.rlim_max) ::_exit(4);
    const TaskResult result = performTask("/bin/sh", "/", {"-c", "ulimit -n >&2"});
    ::_exit(result.standardError == "256\n" ? 0 : 5);
  }
  ASSERT_GT(runner, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(runner, &status, 0), runner);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "4: not raised; 5: the tool got the raised limit";
}

TEST_F(PerformTask, WaitsForAProgramThatClosesStandardErrorEarly) {
  const auto start = std::chrono::steady_clock::now();
  // Closing standard error gives the runner its end of file well before the program is done. It
  // must then wait for the exit, or the status 4 would be missed.
  const TaskResult result = shell("echo before >&2; exec 2>&-; sleep 0.2; exit 4");
  EXPECT_EQ(result.standardError, "before\n");
  EXPECT_EQ(result.terminationStatus, 4);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
}

TEST_F(PerformTask, RunsACommandTooLongForOneArgumentFromAPrivateFile) {
  const std::string tmpdir = commandFileDirectory();
  const ScopedEnvironment environment("TMPDIR", tmpdir);
  // The script inspects the file it is read from: stat prints its mode, 600, so nobody but its
  // owner can read it. The length of v, 1000000, shows that the whole command arrived.
  const std::string command = "v='" + std::string(1000000, 'x') +
                              "'\n"
                              "stat -c '%a' \"$TMPDIR\"/unfurl-command-* >&2\n"
                              "printf '%s ok' \"${#v}\" >&2";
  const Strings arguments = {"-c", command};
  const TaskResult result = performTask("/bin/sh", directory_, arguments);
  EXPECT_EQ(result.standardError, "600\n1000000 ok");
  EXPECT_EQ(result.terminationStatus, 0);
  // The result names the arguments the caller gave, not those used to read the file.
  EXPECT_TRUE(result.launchArguments == arguments);
  EXPECT_TRUE(fs::is_empty(tmpdir));
}

TEST_F(PerformTask, UsesTheFileOnlyForACommandLongerThanOneArgumentMayBe) {
  const std::string tmpdir = commandFileDirectory();
  const ScopedEnvironment environment("TMPDIR", tmpdir);
  // The script lists the directory for temporary files, so its own output tells which route was
  // taken: nothing for an argument, a file name for the file.
  const std::string listing = "ls -A \"$TMPDIR\" >&2; : ";
  // The x's pad the script to exactly `size` bytes as an argument of ":", which ignores them.
  const auto commandOfSize = [&](std::size_t size) { return listing + std::string(size - listing.size(), 'x'); };

  // 131071 bytes still pass as an argument; one more, 131072, goes to the file.
  const TaskResult longest = shell(commandOfSize(kLongestArgument));
  EXPECT_EQ(longest.standardError, "");
  EXPECT_EQ(longest.terminationStatus, 0);

  const TaskResult tooLong = shell(commandOfSize(kLongestArgument + 1));
  EXPECT_THAT(tooLong.standardError, StartsWith("unfurl-command-"));
  EXPECT_EQ(tooLong.terminationStatus, 0);
  EXPECT_TRUE(fs::is_empty(tmpdir));
}

TEST_F(PerformTask, HandsTheShellItsOtherArgumentsWithTheLongCommand) {
  const ScopedEnvironment environment("TMPDIR", commandFileDirectory());
  // $- holds the options in force. An e in it shows that -e, given before -c, still reaches the
  // shell when the command comes from a file.
  const std::string command = ": " + std::string(300000, 'x') + "; case $- in *e*) printf 'errexit' >&2;; esac";
  EXPECT_EQ(performTask("/bin/sh", directory_, {"-e", "-c", command}).standardError, "errexit");
}

TEST_F(PerformTask, RemovesTheCommandFileWhenTheRunFails) {
  const std::string tmpdir = commandFileDirectory();
  const ScopedEnvironment environment("TMPDIR", tmpdir);
  const std::string command = ": " + std::string(200000, 'x');
  // Two failures at different steps, entering the directory (126) and starting the program (127).
  // The file has to go in both cases, although no shell ever read it.
  const TaskResult missingDirectory = performTask("/bin/sh", directory_ + "/missing", {"-c", command});
  EXPECT_EQ(missingDirectory.terminationStatus, 126);
  const TaskResult missingProgram = performTask("/no/such/sh", directory_, {"-c", command});
  EXPECT_EQ(missingProgram.terminationStatus, 127);
  EXPECT_TRUE(fs::is_empty(tmpdir));
}

TEST_F(PerformTask, ReportsACommandFileThatCannotBeWritten) {
  // This directory is never made, so the command file cannot be created. The run then ends with
  // 126 and a line naming the directory.
  const std::string missing = directory_ + "/missing";
  const ScopedEnvironment environment("TMPDIR", missing);
  const TaskResult result = shell(": " + std::string(200000, 'x'));
  EXPECT_EQ(result.terminationStatus, 126);
  EXPECT_EQ(result.standardError, "unfurl: cannot write a long command to a temporary file in " + missing +
                                      ": No such file or directory\n");
}

TEST_F(PerformTask, PassesALongArgumentThatIsNotACommandAsItIs) {
  // Another argument follows the long one here, and the runner does not move such a command to a
  // file. It goes to the kernel as it is, which refuses it as too long.
  const TaskResult result = performTask("/bin/sh", directory_, {"-c", std::string(200000, 'x'), "name"});
  EXPECT_EQ(result.terminationStatus, 126);
  EXPECT_EQ(result.standardError, "unfurl: cannot run /bin/sh: Argument list too long\n");
}


// --- asking nobody ---

// A program that never cancels: a watched run that goes to its end.
class NeverCancel : public TaskMonitor {
 public:
  void taskStarted(const std::string&, const std::vector<std::string>&) override {}
  bool shouldCancel(double) override { return false; }
  void taskEnded() override {}
};

// Runs `script` with performTask from a child of this test that has a
// terminal of its own as controlling terminal and standard input, with a
// line typed ahead on it. Gives "terminal\n" (or "no terminal\n" when the
// child could not get one) and the script's standard error; "hung" when it
// had not ended after a minute.
std::string runFromATerminal(const std::string& script, bool watched) {
  // O_NOCTTY keeps the test from taking this terminal as its own, and O_CLOEXEC keeps the master's
  // end out of the tool.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // The texts returned for a failure differ from "terminal", so the caller's first check stops
  // there and shows the reason.
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "no pseudo-terminal";
  const std::string slaveName = ::ptsname(master);
  int report[2];
  // Close-on-exec matters here: a tool that kept the writing end would hold off the end of file
  // that the loop below waits for.
  if (::pipe2(report, O_CLOEXEC) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    // After setsid() the child leads a session without a terminal, and the first one it opens
    // becomes the controlling terminal. That is why O_NOCTTY is left out here.
    const int slave = ::open(slaveName.c_str(), O_RDWR);  // the controlling terminal now
    ::dup2(slave, STDIN_FILENO);
    // /dev/tty can be opened only by a process with a controlling terminal, so this proves that
    // the set-up worked. Without the proof, a tool that finds no terminal would show nothing.
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::string text = tty >= 0 ? "terminal\n" : "no terminal\n";
    const char typed[] = "typed ahead\n";
    // Writing to the master is like typing. The waiting line would be read by a tool that was
    // wrongly given the terminal as its standard input.
    if (::write(master, typed, sizeof typed - 1) < 0) text += "cannot type\n";
    NeverCancel monitor;
    text += ProcessTaskRunner(watched ? &monitor : nullptr).run(TaskRequest{"/bin/sh", "/", {"-c", script}}).standardError;
    if (::write(report[1], text.data(), text.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(report[1]);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  bool hung = false;
  for (;;) {
    // A wait of at most 100 ms at a time, so that the deadline is looked at even when nothing
    // arrives.
    pollfd entry{report[0], POLLIN, 0};
    if (::poll(&entry, 1, 100) > 0) {
      char buffer[4096];
      const ssize_t count = ::read(report[0], buffer, sizeof buffer);
      // End of file: the child has ended and its writing end is closed.
      if (count <= 0) break;
      text.append(buffer, static_cast<std::size_t>(count));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      hung = true;
      ::kill(-child, SIGKILL);
      break;
    }
  }
  ::waitpid(child, nullptr, 0);
  ::close(report[0]);
  ::close(master);
  return hung ? "hung" : text;
}

TEST_F(PerformTask, GivesTheProgramNoStandardInputAndNoTerminal) {
  // Three questions, one line of answer each: is there input, is it a terminal, can the terminal
  // be opened by name. The last must stay last, since a failed redirection of ":" ends a POSIX
  // shell.
  const std::string script =
      "if read line; then echo \"read: $line\"; else echo 'end of file'; fi >&2; tty >&2; : < /dev/tty";
  // Run with and without a monitor, as the promise has to hold for both kinds of run.
  for (const bool watched : {false, true}) {
    SCOPED_TRACE(watched ? "watched" : "unwatched");
    const std::string text = runFromATerminal(script, watched);
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    ASSERT_EQ(line, "terminal") << "the test could not give itself a terminal: " << text;
    std::getline(lines, line);
    EXPECT_EQ(line, "end of file") << text;
    std::getline(lines, line);
    EXPECT_EQ(line, "not a tty") << text;
    std::getline(lines, line);
    // The start of the line is the shell's own and differs between shells, so just the rest is
    // compared.
    EXPECT_THAT(line, HasSubstr("/dev/tty: No such device or address")) << text;
  }
}

TEST_F(PerformTask, PassesATerminationSignalOnToTheProgramAndRaisesItAgainAfterwards) {
  // The handler is a lambda that cannot capture, so it writes to a static; this type is the one
  // the language lets a signal handler set. It is cleared below in case the test is repeated in
  // one process.
  static volatile std::sig_atomic_t received = 0;
  received = 0;
  struct sigaction record {}, old {};
  record.sa_handler = [](int signal) { received = signal; };
  ::sigemptyset(&record.sa_mask);
  ASSERT_EQ(::sigaction(SIGTERM, &record, &old), 0);

  // The program sends the signal to the test itself ($PPID), as a kill of
  // the application would; a ten-second loop stands in for a long tool.
  const TaskResult result = shell(
      "trap 'echo ended by TERM >&2; exit 5' TERM; kill -TERM $PPID; "
      "i=0; while [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done; echo 'never ended' >&2");
  // Read before the old handler is put back, when the run has already returned.
  const int seen = received;
  ::sigaction(SIGTERM, &old, nullptr);
  // When the signal reaches the group while a sleep runs, the shell also
  // reports that child's end ("Terminated") before its trap speaks.
  std::string said = result.standardError;
  if (said.rfind("Terminated\n", 0) == 0) said.erase(0, std::string("Terminated\n").size());
  EXPECT_EQ(said, "ended by TERM\n");
  // The trap's own status: the tool received the signal and ended in its own way instead of being
  // killed.
  EXPECT_EQ(result.terminationStatus, 5);
  EXPECT_EQ(seen, SIGTERM) << "the signal was not raised again for the application";
}

// --- a bounded standard error ---

constexpr std::size_t kKeptBytes = kStandardErrorHeadBytes + kStandardErrorTailBytes;

// `size` bytes that differ from one position to the next (a period of 251).
std::string patternOfSize(std::size_t size) {
  std::string bytes(size, '\0');
  // The second term shifts the pattern by one after every 251 bytes: position 0 gives 0, position
  // 1 gives 7 and position 251 gives 222. Neighbouring stretches thus differ, which helps a cut at
  // a wrong offset to show.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return bytes;
}

// What is kept of `written`: all of it up to the limit, else its head, the
// line counting what was left out and its tail.
std::string keptOf(const std::string& written) {
  // Exactly kKeptBytes are kept whole. One byte more leaves out 1 byte and puts the line in its
  // place, so the kept text is then longer than what was written.
  if (written.size() <= kKeptBytes) return written;
  return written.substr(0, kStandardErrorHeadBytes) + standardErrorLeftOutLine(written.size() - kKeptBytes) +
         written.substr(written.size() - kStandardErrorTailBytes);
}

TEST(StandardErrorLeftOutLine, NamesTheExactCount) {
  EXPECT_EQ(standardErrorLeftOutLine(1), "\n[unfurl: 1 bytes of standard error left out here]\n");
  // A count that does not fit in 32 bits.
  EXPECT_EQ(standardErrorLeftOutLine(123456789012ULL),
            "\n[unfurl: 123456789012 bytes of standard error left out here]\n");
}

TEST_F(PerformTask, KeepsTheHeadAndTheTailOfAHugeStandardErrorAndCountsWhatLiesBetween) {
  // Nearly 55 MB, with a last line that can only come from the end of the output.
  const TaskResult result = shell("seq 1 7000000 >&2; echo last line >&2");
  std::string written;
  written.reserve(60'000'000);
  for (int i = 1; i <= 7000000; ++i) written += std::to_string(i) + "\n";
  written += "last line\n";
  ASSERT_GT(written.size(), 50'000'000u);
  const std::string line = standardErrorLeftOutLine(written.size() - kKeptBytes);
  // Asserted first, because the comparisons below take their offsets from these sizes.
  ASSERT_EQ(result.standardError.size(), kKeptBytes + line.size());
  EXPECT_TRUE(result.standardError.compare(0, kStandardErrorHeadBytes, written, 0, kStandardErrorHeadBytes) == 0);
  EXPECT_EQ(result.standardError.substr(kStandardErrorHeadBytes, line.size()), line);
  EXPECT_TRUE(result.standardError.compare(kStandardErrorHeadBytes + line.size(), std::string::npos, written,
                                           written.size() - kStandardErrorTailBytes) == 0);
  EXPECT_EQ(result.terminationStatus, 0);
}

TEST_F(PerformTask, KeepsEveryByteUpToTheLimitAndCutsJustAboveIt) {
  // One byte below the limit, the limit itself, one above it, and one byte more than 64 KiB above
  // it.
  for (const std::size_t size : {kKeptBytes - 1, kKeptBytes, kKeptBytes + 1, kKeptBytes + 65537}) {
    SCOPED_TRACE("written: " + std::to_string(size));
    const std::string written = patternOfSize(size);
    {
      std::ofstream file(directory_ + "/written", std::ios::binary | std::ios::trunc);
      file << written;
    }
    // The bytes come from a file, so they need no quoting in the script and reach the pipe in
    // large pieces.
    const TaskResult result = shell("cat written >&2", directory_);
    EXPECT_TRUE(result.standardError == keptOf(written))
        << "got " << result.standardError.size() << " bytes, expected " << keptOf(written).size();
  }
}

// The resident-set size of this process in KiB: "VmRSS" now, "VmHWM" the
// peak since the last reset.
long residentKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  // The colon makes the name match as a whole. stol skips the blanks before the number and stops
  // at the unit; -1 stands for a field that is not there.
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

TEST_F(PerformTask, ReadsAHugeStandardErrorInBoundedMemory) {
  {
    // Other tests in this process may have built texts of many megabytes. Their peak would hide
    // the growth measured here, so it is reset first.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";  // resets the peak to the current size
    ASSERT_TRUE(clear.good()) << "cannot reset the peak resident-set size";
  }
  const long before = residentKiB("VmRSS");
  ASSERT_GT(before, 0);
  // Makes sure that the reset took effect: the peak may lie at most 1 MiB above the current size.
  ASSERT_LE(residentKiB("VmHWM"), before + 1024);
  const TaskResult result = shell("head -c 300000000 /dev/zero >&2");
  const long peak = residentKiB("VmHWM");
  EXPECT_EQ(result.standardError.size(), kKeptBytes + standardErrorLeftOutLine(300000000 - kKeptBytes).size());
  // The limit is 32 MiB for 300 MB read, so a runner that gathered everything before cutting it
  // would fail. The peak is that of this process; the tool's memory does not count.
  EXPECT_LT(peak - before, 32 * 1024) << "reading 300 MB of standard error took " << (peak - before) << " KiB";
}

// --- a long command for a program that is no POSIX shell ---

TEST_F(PerformTask, RefusesACommandTooLongForOneArgumentForAProgramThatIsNoPosixShell) {
  const std::string tmpdir = commandFileDirectory();
  const ScopedEnvironment environment("TMPDIR", tmpdir);
  // A stand-in for tcsh that shows whether it ran.
  const std::string program = directory_ + "/tcsh";
  {
    std::ofstream file(program);
    // The program leaves a file beside itself when it runs, here tcsh.ran.
    file << "#!/bin/sh\ntouch \"$0.ran\"\n";
  }
  ::chmod(program.c_str(), 0755);
  const std::string command = ": " + std::string(200000, 'x');
  const TaskResult result = performTask(program, directory_, {"-c", command});
  EXPECT_EQ(result.terminationStatus, 126);
  // 200002 is the 200000 x's and the two bytes of ": " before them.
  EXPECT_EQ(result.standardError, "unfurl: the command is 200002 bytes, longer than one argument may be (131071), and " +
                                      program + " is not a POSIX shell that could read it from a file\n");
  // The refusal comes before anything happens: the program was not started and no command file is
  // left.
  EXPECT_FALSE(fs::exists(program + ".ran"));
  EXPECT_TRUE(fs::is_empty(tmpdir));

  // A short command is that program's to read.
  EXPECT_EQ(performTask(program, directory_, {"-c", ": short"}).terminationStatus, 0);
  // This also shows that the marker works, so its absence above means that the program really did
  // not run.
  EXPECT_TRUE(fs::exists(program + ".ran"));
}

}  // namespace
}  // namespace unfurl
