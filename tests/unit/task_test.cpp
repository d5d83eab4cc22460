#include "utils/task.h"

#include "support/test_bundle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace unfurl {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Strings = std::vector<std::string>;

// The most a single argument may hold on Linux (MAX_ARG_STRLEN less its NUL).
constexpr std::size_t kLongestArgument = 128 * 1024 - 1;

TaskResult shell(const std::string& script, const std::string& directory = "/") {
  return performTask("/bin/sh", directory, {"-c", script});
}

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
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
  void TearDown() override { fs::remove_all(directory_); }

  // A fresh directory for the temporary command file, with a quote and a
  // blank in its name so that the shell must read the file's path quoted.
  std::string commandFileDirectory() {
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
  const TaskResult result =
      performTask("/bin/sh", directory_, {"-c", "printf '%s|' \"$0\" \"$@\" >&2", "zero", "a b", "", "*", "$HOME", "\n"});
  EXPECT_EQ(result.standardError, "zero|a b||*|$HOME|\n|");
}

TEST_F(PerformTask, GivesTheLaunchPathAsTheProgramName) {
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
  const TaskResult result = shell("seq 1 200000 >&2");
  std::string expected;
  for (int i = 1; i <= 200000; ++i) expected += std::to_string(i) + "\n";
  EXPECT_GT(expected.size(), 1000000u);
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
    std::snprintf(octal, sizeof octal, "\\%03o", byte);
    script += octal;
    expected.push_back(static_cast<char>(byte));
  }
  script += "' >&2";
  const TaskResult result = shell(script);
  ASSERT_EQ(result.standardError.size(), 256u);
  EXPECT_EQ(result.standardError, expected);
}

TEST_F(PerformTask, ReportsAMissingProgram) {
  const Strings arguments = {"-x", "y"};
  const TaskResult result = performTask("/no/such/program", directory_, arguments);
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
  EXPECT_EQ(result.terminationStatus, 126);
  EXPECT_EQ(result.standardError, "unfurl: cannot change to directory " + missing + ": No such file or directory\n");
  EXPECT_EQ(result.launchPath, "/bin/sh");
  EXPECT_EQ(result.currentDirectoryPath, missing);
  EXPECT_EQ(result.launchArguments, (Strings{"-c", "exit 0"}));
}

TEST_F(PerformTask, GivesOneHundredTwentyEightPlusTheSignalOfAKilledProgram) {
  EXPECT_EQ(shell("kill -TERM $$").terminationStatus, 128 + SIGTERM);
  EXPECT_EQ(shell("kill -KILL $$").terminationStatus, 128 + SIGKILL);
}

TEST_F(PerformTask, StartsTheProgramWithDefaultSignalHandling) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction oldPipe {}, oldUsr1 {};
  ::sigaction(SIGPIPE, &ignore, &oldPipe);
  ::sigaction(SIGUSR1, &ignore, &oldUsr1);
  sigset_t blocked, oldMask;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &blocked, &oldMask);

  const TaskResult result = shell("exec grep -E '^Sig(Blk|Ign)' /proc/self/status >&2");

  ::sigprocmask(SIG_SETMASK, &oldMask, nullptr);
  ::sigaction(SIGUSR1, &oldUsr1, nullptr);
  ::sigaction(SIGPIPE, &oldPipe, nullptr);
  EXPECT_EQ(result.standardError, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST_F(PerformTask, KeepsTheProgramInTheCallersProcessGroup) {
  const TaskResult result = shell("cut -d ' ' -f 5 /proc/$$/stat >&2");
  EXPECT_EQ(result.standardError, std::to_string(::getpgrp()) + "\n");
}

// The descriptors that this process would hand to any child it starts.
std::set<int> inheritableDescriptors() {
  std::set<int> descriptors;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) descriptors.insert(fd);
  }
  return descriptors;
}

TEST_F(PerformTask, HandsTheProgramNoDescriptorOfItsOwn) {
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
    const std::size_t blank = line.find(' ');
    targets[std::stoi(line.substr(0, blank))] = line.substr(blank + 1);
  }
  ASSERT_TRUE(targets.count(2));
  const std::string errorPipe = targets[2];
  EXPECT_THAT(errorPipe, StartsWith("pipe:["));
  for (const auto& [fd, target] : targets) {
    SCOPED_TRACE("descriptor " + std::to_string(fd) + " -> " + target);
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
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  const auto before = countDescriptors();
  shell("echo text >&2");
  performTask("/no/such/program", directory_, {});
  performTask("/bin/sh", "/no/such/directory", {"-c", "true"});
  EXPECT_EQ(countDescriptors(), before);
}

