// The request handler both front ends use, driven through the recording
// front end: what each request comes to, and what runs for it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "app/requests.h"
#include "foundation/file_manager.h"
#include "support/recording_ui.h"
#include "support/test_bundle.h"

namespace unfurl {
namespace {

using test::RecordingFrontEnd;
using test::TestBundle;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Refusal = HandledRequest::Refusal;
using Status = RequestOutcome::Status;

// Both plists pair a command that succeeds with one that fails, so a test picks its outcome by the
// extension or the service it names.
class RequestHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Written before the front end starts, since the start reads the configuration. Opening a
    // .mark file leaves "unpacked" in the directory the tool ran in; a .broken file gives the text
    // "broken" and status 2.
    bundle_.writeResource("filesConfig.plist", R"((
        { file_extension = .mark; command = "touch unpacked"; },
        { file_extension = .broken; command = "echo broken >&2; exit 2"; }
    ))");
    // zz stands before aa here, while the refusal of an unknown service is expected to list aa,
    // zz: sorted, not in the order of the plist. The placeholder becomes the path chosen in the
    // save panel, so touch creates that very file.
    bundle_.writeResource("servicesConfig.plist", R"({
        zz = { file_extension = .zz; command = "touch %%DESTINATION_FILE_WITH_PATH%%"; };
        aa = { file_extension = .aa; command = "exit 1"; };
    })");
    ui_ = std::make_unique<RecordingFrontEnd>(bundle_.settingsPath, bundle_.bundlePath);
    ui_->start();
    ui_->application.runPostedCalls();
    // A fatal failure in SetUp keeps the test's body from running, so the bodies may rely on a
    // good start.
    ASSERT_FALSE(ui_->requests->startFailed());
    // Drops what the start itself recorded, so that the counts in a test belong to its own
    // request.
    ui_->log.calls.clear();
  }
  RequestHandler& requests() { return *ui_->requests; }
  // Dereferences the optional on the strength of SetUp's check that the start did not fail.
  std::string workingDirectory() { return *ui_->controller->appWorkingDirectory(); }
  /// An empty file `name` beside the bundle (a file to open must exist).
  std::string file(const std::string& name) {
    const std::string path = bundle_.root + "/" + name;
    // A second call with the same name just gives the path again, so tests can use file() both to
    // make the file and to word what they expect.
    if (!fileExistsAtPath(path)) {
      EXPECT_TRUE(writeContentsToFile(path, "").ok());
    }
    return path;
  }

  TestBundle bundle_;
  std::unique_ptr<RecordingFrontEnd> ui_;
};

TEST_F(RequestHandlerTest, StartingMakesTheControllerTheApplicationsDelegateAndReportsAGoodStart) {
  EXPECT_EQ(ui_->application.delegate, ui_->controller);
  EXPECT_THAT(requests().startupProblems(), IsEmpty());
  std::ostringstream err;
  reportStartupProblems(requests(), err);
  EXPECT_EQ(err.str(), "");
}

// What both front ends print before anything else: each problem of the
// configuration, then why the settings could not be saved.
TEST_F(RequestHandlerTest, StartupProblemsAreSaidOneLineEachWithTheSettingsSaveLast) {
  TestBundle broken;
  // The first entry lacks its extension and the second its command, which makes exactly one
  // problem for each.
  broken.writeResource("filesConfig.plist", "({ command = x; }, { file_extension = .y; })");
  // A file where the settings' folder should be: they cannot be saved.
  ASSERT_TRUE(writeContentsToFile(broken.root + "/config", "not a folder").ok());
  RecordingFrontEnd ui(broken.settingsPath, broken.bundlePath);
  ui.start();
  ASSERT_EQ(ui.requests->startupProblems().size(), 2u);
  ASSERT_TRUE(ui.requests->settingsSaveProblem());
  std::ostringstream err;
  reportStartupProblems(*ui.requests, err);
  // Built from the handler's own texts, so this checks the order, the prefix and the line ends and
  // leaves the wording to other tests.
  EXPECT_EQ(err.str(), "Unfurl: " + ui.requests->startupProblems()[0] +
                           "\nUnfurl: " + ui.requests->startupProblems()[1] +
                           "\nUnfurl: " + *ui.requests->settingsSaveProblem() + "\n");
  EXPECT_THAT(err.str(), ::testing::HasSubstr("entry 1"));
  EXPECT_THAT(err.str(), ::testing::HasSubstr("entry 2"));
}

// The one mapping both front ends answer with: 2 for an unknown service, 1
// for a failed or stopped request (refused or not), 0 otherwise.
TEST(ExitStatusTest, FollowsTheOutcome) {
  struct Case {
    Status status;
    Refusal refusal;
    int exitStatus;
  };
  // The refusal changes the answer for the unknown service alone: Failed gives 1 with NoFiles but
  // 2 with UnknownService. NotRun counts as success, which is what a dismissed save panel ends in.
  for (const Case& c : {Case{Status::Done, Refusal::None, 0}, Case{Status::NotRun, Refusal::None, 0},
                        Case{Status::Failed, Refusal::None, 1}, Case{Status::Cancelled, Refusal::None, 1},
                        Case{Status::Failed, Refusal::NoArchiveType, 1}, Case{Status::Failed, Refusal::FileProblem, 1},
                        Case{Status::Failed, Refusal::NoFiles, 1}, Case{Status::Failed, Refusal::UnknownService, 2}}) {
    HandledRequest handled;
    handled.status = c.status;
    handled.refusal = c.refusal;
    EXPECT_EQ(exitStatus(handled), c.exitStatus) << static_cast<int>(c.status) << " " << static_cast<int>(c.refusal);
  }
}

