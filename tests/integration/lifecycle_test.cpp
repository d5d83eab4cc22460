// Unfurl's lifecycle seen from outside: whatever ends Unfurl, the tool it
// started ends with it, and what a dead instance left half-made is cleared
// at the next start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/file_manager.h"
#include "foundation/property_list.h"
#include "support/process.h"

extern char** environ;

namespace unfurl {
namespace {

using test::ProcessResult;
using test::TempDir;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using Clock = std::chrono::steady_clock;

// The pids a tool wrote to `file`, one a line.
std::vector<pid_t> pidsIn(const std::string& file) {
  std::vector<pid_t> pids;
  std::ifstream in(file);
  for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

// Waits up to `limit` for `done`; whether it came true.
template <typename Condition>
bool within(std::chrono::milliseconds limit, Condition done) {
  const Clock::time_point end = Clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A started process that is killed (with its group) and reaped if the test
// has not done so.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
        const std::string& directory) {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      const std::string entry = *variable;
      const std::string name = entry.substr(0, entry.find('='));
      if (environment.count(name) == 0 && name != "DISPLAY" && name != "WAYLAND_DISPLAY") variables.push_back(entry);
    }
    for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
    std::vector<char*> args, env;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    for (std::string& variable : variables) env.push_back(variable.data());
    env.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, STDIN_FILENO);
      if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(126);
      ::execve(args[0], args.data(), env.data());
      ::_exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      wait();
    }
  }
  pid_t pid() const { return pid_; }
  /// Waits for the end; the wait status.
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

// A copy of the bundle whose one archive type (".slow") and one service
// ("slow") run commands of the test's own, with settings kept inside.
class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessResult copy = test::runProcess({"cp", "-R", UNFURL_BUNDLE_DIR, bundle()});
    ASSERT_EQ(copy.exitStatus, 0) << copy.describe();
    ASSERT_TRUE(createDirectory(temp()).ok());
    ASSERT_TRUE(createDirectory(dir_ / "state").ok());
  }

  std::string bundle() const { return dir_ / "Unfurl.app"; }
  std::string temp() const { return dir_ / "temp"; }
  std::string pidFile() const { return dir_ / "pids"; }

  // ".slow" runs `script`, after which the shell and one background child
  // have noted their pids; a file x.slow to open.
  std::string configureOpening(const std::string& script) {
    PlistDictionary entry{{"file_extension", ".slow"},
                          {"command", "echo $$ >> '" + pidFile() + "'; " + script}};
    EXPECT_TRUE(
        writeContentsToFile(bundle() + "/Resources/filesConfig.plist", writePropertyList(PlistArray{entry})).ok());
    const std::string file = dir_ / "x.slow";
    EXPECT_TRUE(writeContentsToFile(file, "archive").ok());
    return file;
  }

  // The service "slow": unfurl-save around a shell that notes its pid,
  // waits long, then writes the archive.
  void configureSaving() {
    const std::string tool = "echo $$ >> '" + pidFile() + "'; sleep 60; echo new > \"$1\"";
    PlistDictionary service{
        {"file_extension", ".slow"},
        {"command", "echo $$ >> '" + pidFile() +
                        "'; exec %%WRAPPED_PROGRAM_UNFURL-SAVE%% %%DESTINATION_FILE_WITH_PATH%% archive -- /bin/sh -c '" +
                        tool + "' sh '{archive}' '{end}' %%SOURCE_FILES_WITHOUT_PATHS%%"},
        {"wrapped_programs", PlistArray{"unfurl-save"}}};
    EXPECT_TRUE(writeContentsToFile(bundle() + "/Resources/servicesConfig.plist",
                                    writePropertyList(PlistDictionary{{"slow", service}}))
                    .ok());
  }

  std::map<std::string, std::string> environment() {
    std::map<std::string, std::string> variables = test::isolatedEnvironment(dir_ / "scratch");
    variables["UNFURL_BUNDLE"] = bundle();
    variables["XDG_STATE_HOME"] = dir_ / "state";
    return variables;
  }

  // The stand-in tools note their pids in a file outside their directory,
  // so they run unconfined: what is tested is Unfurl's end, not theirs.
  std::vector<std::string> terminal(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{UNFURL_BINARY, "--terminal", "--on-quit", "keep", "-TempFilesDirectory", temp(),
                                  "-ConfineTools", "NO"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }

  // Starts `argv`, waits until `count` pids are noted, kills it with
  // SIGKILL and expects every noted process gone within a second.
  void killWhileRunning(const std::vector<std::string>& argv, std::size_t count) {
    Child unfurl(argv, environment(), dir_.path());
    ASSERT_TRUE(within(std::chrono::seconds(20), [&] { return pidsIn(pidFile()).size() >= count; }))
        << "the tool never started";
    ::kill(unfurl.pid(), SIGKILL);
    unfurl.wait();
    const std::vector<pid_t> pids = pidsIn(pidFile());
    EXPECT_TRUE(within(std::chrono::seconds(1), [&] {
      for (const pid_t pid : pids)
        if (!test::processGone(pid)) return false;
      return true;
    })) << "a process of the tool outlived Unfurl";
  }

  // A later, ordinary run (which opens a file at once) with the same
  // settings and state.
  ProcessResult startAgain() {
    const std::string file = configureOpening("echo done > out");
    test::ProcessOptions options;
    options.environment = environment();
    options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY"};
    options.deadlineSeconds = 60;
    return test::runProcess(terminal({file}), options);
  }

  // The entries of `folder` whose names start with `prefix`.
  static std::vector<std::string> entriesStartingWith(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& name : contentsOfDirectory(folder).value_or(std::vector<std::string>{}))
      if (name.rfind(prefix, 0) == 0) found.push_back(folder + "/" + name);
    return found;
  }

  TempDir dir_{"unfurl-lifecycle"};
};