TEST_F(PerformTask, ReadsUntilEveryHolderOfStandardErrorHasClosedIt) {
  const auto start = std::chrono::steady_clock::now();
  const TaskResult result = shell("(sleep 0.3; echo late >&2) & echo early >&2");
  EXPECT_EQ(result.standardError, "early\nlate\n");
  EXPECT_EQ(result.terminationStatus, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
}

TEST_F(PerformTask, WaitsForAProgramThatClosesStandardErrorEarly) {
  const auto start = std::chrono::steady_clock::now();
  const TaskResult result = shell("echo before >&2; exec 2>&-; sleep 0.2; exit 4");
  EXPECT_EQ(result.standardError, "before\n");
  EXPECT_EQ(result.terminationStatus, 4);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
}

TEST_F(PerformTask, RunsACommandTooLongForOneArgumentFromAPrivateFile) {
  const std::string tmpdir = commandFileDirectory();
  const ScopedEnvironment environment("TMPDIR", tmpdir);
  const std::string command = "v='" + std::string(1000000, 'x') +
                              "'\n"
                              "stat -c '%a' \"$TMPDIR\"/unfurl-command-* >&2\n"
                              "printf '%s ok' \"${#v}\" >&2";
  const Strings arguments = {"-c", command};
  const TaskResult result = performTask("/bin/sh", directory_, arguments);
  EXPECT_EQ(result.standardError, "600\n1000000 ok");
  EXPECT_EQ(result.terminationStatus, 0);
  EXPECT_TRUE(result.launchArguments == arguments);
  EXPECT_TRUE(fs::is_empty(tmpdir));
}

TEST_F(PerformTask, UsesTheFileOnlyForACommandLongerThanOneArgumentMayBe) {
  const std::string tmpdir = commandFileDirectory();
  const ScopedEnvironment environment("TMPDIR", tmpdir);
  const std::string listing = "ls -A \"$TMPDIR\" >&2; : ";
  const auto commandOfSize = [&](std::size_t size) { return listing + std::string(size - listing.size(), 'x'); };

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
  const std::string command = ": " + std::string(300000, 'x') + "; case $- in *e*) printf 'errexit' >&2;; esac";
  EXPECT_EQ(performTask("/bin/sh", directory_, {"-e", "-c", command}).standardError, "errexit");
}

TEST_F(PerformTask, RemovesTheCommandFileWhenTheRunFails) {
  const std::string tmpdir = commandFileDirectory();
  const ScopedEnvironment environment("TMPDIR", tmpdir);
  const std::string command = ": " + std::string(200000, 'x');
  const TaskResult missingDirectory = performTask("/bin/sh", directory_ + "/missing", {"-c", command});
  EXPECT_EQ(missingDirectory.terminationStatus, 126);
  const TaskResult missingProgram = performTask("/no/such/shell", directory_, {"-c", command});
  EXPECT_EQ(missingProgram.terminationStatus, 127);
  EXPECT_TRUE(fs::is_empty(tmpdir));
}

TEST_F(PerformTask, ReportsACommandFileThatCannotBeWritten) {
  const std::string missing = directory_ + "/missing";
  const ScopedEnvironment environment("TMPDIR", missing);
  const TaskResult result = shell(": " + std::string(200000, 'x'));
  EXPECT_EQ(result.terminationStatus, 126);
  EXPECT_EQ(result.standardError, "unfurl: cannot write a long command to a temporary file in " + missing +
                                      ": No such file or directory\n");
}

TEST_F(PerformTask, PassesALongArgumentThatIsNotACommandAsItIs) {
  const TaskResult result = performTask("/bin/sh", directory_, {"-c", std::string(200000, 'x'), "name"});
  EXPECT_EQ(result.terminationStatus, 126);
  EXPECT_EQ(result.standardError, "unfurl: cannot run /bin/sh: Argument list too long\n");
}

}  // namespace
}  // namespace unfurl
