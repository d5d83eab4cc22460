// The disk guard with real tools on a small disk: a 512 MiB tmpfs mounted in
// a mount namespace of the test process's own (so no other process sees
// it), which bombs of every family (a gigabyte of zeros in a few hundred
// KB) and a new archive larger than the disk would fill. Their free space
// is sampled from the test too, all through the run: it never goes below
// the reserve, what the tool wrote is gone, a file already there is intact,
// the request fails with the guard's message and prints no directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "foundation/file_manager.h"
#include "support/private_disk.h"
#include "support/process.h"
#include "support/tree.h"
#include "utils/disk_guard.h"
#include "utils/task.h"
#include "utils/task_monitor.h"

namespace unfurl {
namespace {

using test::ProcessOptions;
using test::ProcessResult;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Strings = std::vector<std::string>;

constexpr int kDeadlineSeconds = 120;  // a hang guard, far above any run
constexpr std::uint64_t MiB = 1024 * 1024;

class DiskGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a private tmpfs needs root";
    disk_.emplace(disk(), "512m");
    ASSERT_TRUE(disk_->mounted()) << "root cannot mount a private tmpfs at " << disk() << ": " << disk_->error();
    reserve_ = disk_->defaultReserve();
    // A file already there, which must come through whole.
    kept_ = test::runSampleTool({"head", "-c", "1048576", "/dev/urandom"});
    test::writeFile(disk() + "/kept.bin", kept_);
  }

  std::string disk() const { return dir_ / "disk"; }

  // A gigabyte of zeros, as a sparse file (none of it on the real disk).
  std::string zeros() {
    const std::string folder = dir_ / "zeros";
    test::makeDirectories(folder);
    test::runSampleTool({"truncate", "-s", "1G", "zeros"}, folder);
    return folder + "/zeros";
  }

