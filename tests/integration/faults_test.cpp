// Faults while a tool runs and while settings are saved: a flood of
// standard error, a tool that closes it early or leaves a child holding it,
// a tool killed by a signal, a full disk, two processes saving settings at
// once. Each is a failure that the terminal front end reports (exit status,
// message on standard error) and none may hang.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/file_manager.h"
#include "foundation/property_list.h"
#include "foundation/user_defaults.h"
#include "support/process.h"
#include "utils/task.h"

#if defined(__SANITIZE_ADDRESS__)
#define UNFURL_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNFURL_TEST_UNDER_ASAN 1
#endif
#endif

namespace unfurl {
namespace {

using test::ProcessOptions;
using test::ProcessResult;
using test::TempDir;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr int kDeadlineSeconds = 120;  // a hang guard, far above any run

ProcessOptions inDirectory(const std::string& directory) {
  ProcessOptions options;
  options.workingDirectory = directory;
  options.deadlineSeconds = kDeadlineSeconds;
  return options;
}

// A scratch directory with a copy of the built bundle whose archive types
// are the test's own, settings kept inside, and one file per type to open.
class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessResult copy = test::runProcess({"cp", "-R", UNFURL_BUNDLE_DIR, bundle()});
    ASSERT_EQ(copy.exitStatus, 0) << copy.describe();
    ASSERT_TRUE(createDirectory(temp()).ok());
  }

  std::string bundle() const { return dir_ / "Unfurl.app"; }
  std::string temp() const { return dir_ / "temp"; }

  // One archive type ".fault" whose command is `script`, and a file to open.
  std::string configure(const std::string& script) {
    PlistDictionary entry{{"file_extension", ".fault"}, {"command", script}};
    EXPECT_TRUE(
        writeContentsToFile(bundle() + "/Resources/filesConfig.plist", writePropertyList(PlistArray{entry})).ok());
    const std::string file = dir_ / "x.fault";
    EXPECT_TRUE(writeContentsToFile(file, "").ok());
    return file;
  }

  ProcessResult unfurl(const std::vector<std::string>& arguments, const std::string& tempFiles = "",
                       const std::string& onQuit = "keep") {
    std::vector<std::string> argv{UNFURL_BINARY, "--terminal", "--on-quit", onQuit, "-TempFilesDirectory",
                                  tempFiles.empty() ? temp() : tempFiles};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessOptions options = test::unfurlRunOptions(dir_ / "scratch");
    options.environment["UNFURL_BUNDLE"] = bundle();
    options.deadlineSeconds = kDeadlineSeconds;
    return test::runProcess(argv, options);
  }

