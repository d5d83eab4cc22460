// The shared end of every request: trace, then run or not. A shell that is
// missing or reads quoting differently is refused before anything reaches
// the task runner; RunTask off runs nothing; the trace comes first.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <unistd.h>

#include "app/command_run.h"
#include "foundation/file_manager.h"
#include "support/test_bundle.h"

namespace unfurl {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Runs each request with the real runner, after noting it.
class NotingRunner : public TaskRunner {
 public:
  // The request is noted before the process starts, so the size of the list, read from the trace
  // callback, tells whether a run had begun by then.
  TaskResult run(const TaskRequest& request) override {
    requests.push_back(request);
    return ProcessTaskRunner().run(request);
  }
  // Copies in the order of the runs; an empty list proves that nothing reached the runner.
  std::vector<TaskRequest> requests;
};

struct RunCase {
  const char* name;
  // nullopt stands for a command without a shell.
  std::optional<std::string> shell;
  const char* runTask;
  // A refused shell still gives a result, with status 1, so the result alone does not show whether
  // the runner was used.
  bool reachesTheRunner;
  int status;
  // An empty text matches every output. The RunTaskOff row never gets as far as this field or the
  // status, as its test returns earlier.
  const char* standardError;  // a part of it
};

class CommandRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(CommandRunTest, RunsOnlyWithAPosixShellAndRunTaskOn) {
  const RunCase& c = GetParam();
  // No file is there to read, so the values the test depends on come from the argument domain set
  // next.
  UserDefaults settings("/nonexistent/settings.plist");
  settings.setArgumentDomain({{"RunTask", c.runTask}, {"Debug", "YES"}});
  NotingRunner runner;
  std::vector<std::string> events;
  // The command is given twice, with its placeholder and with the value filled in. The trace must
  // show the pair %%X%% and "x", while the runner must receive the filled-in text.
  ShellCommand command{c.shell, {"-c"}, "echo %%X%% >&2; exit 3", {"%%X%%"}, {"\"x\""}, "echo \"x\" >&2; exit 3",
                       "/",     -1};

  test::TestBundle bundle;
  std::optional<TaskResult> result = runCommand(command, CommandKind::Opening, settings, Bundle(bundle.bundlePath, {}),
                                                runner, [&](const std::string& trace) {
                                                  // Records how many requests the runner had seen when
                                                  // the trace arrived. "0 run before" therefore proves
                                                  // the order, and the single element expected below
                                                  // proves that the trace comes once, for refused
                                                  // shells and with RunTask off too.
                                                  events.push_back("trace, " + std::to_string(runner.requests.size()) +
                                                                   " run before");
                                                  EXPECT_THAT(trace, HasSubstr("%%X%% = \"x\"\n"));
                                                });
  EXPECT_THAT(events, ElementsAre("trace, 0 run before"));
  // Made a std::string first, because == on two char pointers would compare addresses.
  if (std::string(c.runTask) == "NO") {
    // Not running is no result at all, unlike a refusal, which is a result with status 1.
    EXPECT_FALSE(result);
    EXPECT_THAT(runner.requests, IsEmpty());
    return;
  }
  ASSERT_TRUE(result);
  EXPECT_EQ(result->terminationStatus, c.status);
  EXPECT_THAT(result->standardError, HasSubstr(c.standardError));
  ASSERT_EQ(runner.requests.size(), c.reachesTheRunner ? 1u : 0u);
  if (c.reachesTheRunner) {
    EXPECT_EQ(runner.requests[0].launchPath, *c.shell);
    // The whole command is one argument after "-c", so the quotes in it are left for the shell to
    // read.
    EXPECT_THAT(runner.requests[0].arguments, ElementsAre("-c", "echo \"x\" >&2; exit 3"));
  }
}

// In the first row sh strips the quotes, prints x to standard error and exits with 3, a status
// chosen apart from the 1 of a refusal. The last three rows expect a status of 1 and a reason,
// with the runner untouched.
INSTANTIATE_TEST_SUITE_P(
    Shells, CommandRunTest,
    ::testing::Values(RunCase{"PosixShell", "/bin/sh", "YES", true, 3, "x\n"},
                      RunCase{"RunTaskOff", "/bin/sh", "NO", false, 0, ""},
                      RunCase{"NoShell", std::nullopt, "YES", false, 1, "DefaultShell"},
                      RunCase{"CShell", "/bin/csh", "YES", false, 1, "/bin/csh does not read POSIX shell quoting"},
                      RunCase{"Fish", "/usr/bin/fish", "YES", false, 1, "does not read POSIX shell quoting"}),
    [](const auto& test) { return std::string(test.param.name); });

// A run its monitor cancelled says so at the end of its report, in the
// language of the bundle's tables, whichever runner ran it.
TEST(CommandRunCancelTest, ACancelledRunEndsWithTheCancelLineInTheUsersLanguage) {
  // Starts no process and adds no cancel line of its own, so the line the test finds must come
  // from runCommand.
  struct CancelledRunner : TaskRunner {
    TaskResult run(const TaskRequest&) override {
      TaskResult result;
      result.cancelled = true;
      result.terminationStatus = 143;
      result.standardError = "working\n";
      return result;
    }
  } runner;
  test::TestBundle bundle;
  // The real German table is copied into the test bundle. If it cannot be read, an empty table is
  // written and the German row below fails.
  bundle.writeResource(
      "de.lproj/Localizable.strings",
      contentsOfFile(std::string(UNFURL_SOURCE_DIR) + "/resources/de.lproj/Localizable.strings").value_or(""));
  UserDefaults settings("/nonexistent/settings.plist");
  settings.setArgumentDomain({{"RunTask", "YES"}});
  ShellCommand command{std::string("/bin/sh"), {"-c"}, "true", {}, {}, "true", "/", -1};
  // No language at all gives the English line; "de" takes the line from the table copied above.
  for (auto [languages, line] :
       {std::pair{std::vector<std::string>{}, "Unfurl: the command was cancelled.\n"},
        std::pair{std::vector<std::string>{"de"}, "Unfurl: der Befehl wurde abgebrochen.\n"}}) {
    std::optional<TaskResult> result =
        runCommand(command, CommandKind::Opening, settings, Bundle(bundle.bundlePath, languages), runner,
                   [](const std::string&) {});
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->cancelled);
    EXPECT_EQ(result->standardError, std::string("working\n") + line);
  }
}