  // The terminal front end on the disk, the free space sampled all through.
  ProcessResult unfurl(const Strings& arguments) {
    Strings argv{UNFURL_BINARY, "--terminal", "--on-quit", "keep", "-TempFilesDirectory", disk()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessOptions options = test::unfurlRunOptions(dir_ / "scratch");
    options.deadlineSeconds = kDeadlineSeconds;
    before_ = test::availableSpaceAt(disk());
    test::LeastFreeSpace sampler(disk());
    ProcessResult result = test::runProcess(argv, options);
    least_ = sampler.least();
    return result;
  }

  // What the guard promises of every run it stopped.
  void expectTheReserveHeldAndTheRoomIsBack() {
    EXPECT_GE(least_, reserve_) << "the free space went down to " << least_ / MiB << " MiB";
    // The tool did write before it was stopped: it was not refused at once.
    EXPECT_LT(least_ + 16 * MiB, before_) << "the tool wrote nearly nothing";
    EXPECT_GE(test::availableSpaceAt(disk()) + MiB, before_) << "the partial output still takes room";
    EXPECT_EQ(test::readFile(disk() + "/kept.bin"), kept_);
  }

  TempDir dir_{"unfurl-disk-guard"};
  std::optional<test::PrivateDisk> disk_;
  std::uint64_t reserve_ = 0;
  std::string kept_;
  std::uint64_t before_ = 0;
  std::uint64_t least_ = 0;
};

// ---------------------------------------------------------------------------
// Bombs: each family's tool, writing far more than the disk holds.

struct BombCase {
  const char* name;
  const char* extension;
  const char* make;  // a shell command making "bomb" + extension in the folder of "zeros"
  bool nextToTheArchive;
};

class BombTest : public DiskGuardTest, public ::testing::WithParamInterface<BombCase> {};

TEST_P(BombTest, IsStoppedBeforeTheDiskFillsAndLeavesNothing) {
  const BombCase& c = GetParam();
  const std::string source = zeros();
  const std::string folder = dir_ / "zeros";
  test::runSampleTool({"sh", "-c", c.make}, folder);
  const std::string bomb = "bomb" + std::string(c.extension);
  std::string archive = folder + "/" + bomb;
  // Next to the archive: the archive on the small disk itself.
  if (c.nextToTheArchive) {
    test::runSampleTool({"cp", archive, disk()});
    archive = disk() + "/" + bomb;
  }
  ASSERT_TRUE(removeItem(source).ok());
  Strings arguments;
  if (c.nextToTheArchive) arguments.push_back("--here");
  arguments.push_back(archive);
  const ProcessResult result = unfurl(arguments);

  EXPECT_EQ(result.exitStatus, 1) << result.describe();
  const std::string holder = c.nextToTheArchive ? disk() : disk() + "/unfurl_0";
  EXPECT_THAT(result.err, HasSubstr("Unpacking " + bomb + " stopped: it would fill the disk holding " + holder + " ("))
      << result.describe();
  EXPECT_THAT(result.err, HasSubstr(" MB left)")) << result.describe();
  EXPECT_EQ(result.out, "") << "a directory was printed";
  expectTheReserveHeldAndTheRoomIsBack();
  // Nothing of the run is left: not beside the archive, and not in the
  // working directory (which, left empty, goes at quit).
  Strings expected{"kept.bin"};
  if (c.nextToTheArchive) expected = {bomb, "kept.bin"};
  EXPECT_EQ(test::listTree(disk()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Families, BombTest,
    ::testing::Values(BombCase{"Gzip", ".gz", "gzip -1 -c zeros > bomb.gz", false},
                      BombCase{"Xz", ".tar.xz", "tar -cf - zeros | xz -T0 -1 > bomb.tar.xz", false},
                      BombCase{"Zip", ".zip", "zip -q -1 bomb.zip zeros", false},
                      BombCase{"SevenZip", ".7z", "7z a -t7z -mx1 -bso0 -bsp0 bomb.7z zeros", false},
                      BombCase{"GzipNextToTheArchive", ".gz", "gzip -1 -c zeros > bomb.gz", true}),
    [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------
// Making an archive larger than the disk holding its destination.

TEST_F(DiskGuardTest, MakingAnArchiveStopsAndLeavesTheOldOneAlone) {
  const std::string source = zeros();
  const std::string destination = disk() + "/out.tar";
  const std::string old = "the old archive, not to be touched\n";
  test::writeFile(destination, old);
  const ProcessResult result = unfurl({"--service", "tar", "--save-as", destination, source});

  EXPECT_EQ(result.exitStatus, 1) << result.describe();
  EXPECT_THAT(result.err, HasSubstr("Making out.tar stopped: it would fill the disk holding " + disk() + " ("))
      << result.describe();
  EXPECT_EQ(result.out, "") << "an archive was printed";
  expectTheReserveHeldAndTheRoomIsBack();
  EXPECT_EQ(test::readFile(destination), old);
  // No temporary directory of the save is left beside it.
  EXPECT_THAT(test::listTree(disk()), ElementsAre("kept.bin", "out.tar"));
}

// ---------------------------------------------------------------------------
// The runner itself: the guard samples whether or not a monitor watches,
// and however long the monitor takes to answer (a desktop busy with a
// dialog while the tool runs).

class BusyMonitor : public TaskMonitor {
 public:
  void taskStarted(const std::string&, const std::vector<std::string>&) override {}
  bool shouldCancel(double) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return false;
  }
  void taskEnded() override {}
};

TEST_F(DiskGuardTest, TheRunnerIsStoppedWatchedOrNot) {
  BusyMonitor busy;
  for (TaskMonitor* monitor : {static_cast<TaskMonitor*>(nullptr), static_cast<TaskMonitor*>(&busy)}) {
    SCOPED_TRACE(monitor == nullptr ? "unwatched" : "watched by a busy monitor");
    const int fd = ::open(disk().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    TaskRequest request{"/bin/sh", disk(), {"-c", "head -c 2G /dev/zero > out"}, fd};
    request.diskGuard = {fd, *parseDiskReserve("5%")};
    before_ = test::availableSpaceAt(disk());
    TaskResult result;
    {
      test::LeastFreeSpace sampler(disk());
      result = ProcessTaskRunner(monitor).run(request);
      least_ = sampler.least();
    }
    ASSERT_TRUE(result.diskSpaceLeft) << result.standardError;
    EXPECT_GE(*result.diskSpaceLeft, reserve_);
    EXPECT_NE(result.terminationStatus, 0);
    EXPECT_FALSE(result.cancelled);
    // The runner leaves the output to its caller.
    ASSERT_TRUE(removeItem(disk() + "/out").ok());
    expectTheReserveHeldAndTheRoomIsBack();
    ::close(fd);
  }
}

// ---------------------------------------------------------------------------
// Settings that stop a request before anything runs.

struct RefusalCase {
  const char* name;
  const char* setting;
  bool making;
  const char* message;  // "%D" standing for the disk
};

class ReserveRefusalTest : public DiskGuardTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ReserveRefusalTest, RunsNothingAndPrintsNothing) {
  const RefusalCase& c = GetParam();
  const std::string folder = dir_ / "small";
  test::makeDirectories(folder);
  test::writeFile(folder + "/small", "small\n");
  test::runSampleTool({"gzip", "-k", "small"}, folder);
  const ProcessResult result =
      c.making ? unfurl({"-MinimumFreeDiskSpace", c.setting, "--service", "tar", "--save-as", disk() + "/new.tar",
                         folder + "/small"})
               : unfurl({"-MinimumFreeDiskSpace", c.setting, folder + "/small.gz"});
  EXPECT_EQ(result.exitStatus, 1) << result.describe();
  std::string message = c.message;
  if (std::size_t at = message.find("%D"); at != std::string::npos) message.replace(at, 2, disk());
  EXPECT_THAT(result.err, HasSubstr(message)) << result.describe();
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(test::listTree(disk()), ElementsAre("kept.bin"));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ReserveRefusalTest,
    ::testing::Values(
        RefusalCase{"NoReserveWhenOpening", "12X", false, "The setting MinimumFreeDiskSpace is \"12X\", which is no size"},
        RefusalCase{"NoReserveWhenMaking", "5%%", true, "The setting MinimumFreeDiskSpace is \"5%%\", which is no size"},
        // A reserve of the whole disk: it is at its reserve before the tool starts.
        RefusalCase{"TheDiskIsAtItsReserveAlready", "100%", false,
                    "Unpacking small.gz stopped: it would fill the disk holding %D/unfurl_0 ("},
        RefusalCase{"TheDestinationIsAtItsReserveAlready", "1T", true,
                    "Making new.tar stopped: it would fill the disk holding %D ("}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace unfurl
