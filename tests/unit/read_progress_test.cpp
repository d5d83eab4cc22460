// Progress measured from outside the tool: the read offsets in /proc of the
// processes of its group, against the file's size; speed and time left from
// successive samples.
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "support/process.h"
#include "utils/read_progress.h"
#include "utils/task.h"
#include "utils/task_monitor.h"

namespace unfurl {
namespace {

TEST(ReadProgressTest, PositionIsReadFromTheFdinfoText) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> position;
  };
  const Case cases[] = {
      {"pos:\t123\nflags:\t0100000\nmnt_id:\t29\n", 123},
      {"flags:\t02\npos:\t8589934592\n", std::uint64_t{8589934592}},
      {"pos:    7", 7},
      {"flags:\t02\n", std::nullopt},
      {"pos:\t\n", std::nullopt},
      {"", std::nullopt},
      {"xpos:\t5\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(positionInFdinfo(c.text), c.position) << c.text;
}

TEST(ReadProgressTest, GroupAndSessionAreTheFieldsAfterTheCommandName) {
  struct Case {
    const char* text;
    std::optional<std::pair<pid_t, pid_t>> ids;
  };
  const Case cases[] = {
      {"4242 (sh) S 1 4242 4240 0 -1 4194560 ...", std::pair<pid_t, pid_t>{4242, 4240}},
      // A name may hold spaces and parentheses of its own.
      {"17 (a) S 1 2 3 (x) R 5 600 700 0 0", std::pair<pid_t, pid_t>{600, 700}},
      {"17 (tar) S 1", std::nullopt},
      {"17 tar S 1 2 3", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<ProcessGroupIds> ids = groupIdsInStat(c.text);
    ASSERT_EQ(ids.has_value(), c.ids.has_value()) << c.text;
    if (ids) {
      EXPECT_EQ(std::make_pair(ids->group, ids->session), *c.ids) << c.text;
    }
  }
}

TEST(ReadProgressTest, TheMeterGivesFractionSpeedAndTimeLeft) {
  ProgressMeter meter(1000, 3.0);
  EXPECT_FALSE(meter.estimate().known()) << "nothing sampled yet";
  meter.add(0, std::nullopt);
  EXPECT_FALSE(meter.estimate().known()) << "no process had the file open";
  meter.add(1, 100);
  ProgressEstimate first = meter.estimate();
  ASSERT_TRUE(first.fraction);
  EXPECT_DOUBLE_EQ(*first.fraction, 0.1);
  EXPECT_FALSE(first.bytesPerSecond) << "one sample says nothing of speed";
  meter.add(2, 200);
  meter.add(3, 300);
  ProgressEstimate later = meter.estimate();
  EXPECT_DOUBLE_EQ(*later.fraction, 0.3);
  ASSERT_TRUE(later.bytesPerSecond && later.secondsLeft);
  EXPECT_DOUBLE_EQ(*later.bytesPerSecond, 100);
  EXPECT_DOUBLE_EQ(*later.secondsLeft, 7);
  // Faster now: the window of three seconds forgets the slow start.
  for (int second = 4; second <= 8; ++second) meter.add(second, 300 + 150 * (second - 3));
  EXPECT_DOUBLE_EQ(*meter.estimate().bytesPerSecond, 150);
  // Gone back (a tool that read an index at the end first): measured anew.
  meter.add(9, 40);
  ProgressEstimate back = meter.estimate();
  EXPECT_DOUBLE_EQ(*back.fraction, 0.04);
  EXPECT_FALSE(back.bytesPerSecond);
  // Past the size it had (the file grew): never more than the whole.
  meter.add(10, 5000);
  EXPECT_DOUBLE_EQ(*meter.estimate().fraction, 1.0);
  EXPECT_FALSE(meter.estimate().secondsLeft) << "all is read, but the tool may not be done";
}

TEST(ReadProgressTest, AnEmptyFileOrAStalledToolHasNoEstimateOfItsOwn) {
  ProgressMeter empty(0);
  empty.add(0, 0);
  EXPECT_FALSE(empty.estimate().known());
  ProgressMeter stalled(1000);
  stalled.add(0, 500);
  stalled.add(1, 500);
  EXPECT_DOUBLE_EQ(*stalled.estimate().fraction, 0.5);
  EXPECT_DOUBLE_EQ(*stalled.estimate().bytesPerSecond, 0);
  EXPECT_FALSE(stalled.estimate().secondsLeft) << "no time left can be said at no speed";
}

TEST(ReadProgressTest, RatesAndDurationsAreWrittenShort) {
  const std::pair<double, const char*> rates[] = {
      {0, "0 B/s"}, {999, "999 B/s"}, {1000, "1.0 kB/s"}, {12345678, "12.3 MB/s"}, {250e6, "250 MB/s"}, {3.2e9, "3.2 GB/s"}};
  for (const auto& [rate, text] : rates) EXPECT_EQ(formatRate(rate), text) << rate;
  const std::pair<double, const char*> durations[] = {
      {0, "0:00"}, {7.4, "0:07"}, {65, "1:05"}, {3723, "1:02:03"}, {-3, "0:00"}};
  for (const auto& [seconds, text] : durations) EXPECT_EQ(formatDuration(seconds), text) << seconds;
}

TEST(ReadProgressTest, OnlyARegularFileIsWatched) {
  test::TempDir dir;
  std::ofstream(dir / "a") << "12345";
  std::optional<FileIdentity> file = identifyFile(dir / "a");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size, 5u);
  EXPECT_FALSE(identifyFile(dir.path()));
  EXPECT_FALSE(identifyFile(dir / "missing"));
  EXPECT_FALSE(identifyFile("/dev/null"));
  EXPECT_FALSE(identifyFile(""));
}

// A monitor that only samples, as the front ends' monitors do.
class SamplingMonitor : public TaskMonitor {
 public:
  void taskReads(const std::string& path) override { progress.watch(path); }
  void taskProcessGroup(int group) override { progress.start(group); }
  void taskStarted(const std::string&, const std::vector<std::string>&) override {}
  bool shouldCancel(double elapsed) override {
    ProgressEstimate estimate = progress.sample(elapsed);
    if (estimate.fraction) fractions.push_back(*estimate.fraction);
    if (estimate.bytesPerSecond && *estimate.bytesPerSecond > 0) sawSpeed = true;
    if (estimate.secondsLeft) sawTimeLeft = true;
    return false;
  }
  void taskEnded() override { progress.stop(); }

  ReadProgress progress{0.05};
  std::vector<double> fractions;
  bool sawSpeed = false;
  bool sawTimeLeft = false;
};

// 40 blocks of 64 KiB, read one at a time with a pause after each.
constexpr const char* kSlowRead =
    "i=0; while [ $i -lt 40 ]; do dd bs=65536 count=1 of=/dev/null 2>/dev/null; sleep 0.05; i=$((i+1)); done";

std::string makeArchive(const test::TempDir& dir, const std::string& name) {
  std::ofstream(dir / name, std::ios::binary) << std::string(40 * 65536, 'x');
  return dir / name;
}

TEST(ReadProgressTest, ASlowToolShowsAFractionBetweenNoneAndAll) {
  struct Case {
    const char* how;
    std::string command;
  };
  test::TempDir dir;
  const std::string archive = makeArchive(dir, "a.bin");
  ASSERT_EQ(::link(archive.c_str(), (dir / "other-name").c_str()), 0);
  const std::vector<Case> cases = {
      {"as standard input of the shell", std::string("exec < a.bin; ") + kSlowRead},
      // Through another name of the same file: its identity counts.
      {"by another name", std::string("exec < other-name; ") + kSlowRead},
      // The process reading it is another one of the group, feeding a pipe.
      {"through a pipe", std::string("cat a.bin | { ") + kSlowRead + "; }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    SamplingMonitor monitor;
    TaskRequest request{"/bin/sh", dir.path(), {"-c", c.command}};
    request.progressFile = archive;
    TaskResult result = ProcessTaskRunner(&monitor).run(request);
    ASSERT_EQ(result.terminationStatus, 0) << result.standardError;
    bool between = false;
    for (double fraction : monitor.fractions) between = between || (fraction > 0 && fraction < 1);
    EXPECT_TRUE(between) << monitor.fractions.size() << " samples";
    EXPECT_TRUE(monitor.sawSpeed);
    EXPECT_TRUE(monitor.sawTimeLeft);
  }
}

TEST(ReadProgressTest, AnotherFileOfTheSameNameOrSizeIsNotTheArchive) {
  test::TempDir dir;
  const std::string archive = makeArchive(dir, "a.bin");
  makeArchive(dir, "b.bin");
  SamplingMonitor monitor;
  // The archive's name now names another file; the one watched is the one
  // that was there when the run began.
  TaskRequest request{"/bin/sh", dir.path(), {"-c", std::string("mv b.bin a.bin; exec < a.bin; ") + kSlowRead}};
  request.progressFile = archive;
  TaskResult result = ProcessTaskRunner(&monitor).run(request);
  ASSERT_EQ(result.terminationStatus, 0) << result.standardError;
  EXPECT_TRUE(monitor.fractions.empty()) << "measured a file that is not the archive";
}

TEST(ReadProgressTest, WithoutAFileTheProgressStaysUnknown) {
  test::TempDir dir;
  makeArchive(dir, "a.bin");
  SamplingMonitor monitor;
  TaskResult result = ProcessTaskRunner(&monitor).run(
      TaskRequest{"/bin/sh", dir.path(), {"-c", std::string("exec < a.bin; ") + kSlowRead}});
  ASSERT_EQ(result.terminationStatus, 0) << result.standardError;
  EXPECT_TRUE(monitor.fractions.empty());
}

}  // namespace
}  // namespace unfurl