// The disk guard's part of the request: the directory named for it, and
// the reserve of MinimumFreeDiskSpace (the shipped one when it is blank).
struct GuardCase {
  const char* name;
  // nullopt leaves the key out of the settings, which is a different case from a value of blanks.
  std::optional<std::string> setting;
  bool namesADirectory;
  // The reserve handed on, on a disk of 100 GiB; nullopt: no guard.
  std::optional<std::uint64_t> reserveOnALargeDisk;
};

class CommandRunGuardTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(CommandRunGuardTest, HandsTheRunnerTheDiskAndItsReserve) {
  const GuardCase& c = GetParam();
  UserDefaults settings("/nonexistent/settings.plist");
  std::map<std::string, std::string> domain{{"RunTask", "YES"}};
  // Added only when the case has a value, so that the absent setting is really absent.
  if (c.setting) domain["MinimumFreeDiskSpace"] = *c.setting;
  settings.setArgumentDomain(domain);
  NotingRunner runner;
  ShellCommand command{std::string("/bin/sh"), {"-c"}, "true", {}, {}, "true", "/", -1};
  // Stays open until runCommand has returned, and the test closes it itself.
  const int root = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root, 0);
  if (c.namesADirectory) command.diskGuardDescriptor = root;
  test::TestBundle bundle;
  const bool ran = runCommand(command, CommandKind::Opening, settings, Bundle(bundle.bundlePath, {}), runner,
                              [](const std::string&) {})
                       .has_value();
  ::close(root);
  ASSERT_TRUE(ran);
  ASSERT_EQ(runner.requests.size(), 1u);
  const DiskGuardRequest& guard = runner.requests.front().diskGuard;
  // Without a directory the "5%" of that row has no effect: the runner gets -1 and a reserve that
  // is off.
  if (!c.reserveOnALargeDisk) {
    EXPECT_EQ(guard.fileSystemDescriptor, -1);
    EXPECT_TRUE(guard.reserve.off());
    return;
  }
  EXPECT_EQ(guard.fileSystemDescriptor, root);
  // The reserve is asked for with a disk size because it may be a percentage. Here the size is 100
  // GiB: an absent or blank setting gives 1 GiB, "200M" gives 200 times 2^20, or 209715200 bytes,
  // and "0" gives 0 with the descriptor still handed on.
  EXPECT_EQ(guard.reserve.bytesFor(std::uint64_t{100} << 30), *c.reserveOnALargeDisk);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, CommandRunGuardTest,
    ::testing::Values(GuardCase{"NoDirectoryNoGuard", std::string("5%"), false, std::nullopt},
                      GuardCase{"AbsentIsTheShippedReserve", std::nullopt, true, std::uint64_t{1} << 30},
                      GuardCase{"BlankIsTheShippedReserve", std::string("  "), true, std::uint64_t{1} << 30},
                      GuardCase{"AsGiven", std::string("200M"), true, std::uint64_t{200} << 20},
                      GuardCase{"ZeroIsOff", std::string("0"), true, std::uint64_t{0}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace unfurl