  // The one extraction directory the run printed.
  static std::string printedDirectory(const ProcessResult& result) {
    std::string out = result.out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  TempDir dir_{"unfurl-faults"};
};

// ---------------------------------------------------------------------------
// Standard error.

// Whether a forked runner process kept the head and the tail of the flood
// with the line counting the rest, and how much memory it needed at its
// peak, the shell and the tool included (RUSAGE_CHILDREN counts the largest
// of the runner and everything it waited for).
struct FloodRun {
  bool keptHeadAndTail = false;
  int terminationStatus = -1;
  long peakKiB = 0;
};

FloodRun floodThroughARunner(std::size_t bytes) {
  FloodRun run;
  const pid_t runner = ::fork();
  if (runner == 0) {
    TaskResult result = performTask("/bin/sh", "/", {"-c", "head -c " + std::to_string(bytes) + " /dev/zero >&2"});
    const std::size_t kept = kStandardErrorHeadBytes + kStandardErrorTailBytes;
    const std::string expected = std::string(kStandardErrorHeadBytes, '\0') + standardErrorLeftOutLine(bytes - kept) +
                                 std::string(kStandardErrorTailBytes, '\0');
    ::_exit(result.standardError == expected && result.terminationStatus == 0 ? 0 : 1);
  }
  if (runner < 0) return run;
  int status = 0;
  struct rusage usage {};
  while (::wait4(runner, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.keptHeadAndTail = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.terminationStatus = status;
  run.peakKiB = usage.ru_maxrss;
  return run;
}

// 256 MB (the full 1 GB takes a gigabyte of memory on a CI machine), and a
// size just past a power of two, where a buffer that grows by doubling and
// copying holds twice the text for a moment.
class StandardErrorFloodTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(StandardErrorFloodTest, IsKeptByItsHeadAndTailInBoundedMemory) {
  const std::size_t bytes = GetParam();
  const FloodRun run = floodThroughARunner(bytes);
  ASSERT_TRUE(run.keptHeadAndTail) << "wait status " << run.terminationStatus;
#ifdef UNFURL_TEST_UNDER_ASAN
  GTEST_SKIP() << "peak memory is only measured without AddressSanitizer, whose quarantine keeps freed blocks";
#else
  const long limitKiB = 64 * 1024;
  EXPECT_LE(run.peakKiB, limitKiB) << "peak " << run.peakKiB / 1024 << " MiB for " << bytes / (1024 * 1024)
                                   << " MiB of standard error";
#endif
}

INSTANTIATE_TEST_SUITE_P(Sizes, StandardErrorFloodTest,
                         ::testing::Values(std::size_t{256'000'000}, std::size_t{(128u << 20) + (1u << 20)}),
                         [](const auto& test) { return std::to_string(test.param / 1000000) + "MB"; });

TEST_F(FaultTest, AFloodOfStandardErrorIsReportedByItsHeadAndTail) {
  constexpr std::size_t kBytes = 16'000'000;
  constexpr std::size_t kKept = kStandardErrorHeadBytes + kStandardErrorTailBytes;
  const std::string file = configure("head -c " + std::to_string(kBytes) + " /dev/zero | tr '\\000' '#' >&2");
  const ProcessResult result = unfurl({file});
  EXPECT_EQ(result.exitStatus, 1) << result.describe();
  EXPECT_EQ(static_cast<std::size_t>(std::count(result.err.begin(), result.err.end(), '#')), kKept);
  EXPECT_THAT(result.err, HasSubstr(std::string(kStandardErrorHeadBytes, '#') + standardErrorLeftOutLine(kBytes - kKept) +
                                    std::string(kStandardErrorTailBytes, '#')));
  EXPECT_THAT(result.err.substr(0, 200), HasSubstr("Unfurl: Error while unpacking " + file));
}

// The run is over when the tool has ended, not when standard error closed:
// the tool's last file is there once Unfurl reports.
TEST_F(FaultTest, AToolThatClosesStandardErrorEarlyIsWaitedFor) {
  const std::string file = configure("printf 'closing now' >&2; exec 2>&-; sleep 1; echo done > last-file");
  const ProcessResult result = unfurl({file});
  EXPECT_EQ(result.exitStatus, 1) << result.describe();
  EXPECT_THAT(result.err, HasSubstr("closing now"));
  const std::string directory = printedDirectory(result);
  ASSERT_THAT(directory, HasSubstr(temp()));
  EXPECT_EQ(contentsOfFile(directory + "/last-file").optional(), "done\n");
}

// A background child that keeps standard error open keeps the run going
// until it lets go; its text is part of the report.
TEST_F(FaultTest, ABackgroundChildHoldingStandardErrorDelaysTheResultUntilItEnds) {
  const std::string file = configure("(sleep 2; echo late from the child >&2; echo > child-done) & echo early >&2");
  const ProcessResult result = unfurl({file});
  EXPECT_EQ(result.exitStatus, 1) << result.describe();
  EXPECT_THAT(result.err, AllOf(HasSubstr("early"), HasSubstr("late from the child")));
  EXPECT_TRUE(fileExistsAtPath(printedDirectory(result) + "/child-done")) << result.describe();
}

// The working directory renamed while the tool runs: the path printed is
// where the result is at the end; removed, the run fails saying so.
TEST_F(FaultTest, ThePrintedPathIsWhereTheResultIsAtTheEnd) {
  // Another process renames it (here the stand-in tool, unconfined, as a
  // file manager of the user's would).
  const std::string file = configure("echo x > f; mv ../../unfurl_0 ../../renamed");
  const ProcessResult result = unfurl({"-ConfineTools", "NO", file});
  EXPECT_EQ(result.exitStatus, 0) << result.describe();
  EXPECT_EQ(printedDirectory(result), temp() + "/renamed/U_x_0");
  EXPECT_EQ(contentsOfFile(printedDirectory(result) + "/f").optional(), "x\n");
}

TEST_F(FaultTest, AResultRemovedWhileTheToolRanIsAFailure) {
  const std::string file = configure("echo x > f; rm -rf ../../unfurl_0");
  const ProcessResult result = unfurl({"-ConfineTools", "NO", file});
  EXPECT_EQ(result.exitStatus, 1) << result.describe();
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, HasSubstr("Unfurl: Error while unpacking " + file));
}

class KilledToolTest : public FaultTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(KilledToolTest, IsAFailure) {
  const std::string file =
      configure(std::string("ulimit -c 0; echo partial > part; kill -") + GetParam() + " $$; echo survived");
  const ProcessResult result = unfurl({file});
  EXPECT_EQ(result.exitStatus, 1) << result.describe();
  EXPECT_THAT(result.err, HasSubstr("Unfurl: Error while unpacking " + file));
  EXPECT_THAT(result.out, Not(HasSubstr("survived")));
  // What it unpacked before it died is still shown.
  EXPECT_EQ(contentsOfFile(printedDirectory(result) + "/part").optional(), "partial\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledToolTest, ::testing::Values("KILL", "TERM", "SEGV"),
                         [](const auto& test) { return std::string(test.param); });

// ---------------------------------------------------------------------------
// A full disk: a small tmpfs as TempFilesDirectory.

class Tmpfs {
 public:
  Tmpfs(const std::string& path, const std::string& options) : path_(path) {
    ::mkdir(path.c_str(), 0755);
    if (::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~Tmpfs() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string error_;
};

struct DiskFullCase {
  const char* name;
  const char* mountOptions;
  int exitStatus;
  const char* message;  // on standard error, "%T" standing for the tmpfs
};

class DiskFullTest : public FaultTest, public ::testing::WithParamInterface<DiskFullCase> {};

TEST_P(DiskFullTest, IsReportedAndLeavesNothingBehind) {
  const DiskFullCase& c = GetParam();
  const std::string disk = dir_ / "disk";
  Tmpfs tmpfs(disk, c.mountOptions);
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs at " << disk << " (needs root): " << tmpfs.error();

  // The shipped configuration, and a gzip'd tar whose one file (4 MB of
  // zeros) cannot fit into 1 MB.
  ASSERT_TRUE(createDirectory(dir_ / "content").ok());
  ProcessResult make = test::runProcess({"sh", "-c", "head -c 4000000 /dev/zero > big && tar -czf ../big.tar.gz big"},
                                        inDirectory(dir_ / "content"));
  ASSERT_EQ(make.exitStatus, 0) << make.describe();

  // The disk guard off, so that the disk does fill up.
  const ProcessResult result = unfurl({"-MinimumFreeDiskSpace", "0", dir_ / "big.tar.gz"}, disk, "delete");
  EXPECT_EQ(result.exitStatus, c.exitStatus) << result.describe();
  std::string message = c.message;
  if (std::size_t at = message.find("%T"); at != std::string::npos) message.replace(at, 2, disk);
  EXPECT_THAT(result.err, HasSubstr(message)) << result.describe();
  EXPECT_THAT(contentsOfDirectory(disk).value_or(std::vector<std::string>{"(unreadable)"}), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Disks, DiskFullTest,
    ::testing::Values(DiskFullCase{"NoRoomForTheFiles", "size=1m", 1, "tar: big: "},
                      DiskFullCase{"NoRoomForTheExtractionDirectory", "size=1m,nr_inodes=2", 1,
                                   "No directory could be made in %T/unfurl_0"},
                      DiskFullCase{"NoRoomForTheWorkingDirectory", "size=1m,nr_inodes=1", 3,
                                   "could not make its working directory in %T"}),
    [](const auto& test) { return std::string(test.param.name); });

// Settings on a full disk: the saved file stays whole and Unfurl still works.
TEST_F(FaultTest, SettingsOnAFullDiskStayWhole) {
  const std::string config = dir_ / "scratch/config";
  ASSERT_TRUE(test::isolatedEnvironment(dir_ / "scratch").count("XDG_CONFIG_HOME"));
  Tmpfs tmpfs(config, "size=64k");
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs at " << config << " (needs root): " << tmpfs.error();
  ASSERT_TRUE(createDirectory(config + "/unfurl", 0700).ok());
  const std::string settings = config + "/unfurl/settings.plist";
  const std::string mine = "{ Mine = \"kept\"; }\n";
  ASSERT_TRUE(writeContentsToFile(settings, mine).ok());
  // Fill the disk to the last byte.
  ProcessResult fill =
      test::runProcess({"sh", "-c", "cat /dev/zero > filler 2>/dev/null; true"}, inDirectory(config));
  ASSERT_EQ(fill.exitStatus, 0) << fill.describe();

  const std::string file = configure("echo unpacked > out");
  const ProcessResult result = unfurl({file});
  EXPECT_EQ(result.exitStatus, 0) << result.describe();
  EXPECT_EQ(contentsOfFile(printedDirectory(result) + "/out").optional(), "unpacked\n");
  EXPECT_EQ(contentsOfFile(settings).optional(), mine);
  EXPECT_THAT(contentsOfDirectory(config + "/unfurl").value_or(std::vector<std::string>{}),
              ElementsAre("settings.plist"));
}

// ---------------------------------------------------------------------------
// Two processes saving settings at once, over and over: every reading is one
// whole version written by one of them, and no temporary file is left.

TEST(SettingsFaultTest, TwoProcessesSavingAtOnceAlwaysLeaveAWholeVersion) {
  TempDir dir("unfurl-settings");
  const std::string path = dir / "config/unfurl/settings.plist";
  {
    UserDefaults first(path);
    (void)first.load();
    first.setObject("Stamp", PlistValue("initial"));
    ASSERT_TRUE(first.synchronize());
  }
  constexpr int kRounds = 300;
  constexpr int kKeys = 200;
  std::vector<pid_t> writers;
  for (int writer = 0; writer < 2; ++writer) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int round = 0; round < kRounds; ++round) {
        UserDefaults defaults(path);
        (void)defaults.load();
        // Every key of one version carries the same stamp, so a file mixed
        // from two versions, or cut short, shows.
        const std::string stamp = "writer" + std::to_string(writer) + "-round" + std::to_string(round);
        defaults.setObject("Stamp", PlistValue(stamp));
        for (int key = 0; key < kKeys; ++key) defaults.setObject("Key" + std::to_string(key), PlistValue(stamp));
        if (!defaults.synchronize()) ::_exit(2);
      }
      ::_exit(0);
    }
    writers.push_back(pid);
  }

  std::vector<std::string> faults;
  int readings = 0;
  auto check = [&] {
    Result<PlistValue> value = readPropertyListFile(path);
    ++readings;
    if (!value || !value->isDictionary()) return faults.push_back("not a whole property list");
    const std::string* stamp = value->stringForKey("Stamp");
    if (stamp == nullptr) return faults.push_back("no stamp");
    for (const auto& [key, item] : value->dictionary()) {
      if (!item.isString() || item.string() != *stamp) return faults.push_back(key + " is not of version " + *stamp);
    }
    if (*stamp != "initial" && value->dictionary().size() != kKeys + 1) faults.push_back("keys missing in " + *stamp);
  };
  int running = 2;
  while (running > 0) {
    check();
    for (pid_t& pid : writers) {
      if (pid <= 0) continue;
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer could not save";
        pid = 0;
        --running;
      }
    }
  }
  check();
  EXPECT_THAT(faults, IsEmpty()) << "in " << readings << " readings";
  EXPECT_THAT(contentsOfDirectory(dir / "config/unfurl").value_or(std::vector<std::string>{}),
              ElementsAre("settings.plist"));
}

}  // namespace
}  // namespace unfurl