TEST_F(LifecycleTest, AToolAndItsChildrenEndWhenTheTerminalFrontEndIsKilled) {
  const std::string file = configureOpening("sleep 60 & echo $! >> '" + pidFile() + "'; wait");
  killWhileRunning(terminal({file}), 2);
}

TEST_F(LifecycleTest, AToolUnpackingNextToTheArchiveEndsWhenUnfurlIsKilled) {
  const std::string file = configureOpening("sleep 60 & echo $! >> '" + pidFile() + "'; wait");
  killWhileRunning(terminal({"--here", file}), 2);
}

TEST_F(LifecycleTest, ASaveEndsWhenUnfurlIsKilledAndLeavesTheOldArchive) {
  configureSaving();
  ASSERT_TRUE(writeContentsToFile(dir_ / "item", "data").ok());
  const std::string destination = dir_ / "old.slow";
  ASSERT_TRUE(writeContentsToFile(destination, "old").ok());
  // The service's shell, then the tool's.
  killWhileRunning(terminal({"--service", "slow", "--save-as", destination, dir_ / "item"}), 2);
  EXPECT_EQ(contentsOfFile(destination).optional(), "old");
}

// ---------------------------------------------------------------------------
// What a dead instance left.

TEST_F(LifecycleTest, APrivateDirectoryBesideTheArchiveIsRemovedAtTheNextStart) {
  const std::string file = configureOpening("echo partial > part; sleep 60 & echo $! >> '" + pidFile() + "'; wait");
  killWhileRunning(terminal({"--here", file}), 2);
  const std::vector<std::string> left = entriesStartingWith(dir_.path(), ".unfurl-");
  ASSERT_EQ(left.size(), 1u) << "the killed run made no private directory";

  const ProcessResult next = startAgain();
  EXPECT_EQ(next.exitStatus, 0) << next.describe();
  EXPECT_THAT(next.err, HasSubstr("Unfurl: removed what an Unfurl that ended unexpectedly left half-made: " + left[0]));
  EXPECT_FALSE(fileExistsAtPath(left[0]));
  // Told once: the journal went with it.
  EXPECT_THAT(startAgain().err, Not(HasSubstr("half-made")));
}

TEST_F(LifecycleTest, ASavesTemporaryDirectoryIsRemovedAtTheNextStart) {
  configureSaving();
  ASSERT_TRUE(writeContentsToFile(dir_ / "item", "data").ok());
  const std::string destination = dir_ / "old.slow";
  ASSERT_TRUE(writeContentsToFile(destination, "old").ok());
  killWhileRunning(terminal({"--service", "slow", "--save-as", destination, dir_ / "item"}), 2);
  const std::vector<std::string> left = entriesStartingWith(dir_.path(), ".unfurl-");
  ASSERT_EQ(left.size(), 1u);

  const ProcessResult next = startAgain();
  EXPECT_THAT(next.err, HasSubstr("half-made: " + left[0])) << next.describe();
  EXPECT_FALSE(fileExistsAtPath(left[0]));
  EXPECT_EQ(contentsOfFile(destination).optional(), "old");
}

TEST_F(LifecycleTest, ADeadInstancesWorkingDirectoryIsKeptAndNamedOnce) {
  const std::string file = configureOpening("echo partial > part; sleep 60 & echo $! >> '" + pidFile() + "'; wait");
  killWhileRunning(terminal({file}), 2);
  const std::vector<std::string> working = entriesStartingWith(temp(), "unfurl_");
  ASSERT_EQ(working.size(), 1u);

  const ProcessResult next = startAgain();
  EXPECT_THAT(next.err, HasSubstr("Unfurl: an Unfurl that ended unexpectedly left its unpacked files in " + working[0]))
      << next.describe();
  EXPECT_TRUE(fileExistsAtPath(working[0]));
  EXPECT_THAT(startAgain().err, Not(HasSubstr("ended unexpectedly")));
  // Runs that ended as they should leave no journal.
  EXPECT_THAT(entriesStartingWith(dir_ / "state/unfurl", ""), IsEmpty());
}

