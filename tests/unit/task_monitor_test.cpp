// A watched run: the monitor hears of the tool, is asked while it runs, and
// a cancel ends the tool's whole process group.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "foundation/file_manager.h"
#include "support/process.h"
#include "support/test_bundle.h"
#include "utils/task.h"
#include "utils/task_monitor.h"

namespace unfurl {
namespace {

using test::processGone;

// Notes what the runner tells it and asks for a cancel once the run has lasted `seconds`. Tests
// read the fields after run() has returned.
class CancelAfter : public TaskMonitor {
 public:
  explicit CancelAfter(double seconds) : seconds_(seconds) {}
  void taskStarted(const std::string& launchPath, const std::vector<std::string>&) override {
    started = launchPath;
  }
  bool shouldCancel(double elapsed) override {
    ++asked;
    // A limit of 0 cancels at the first question, while 1000 is never reached by the short scripts
    // here.
    return elapsed >= seconds_;
  }
  void taskEnded() override { ended = true; }

  std::string started;
  int asked = 0;
  bool ended = false;

 private:
  double seconds_;
};

// The runner a front end that watches its tools has.
TaskResult watchedRun(TaskMonitor& monitor, const std::string& directory, std::vector<std::string> arguments) {
  // The runner holds just a pointer to the monitor, which therefore has to outlive the run.
  return ProcessTaskRunner(&monitor).run(TaskRequest{"/bin/sh", directory, std::move(arguments)});
}


TEST(TaskMonitorTest, CancelEndsTheToolAndEverythingItStarted) {
  std::string dir = test::makeTempDirectory();
  // Long enough for the script to write both process ids before the cancel comes, and far below
  // its sleep of 30 seconds.
  CancelAfter monitor(0.3);
  TaskResult result =
      watchedRun(monitor, dir, {"-c", "sleep 30 & echo $! > child; echo $$ > shell; echo working >&2; wait"});
  EXPECT_NE(result.terminationStatus, 0);
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.standardError, "working\n") << "the request's own runCommand says it was cancelled";
  EXPECT_EQ(monitor.started, "/bin/sh");
  EXPECT_TRUE(monitor.ended);
  for (const char* name : {"child", "shell"}) {
    std::optional<std::string> pid = contentsOfFile(dir + "/" + name).optional();
    ASSERT_TRUE(pid) << name;
    pid_t p = static_cast<pid_t>(std::stol(*pid));
    // A killed process may take a moment to disappear, so this looks up to 100 times, 20 ms apart:
    // two seconds at most.
    for (int i = 0; i < 100 && !processGone(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(processGone(p)) << name << " " << p << " still runs";
  }
  removeItem(dir).ok();
}

TEST(TaskMonitorTest, OnlyTheRunnerGivenTheMonitorIsWatched) {
  CancelAfter monitor(0);  // would cancel at its first question
  ProcessTaskRunner watched(&monitor), unwatched;
  EXPECT_EQ(watched.monitor(), &monitor);
  EXPECT_EQ(unwatched.monitor(), nullptr);
  // The sleep keeps the tool alive long enough for a monitor to be asked, if one were wrongly
  // attached.
  TaskResult result = unwatched.run(TaskRequest{"/bin/sh", "/", {"-c", "sleep 0.2; echo done >&2"}});
  EXPECT_EQ(result.terminationStatus, 0);
  EXPECT_EQ(result.standardError, "done\n");
  EXPECT_EQ(monitor.asked, 0);
  EXPECT_EQ(monitor.started, "");
  EXPECT_FALSE(monitor.ended);
}

TEST(TaskMonitorTest, AToolThatIgnoresTermIsKilledAfterTheGracePeriod) {
  CancelAfter monitor(0.1);
  // An ignored signal stays ignored across exec, so the sleep does not react to TERM either and
  // just a KILL can end the group early.
  TaskResult result = watchedRun(monitor, "/", {"-c", "trap '' TERM; sleep 30"});
  EXPECT_NE(result.terminationStatus, 0);
  EXPECT_TRUE(result.cancelled);
}

TEST(TaskMonitorTest, AnUncancelledRunIsUnchangedAndTheMonitorIsAsked) {
  CancelAfter monitor(1000);
  // The pause between the lines gives the runner time to put its question, and both lines must
  // still arrive in order.
  TaskResult result = watchedRun(monitor, "/", {"-c", "echo a >&2; sleep 0.2; echo b >&2; exit 4"});
  EXPECT_EQ(result.terminationStatus, 4);
  EXPECT_EQ(result.standardError, "a\nb\n");
  EXPECT_GT(monitor.asked, 0);
  EXPECT_TRUE(monitor.ended);
}

TEST(TaskMonitorTest, AWatchedRunKeepsTheHeadAndTheTailOfAHugeStandardError) {
  CancelAfter monitor(1000);
  // 4 MiB of one letter, then a line of its own: the tail ends with it.
  TaskResult result = watchedRun(monitor, "/", {"-c", "head -c 4194304 /dev/zero | tr '\\0' a >&2; echo end >&2"});
  // The 4 is the length of "end\n". The tail therefore holds that line and 4 fewer letters than
  // its full size.
  const std::size_t written = 4194304 + 4;
  const std::string line = standardErrorLeftOutLine(written - kStandardErrorHeadBytes - kStandardErrorTailBytes);
  EXPECT_EQ(result.terminationStatus, 0);
  EXPECT_EQ(result.standardError, std::string(kStandardErrorHeadBytes, 'a') + line +
                                      std::string(kStandardErrorTailBytes - 4, 'a') + "end\n");
}

TEST(TaskMonitorTest, AWatchedToolHasNoTerminalAndASessionOfItsOwn) {
  CancelAfter monitor(1000);
  TaskResult result = watchedRun(monitor, "/", {"-c", "echo $$ >&2; cut -d ' ' -f 5,6 /proc/$$/stat >&2; tty >&2"});
  std::istringstream lines(result.standardError);
  std::string pid, groupAndSession, tty;
  std::getline(lines, pid);
  std::getline(lines, groupAndSession);
  std::getline(lines, tty);
  // Process group and session both equal the shell's own id, so it leads both. Cutting at blanks
  // works because the name field, "(sh)", has none.
  EXPECT_EQ(groupAndSession, pid + " " + pid);
  EXPECT_EQ(tty, "not a tty");
}

}  // namespace
}  // namespace unfurl
