// A request whose run was cancelled, through the controller: it is neither
// a failure nor shown, and what it had unpacked goes; the removal never
// follows a link out of the tree. Each run names the file whose reading
// measures its progress.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/file_manager.h"
#include "support/process.h"
#include "support/recording_ui.h"
#include "support/test_bundle.h"
#include "utils/task_monitor.h"

namespace unfurl {
namespace {

using test::RecordingFrontEnd;
using test::TestBundle;

// Drives open and compress requests through the recording front end and checks the outcome, the
// logged UI calls and what is left on disk. SetUp writes the two config resources before it builds
// and starts the front end, then clears the log, so a count in a test covers that test's requests
// alone. A test that wants a cancelled run queues the scripted result before it makes the request.
// The removal tests at the end use no front end: they build real trees and call removeItemAt with
// a parent's descriptor.
class CancelledRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle_.writeResource("filesConfig.plist", "( { file_extension = .unpack; command = \"echo x > out\"; } )");
    bundle_.writeResource("servicesConfig.plist",
                          "{ make = { file_extension = .made; command = \"touch %%DESTINATION_FILE_WITH_PATH%%\"; }; }");
    ui_ = std::make_unique<RecordingFrontEnd>(bundle_.settingsPath, bundle_.bundlePath);
    ui_->start();
    ui_->application.runPostedCalls();
    ASSERT_TRUE(ui_->alerts.shown.empty()) << "start-up failed";
    ui_->log.calls.clear();
    ASSERT_TRUE(writeContentsToFile(bundle_.root + "/a.unpack", "archive").ok());
    ASSERT_TRUE(writeContentsToFile(bundle_.root + "/one", "1").ok());
    ASSERT_TRUE(writeContentsToFile(bundle_.root + "/two", "2").ok());
  }

  // The next run ends as one stopped by its monitor does.
  void cancelNextRun() {
    TaskResult cancelled;
    cancelled.cancelled = true;
    // This is 143, the status a shell gives for a child ended by SIGTERM. It is not zero, so the
    // tests also show that the cancelled flag outweighs the status: without the flag such a run
    // would count as failed.
    cancelled.terminationStatus = 128 + SIGTERM;
    cancelled.standardError = "working\n";
    ui_->taskRunner.scripted.push_back(cancelled);
  }

  std::vector<std::string> workingDirectoryContents() {
    // An unreadable directory yields one entry, "?", so a check for emptiness fails instead of
    // passing by mistake.
    return contentsOfDirectory(*ui_->controller->appWorkingDirectory()).value_or(std::vector<std::string>{"?"});
  }

  // Declared before ui_, so it is built first and destroyed last; the front end works on its
  // paths.
  TestBundle bundle_;
  std::unique_ptr<RecordingFrontEnd> ui_;
};

TEST_F(CancelledRequestTest, ACancelledOpenIsRemovedNotShownAndNoError) {
  cancelNextRun();
  RequestOutcome outcome = ui_->requests->open(bundle_.root + "/a.unpack");
  EXPECT_EQ(outcome.status, RequestOutcome::Status::Cancelled);
  EXPECT_FALSE(outcome.failed());
  EXPECT_EQ(outcome.result, std::nullopt);
  EXPECT_EQ(ui_->log.count("errorWindow"), 0) << "the error window came up";
  EXPECT_EQ(ui_->log.count("workspace.openFile"), 0) << "the partial result was shown";
  // front() is evaluated only when the check fails, and then the list has at least one entry.
  EXPECT_TRUE(workingDirectoryContents().empty()) << workingDirectoryContents().front();
}

TEST_F(CancelledRequestTest, ACancelledArchiveIsNeitherShownNorAnError) {
  cancelNextRun();
  RequestOutcome outcome =
      ui_->requests->compress({bundle_.root + "/one"}, "make", bundle_.root + "/x.made", nullptr, "");
  EXPECT_EQ(outcome.status, RequestOutcome::Status::Cancelled);
  // What the tool wrote before it was stopped stays in front; the cancel line is added after it.
  EXPECT_EQ(outcome.details, "working\nUnfurl: the command was cancelled.\n");
  EXPECT_EQ(ui_->log.count("errorWindow"), 0);
  EXPECT_EQ(ui_->log.count("workspace.selectFile"), 0);
}