// A directory put in the noted place after the instance died is not the
// one it made, and stays.
TEST_F(LifecycleTest, APlaceReplacedSinceItWasNotedIsLeftAlone) {
  const std::string file = configureOpening("sleep 60 & echo $! >> '" + pidFile() + "'; wait");
  killWhileRunning(terminal({"--here", file}), 2);
  const std::vector<std::string> left = entriesStartingWith(dir_.path(), ".unfurl-");
  ASSERT_EQ(left.size(), 1u);
  ASSERT_TRUE(test::removeTree(left[0]));
  // Made later (a file system may well give it the same inode number).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(::mkdir(left[0].c_str(), 0700), 0);
  ASSERT_TRUE(writeContentsToFile(left[0] + "/someone-elses", "x").ok());

  const ProcessResult next = startAgain();
  EXPECT_THAT(next.err, Not(HasSubstr("half-made"))) << next.describe();
  EXPECT_EQ(contentsOfFile(left[0] + "/someone-elses").optional(), "x");
}

// A journal is the user's business alone.
TEST_F(LifecycleTest, TheJournalIsOwnerOnly) {
  const std::string file = configureOpening("sleep 60 & echo $! >> '" + pidFile() + "'; wait");
  killWhileRunning(terminal({"--here", file}), 2);
  const std::vector<std::string> journals = entriesStartingWith(dir_ / "state/unfurl", "");
  ASSERT_EQ(journals.size(), 1u);
  struct stat status {};
  ASSERT_EQ(::stat(journals[0].c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_ / "state/unfurl").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
}

// ---------------------------------------------------------------------------
// Durable replacement: the new file on disk before it takes the old one's
// name, and the rename on disk after. Seen in the system calls themselves.

// The fsync and rename calls of `argv` and its children, in order, with
// the paths of the descriptors (strace -y).
std::vector<std::string> syncsAndRenames(const std::vector<std::string>& argv,
                                         const std::map<std::string, std::string>& environment,
                                         const std::string& directory) {
  std::vector<std::string> traced{"strace", "-f", "-qq", "-y", "-e", "trace=fsync,fdatasync,rename,renameat,renameat2",
                                  "-o", directory + "/trace"};
  traced.insert(traced.end(), argv.begin(), argv.end());
  test::ProcessOptions options;
  options.environment = environment;
  // LeakSanitizer cannot work under ptrace: a sanitizer build checks its
  // leaks in the runs that are not traced.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  options.environment["ASAN_OPTIONS"] = std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0";
  options.workingDirectory = directory;
  options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY"};
  const ProcessResult run = test::runProcess(traced, options);
  EXPECT_EQ(run.exitStatus, 0) << run.describe();
  std::vector<std::string> calls;
  std::istringstream lines(contentsOfFile(directory + "/trace").value_or(""));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t call = line.find_first_not_of(' ', line.find(' '));  // after the pid
    if (call != std::string::npos) calls.push_back(line.substr(call));
  }
  return calls;
}

// The index of the first call that starts with `start` and holds `part`.
std::ptrdiff_t indexOf(const std::vector<std::string>& calls, const std::string& start, const std::string& part) {
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (calls[i].rfind(start, 0) == 0 && calls[i].find(part) != std::string::npos) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

std::string describeCalls(const std::vector<std::string>& calls) {
  std::string text;
  for (const std::string& call : calls) text += call + "\n";
  return text;
}

TEST_F(LifecycleTest, ASaveSyncsTheNewArchiveBeforeTheRenameAndTheFolderAfterIt) {
  ASSERT_TRUE(writeContentsToFile(dir_ / "item", "data").ok());
  ASSERT_TRUE(writeContentsToFile(dir_ / "old.tar", "old").ok());
  const std::vector<std::string> calls = syncsAndRenames(
      {bundle() + "/Resources/unfurl-save", dir_ / "old.tar", "archive", "--", "tar", "-c", "-f", "{archive}", "{end}",
       "item"},
      environment(), dir_.path());
  const auto syncedFile = indexOf(calls, "fsync(", "/archive>");
  const auto renamed = indexOf(calls, "rename", "old.tar");
  const auto syncedFolder = indexOf(calls, "fsync(", "<" + dir_.path() + ">");
  EXPECT_GE(syncedFile, 0) << describeCalls(calls);
  EXPECT_LT(syncedFile, renamed) << describeCalls(calls);
  EXPECT_GT(syncedFolder, renamed) << describeCalls(calls);
}

TEST_F(LifecycleTest, TheSettingsFileIsSyncedBeforeTheRenameAndItsFolderAfterIt) {
  const std::string file = configureOpening("echo done > out");
  const std::vector<std::string> calls = syncsAndRenames(terminal({file}), environment(), dir_.path());
  const auto syncedFile = indexOf(calls, "fsync(", "settings.plist.tmp-");
  const auto renamed = indexOf(calls, "rename", "settings.plist\"");
  const auto syncedFolder = indexOf(calls, "fsync(", "/unfurl>");
  EXPECT_GE(syncedFile, 0) << describeCalls(calls);
  EXPECT_LT(syncedFile, renamed) << describeCalls(calls);
  EXPECT_GT(syncedFolder, renamed) << describeCalls(calls);
}

}  // namespace
}  // namespace unfurl