TEST_F(RequestHandlerTest, AFailedStartIsSaidWithItsProblems) {
  TestBundle broken;
  // The only entry is unusable, so nothing is left to open files with and the start counts as
  // failed.
  broken.writeResource("filesConfig.plist", "({ command = x; })");
  RecordingFrontEnd ui(broken.settingsPath, broken.bundlePath);
  ui.start();
  EXPECT_TRUE(ui.requests->startFailed());
  ASSERT_EQ(ui.requests->startupProblems().size(), 1u);
  EXPECT_THAT(ui.requests->startupProblems().front(), ::testing::HasSubstr("\"file_extension\" is missing"));
}

TEST_F(RequestHandlerTest, AFileOfNoArchiveTypeIsRefusedAndNothingRuns) {
  const std::string notes = file("notes.txt");
  HandledRequest handled = requests().open(notes);
  EXPECT_EQ(handled.refusal, Refusal::NoArchiveType);
  EXPECT_TRUE(handled.failed());
  EXPECT_EQ(handled.subject, notes);
  EXPECT_EQ(handled.message, notes + ": no archive type matches this file's name");
  EXPECT_THAT(ui_->taskRunner.tasks, IsEmpty());
  // The name is matched before a directory is made for the extraction, so a refusal leaves nothing
  // behind.
  EXPECT_THAT(*contentsOfDirectory(workingDirectory()), IsEmpty()) << "an extraction directory was made";
  // A refusal is told through the returned value alone; no window is brought up for it.
  EXPECT_THAT(ui_->log.calls, IsEmpty());
}

TEST_F(RequestHandlerTest, AnOpenedFileGivesTheControllersOutcome) {
  HandledRequest done = requests().open(file("a.mark"));
  // The directory carries the file's name without its extension, so a.mark gives U_a_0.
  std::string dir = workingDirectory() + "/U_a_0";
  EXPECT_FALSE(done.refused());
  EXPECT_EQ(done.status, Status::Done);
  EXPECT_EQ(done.subject, file("a.mark"));
  EXPECT_EQ(done.result, dir);
  ASSERT_EQ(ui_->taskRunner.tasks.size(), 1u);
  EXPECT_EQ(ui_->taskRunner.tasks[0].request.directory, dir);

  HandledRequest failed = requests().open(file("b.broken"));
  // A tool that ran and failed is no refusal: refused() is for requests turned down before a tool
  // starts.
  EXPECT_FALSE(failed.refused());
  EXPECT_EQ(failed.status, Status::Failed);
  EXPECT_EQ(failed.message, "EWD " + file("b.broken"));
  // What the tool wrote to standard error comes back unchanged, line end included.
  EXPECT_EQ(failed.details, "broken\n");
  EXPECT_EQ(ui_->log.count("errorWindow.present"), 1) << "the controller shows its own report";
}

TEST_F(RequestHandlerTest, AnUnknownServiceIsRefusedWithTheServicesThereAreBeforeAnythingIsAsked) {
  HandledRequest handled = requests().compress({"/data/a"}, "rar");
  EXPECT_EQ(handled.refusal, Refusal::UnknownService);
  EXPECT_TRUE(handled.failed());
  EXPECT_EQ(handled.subject, "rar");
  EXPECT_THAT(handled.services, ElementsAre("aa", "zz"));
  EXPECT_EQ(handled.message, "unknown service 'rar'; the services are: aa, zz");
  EXPECT_THAT(ui_->taskRunner.tasks, IsEmpty());
  // The service is looked up before the save panel, so the user is not asked for a destination
  // that could not be used.
  EXPECT_EQ(ui_->log.count("savePanel"), 0);
}

TEST_F(RequestHandlerTest, ACompressionWithoutFilesIsRefused) {
  // The service exists, so the empty list is the one reason left to refuse.
  HandledRequest handled = requests().compress({}, "zz");
  EXPECT_EQ(handled.refusal, Refusal::NoFiles);
  EXPECT_TRUE(handled.failed());
  EXPECT_THAT(ui_->taskRunner.tasks, IsEmpty());
  EXPECT_EQ(ui_->log.count("savePanel"), 0);
}

TEST_F(RequestHandlerTest, ACompressionGivesTheControllersOutcome) {
  std::string src = bundle_.root + "/src";
  // The file src/a is never made: the service's command touches the destination and does not read
  // its source.
  ASSERT_TRUE(createDirectory(src).ok());
  std::string out = bundle_.root + "/out.zz";
  ui_->savePanel.chosen = out;
  HandledRequest done = requests().compress({src + "/a"}, "zz");
  EXPECT_FALSE(done.refused());
  EXPECT_EQ(done.status, Status::Done);
  EXPECT_EQ(done.result, out);
  EXPECT_TRUE(fileExistsAtPath(out));

  // An answer of 0 stands for a dismissed panel. It ends as NotRun, neither failed nor refused.
  ui_->savePanel.answer = 0;
  HandledRequest cancelled = requests().compress({src + "/a"}, "zz");
  EXPECT_EQ(cancelled.status, Status::NotRun);
  EXPECT_FALSE(cancelled.refused());

  ui_->savePanel.answer = 1;
  HandledRequest failed = requests().compress({src + "/a"}, "aa");
  EXPECT_EQ(failed.status, Status::Failed);
  EXPECT_FALSE(failed.refused());
  // The two are the first zz run and the failing aa run.
  EXPECT_EQ(ui_->taskRunner.tasks.size(), 2u) << "the cancelled request ran its tool";
}

}  // namespace
}  // namespace unfurl