TEST_F(CancelledRequestTest, EachRunNamesTheFileWhoseReadingShowsItsProgress) {
  ui_->requests->open(bundle_.root + "/a.unpack");
  ui_->requests->compress({bundle_.root + "/one"}, "make", bundle_.root + "/1.made", nullptr, "");
  ui_->requests->compress({bundle_.root + "/one", bundle_.root + "/two"}, "make", bundle_.root + "/2.made", nullptr,
                          "");
  // Stops the test here if a run is missing, since the lines below index the three tasks in the
  // order of the requests.
  ASSERT_EQ(ui_->taskRunner.tasks.size(), 3u);
  EXPECT_EQ(ui_->taskRunner.tasks[0].request.progressFile, bundle_.root + "/a.unpack") << "the archive opened";
  EXPECT_EQ(ui_->taskRunner.tasks[1].request.progressFile, bundle_.root + "/one") << "the one file archived";
  EXPECT_EQ(ui_->taskRunner.tasks[2].request.progressFile, "") << "several items: nothing to measure by";
}

// What a hostile archive may leave behind: links out of the tree, a
// directory without permissions; the removal takes the tree and nothing
// the links point to.
TEST(RemoveItemAtTest, RemovesATreeThroughItsParentsDescriptorWithoutFollowingLinks) {
  test::TempDir dir;
  ASSERT_TRUE(createDirectory(dir / "outside").ok());
  ASSERT_TRUE(writeContentsToFile(dir / "outside/keep", "mine").ok());
  ASSERT_TRUE(createDirectory(dir / "parent").ok());
  ASSERT_TRUE(createDirectory(dir / "parent/tree").ok());
  ASSERT_TRUE(createDirectory(dir / "parent/tree/locked").ok());
  ASSERT_TRUE(writeContentsToFile(dir / "parent/tree/locked/f", "x").ok());
  // Following this link while emptying the tree would delete outside/keep.
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "parent/tree/link").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "outside/keep").c_str(), (dir / "parent/tree/locked/file-link").c_str()), 0);
  // Done last, because an ordinary user can create nothing in a directory of mode 0. The removal
  // meets the same bar: it has to get past the mode before it can list and empty "locked".
  ASSERT_EQ(::chmod((dir / "parent/tree/locked").c_str(), 0), 0);
  const int parent = ::open((dir / "parent").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(parent, 0);
  // The parent's path moved away: the descriptor still names it.
  ASSERT_EQ(::rename((dir / "parent").c_str(), (dir / "moved").c_str()), 0);
  // A second tree takes the old path. A removal that went by the path would delete this one and
  // leave moved/tree, and the two checks after the call tell these apart.
  ASSERT_TRUE(createDirectory(dir / "parent").ok());
  ASSERT_TRUE(createDirectory(dir / "parent/tree").ok());
  EXPECT_TRUE(removeItemAt(parent, "tree").ok());
  ::close(parent);
  EXPECT_FALSE(fileExistsAtPath(dir / "moved/tree"));
  EXPECT_TRUE(isDirectoryAtPath(dir / "parent/tree")) << "the removal went by the path";
  EXPECT_EQ(contentsOfFile(dir / "outside/keep").optional(), "mine");
}

TEST(RemoveItemAtTest, RefusesWhatIsNotOneEntry) {
  test::TempDir dir;
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The empty name, "." and ".." name no entry inside the directory, and "a/b" would reach below
  // it. A missing entry is also an error, not a removal already done.
  for (const char* name : {"", ".", "..", "a/b", "missing"}) EXPECT_FALSE(removeItemAt(fd, name).ok()) << name;
  ::close(fd);
  EXPECT_TRUE(isDirectoryAtPath(dir.path()));
}

}  // namespace
}  // namespace unfurl
