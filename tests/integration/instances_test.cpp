// Several copies of Unfurl started at the same moment with the same
// TempFilesDirectory and the same settings, each opening the same archive:
// no two may share a working directory or an extraction directory, and the
// settings they all save at start-up stay one whole file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "foundation/file_manager.h"
#include "foundation/property_list.h"
#include "support/process.h"
#include "utils/string_utils.h"

namespace unfurl {
namespace {

using test::ProcessOptions;
using test::ProcessResult;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;

constexpr int kInstances = 8;
constexpr int kRounds = 3;

// Holds every thread until all are ready, then lets them go together.
class StartingGate {
 public:
  explicit StartingGate(int count) : waiting_(count) {}
  void arriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--waiting_ == 0) {
      open_.notify_all();
      return;
    }
    open_.wait(lock, [this] { return waiting_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable open_;
  int waiting_;
};

TEST(InstancesTest, StartedAtOnceNeverShareADirectory) {
  TempDir dir("unfurl-instances");
  const std::string temp = dir / "temp";
  ASSERT_TRUE(createDirectory(temp).ok());
  ASSERT_TRUE(createDirectory(dir / "content").ok());
  ASSERT_TRUE(writeContentsToFile(dir / "content/file.txt", "hello\n").ok());
  ProcessResult tar = test::runProcess({"tar", "-czf", dir / "same.tar.gz", "-C", dir / "content", "file.txt"});
  ASSERT_EQ(tar.exitStatus, 0) << tar.describe();

  ProcessOptions options;
  options.environment = test::isolatedEnvironment(dir / "scratch");  // one settings file for all
  options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY"};
  options.deadlineSeconds = 120;
  const std::vector<std::string> argv{UNFURL_BINARY,         "--terminal", "--on-quit", "keep",
                                      "-TempFilesDirectory", temp,         dir / "same.tar.gz"};

  // Later rounds start beside the directories the earlier ones kept.
  std::vector<ProcessResult> results;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<ProcessResult> roundResults(kInstances);
    StartingGate gate(kInstances);
    std::vector<std::thread> threads;
    for (int i = 0; i < kInstances; ++i) {
      threads.emplace_back([&, i] {
        gate.arriveAndWait();
        roundResults[i] = test::runProcess(argv, options);
      });
    }
    for (std::thread& thread : threads) thread.join();
    results.insert(results.end(), roundResults.begin(), roundResults.end());
  }

  std::set<std::string> extractionDirectories, workingDirectories;
  for (const ProcessResult& result : results) {
    ASSERT_EQ(result.exitStatus, 0) << result.describe();
    std::string printed = result.out;
    ASSERT_FALSE(printed.empty()) << result.describe();
    printed.pop_back();
    EXPECT_TRUE(extractionDirectories.insert(printed).second) << "shared extraction directory " << printed;
    const std::string working = stringByDeletingLastPathComponent(printed);
    EXPECT_EQ(stringByDeletingLastPathComponent(working), temp);
    EXPECT_THAT(lastPathComponent(working), StartsWith("unfurl_"));
    EXPECT_TRUE(workingDirectories.insert(working).second) << "shared working directory " << working;
    // Only its own unpacking went in.
    EXPECT_THAT(contentsOfDirectory(working).value_or(std::vector<std::string>{}), SizeIs(1)) << working;
    EXPECT_THAT(contentsOfDirectory(printed).value_or(std::vector<std::string>{}), ElementsAre("file.txt"));
    EXPECT_EQ(contentsOfFile(printed + "/file.txt").optional(), "hello\n");
  }
  EXPECT_THAT(contentsOfDirectory(temp).value_or(std::vector<std::string>{}), SizeIs(kInstances * kRounds));

  const std::string settings = dir / "scratch/config/unfurl/settings.plist";
  Result<PlistValue> saved = readPropertyListFile(settings);
  ASSERT_TRUE(saved && saved->isDictionary());
  EXPECT_NE(saved->stringForKey("RunTask"), nullptr);
  EXPECT_THAT(contentsOfDirectory(dir / "scratch/config/unfurl").value_or(std::vector<std::string>{}),
              ElementsAre("settings.plist"));
}

}  // namespace
}  // namespace unfurl
