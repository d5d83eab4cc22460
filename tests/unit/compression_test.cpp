// Making archives driven through the request handler and the recording
// front end, with small shell commands run for real.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/file_manager.h"
#include "support/recording_ui.h"
#include "support/test_bundle.h"

namespace unfurl {
namespace {

using test::RecordingFrontEnd;
using test::TestBundle;
using ::testing::HasSubstr;

// Sends compress requests for a table of small services, runs their shell commands for real and
// checks the files written, the outcome and the logged UI calls. SetUp writes the table before it
// builds and starts the front end, then clears the log. A request without an archive path asks the
// save panel, so a test sets the panel's chosen path or answer first; one with a path goes on
// without asking. Most commands print their placeholders one to a line, so the output shows both
// the values and whether the quoting held.
constexpr const char* kEcho =
    "printf '%s\\n' %%DESTINATION_FILE_WITH_PATH%% %%SOURCE_FILES_WITHOUT_PATHS%% -- %%SOURCE_FILES_WITH_PATHS%% -- "
    "%%SOURCE_FILES_PATH%% \"$PWD\" > %%DESTINATION_FILE_WITH_PATH%%";

// Absolute paths only: right whichever folder the command runs in.
constexpr const char* kPaths = "printf '%s\\n' %%SOURCE_FILES_WITH_PATHS%% \"$PWD\" > %%DESTINATION_FILE_WITH_PATH%%";

class CompressionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Builds an entry with just an extension and a command; services that need more keys are
    // spelled out in full below.
    auto service = [](const char* extension, const char* command) {
      return PlistValue(PlistDictionary{{"file_extension", extension}, {"command", command}});
    };
    PlistDictionary services{
        {"echo", service(".echo", kEcho)},
        {"fail", service(".fail", "echo broken >&2; exit 1")},
        {"warn", service(".warn", "echo careful >&2; touch %%DESTINATION_FILE_WITH_PATH%%")},
        {"plain", service(".plain", "touch made-here")},
        {"paths", service(".paths", kPaths)},
        {"missing", PlistValue(PlistDictionary{{"file_extension", ".missing"},
                                               {"command", "%%WRAPPED_PROGRAM_UNFURL-NO-SUCH-TOOL%%"},
                                               {"wrapped_programs", "unfurl-no-such-tool"}})},
        {"names", service(".names", "touch made-here; printf '%s\\n' %%SOURCE_FILES_WITHOUT_PATHS%% > made-here")},
        {"folder", service(".folder", "printf '%s\\n' %%SOURCE_FILES_PATH%% > %%DESTINATION_FILE_WITH_PATH%%")},
        // Splits: each part named as 7-Zip names them, the size in the first.
        {"split", PlistValue(PlistDictionary{
                      {"file_extension", ".split"},
                      {"command", "touch %%DESTINATION_FILE_WITH_PATH%%"},
                      {"volume_command", "printf '%s\\n' %%VOLUME_SIZE%% > %%DESTINATION_FILE_WITH_PATH%%.001; "
                                         "touch %%DESTINATION_FILE_WITH_PATH%%.002"},
                      {"password_command", "cat > %%DESTINATION_FILE_WITH_PATH%%"}})},
    };
    bundle_.writeResource("servicesConfig.plist", writePropertyList(PlistValue(services)));
    ui_ = std::make_unique<RecordingFrontEnd>(bundle_.settingsPath, bundle_.bundlePath);
    ui_->start();
    ASSERT_TRUE(ui_->alerts.shown.empty());
    ui_->log.calls.clear();
    // The tests name files under these folders without creating them, as the commands only print
    // the names. The space in the second folder's name puts the quoting to work.
    src_ = bundle_.root + "/src";
    other_ = bundle_.root + "/other dir";
    ASSERT_TRUE(createDirectory(src_).ok());
    ASSERT_TRUE(createDirectory(other_).ok());
  }
  // Through the save panel, as the file managers' actions and --service ask.
  HandledRequest request(const std::string& key, const std::vector<std::string>& files) {
    return ui_->requests->compress(files, key);
  }
  // Saved as `archive`, as the Compress dialog asks.
  HandledRequest make(const std::vector<std::string>& files, const std::string& key, const std::string& archive,
                      const Secret* password = nullptr, const std::string& volumeSize = std::string()) {
    // A null password means no encryption and an empty size means no split.
    return ui_->requests->compress(files, key, archive, password, volumeSize);
  }

  // Built before ui_ and destroyed after it, as the front end is given its paths.
  TestBundle bundle_;
  std::unique_ptr<RecordingFrontEnd> ui_;
  std::string src_, other_;
};

// A volume size goes to the service's command for volumes, and the first
// part is the result shown; a size the tools cannot read, a service that
// cannot split, or one that cannot split what it encrypts are refused
// before anything runs.
TEST_F(CompressionTest, AVolumeSizeSplitsThroughTheServicesCommandForVolumes) {
  const std::string archive = bundle_.root + "/out.split";
  RequestOutcome split = make({src_ + "/a"}, "split", archive, nullptr, "64k");
  EXPECT_EQ(split.status, RequestOutcome::Status::Done) << split.message << split.details;
  // The command for volumes writes only out.split.001 and out.split.002, so the path that was
  // asked for names no file and cannot be what is shown.
  EXPECT_EQ(split.result, archive + ".001");
  EXPECT_EQ(contentsOfFile(archive + ".001").value_or(""), "64k\n");
  // The space at the end closes the path, so a call for a longer name would not be counted.
  EXPECT_EQ(ui_->log.count("workspace.selectFile " + archive + ".001 "), 1) << ::testing::PrintToString(ui_->log.calls);

  const Secret password("pw");
  struct Refused {
    const char* service;
    const char* size;
    bool encrypted;
    const char* reason;
  };
  // "64" has no unit, "0m" is a size of zero and "1x" has an unknown unit. The plain service has
  // no command for volumes, and the last row asks for a split and a password together.
  for (const Refused& refused : {Refused{"split", "64", false, "is no volume size"},
                                 Refused{"split", "0m", false, "is no volume size"},
                                 Refused{"split", "1x", false, "is no volume size"},
                                 Refused{"plain", "10m", false, "cannot be split into volumes"},
                                 Refused{"split", "10m", true, "cannot be split into volumes and encrypted at once"}}) {
    SCOPED_TRACE(std::string(refused.service) + " " + refused.size);
    const std::string other = bundle_.root + "/refused." + refused.service;
    RequestOutcome outcome =
        make({src_ + "/a"}, refused.service, other, refused.encrypted ? &password : nullptr, refused.size);
    EXPECT_EQ(outcome.status, RequestOutcome::Status::Failed);
    EXPECT_THAT(outcome.message, HasSubstr(refused.reason));
    EXPECT_FALSE(fileExistsAtPath(other));
    EXPECT_FALSE(fileExistsAtPath(other + ".001"));
  }
  // The plain service would have left this file had its command been started.
  EXPECT_FALSE(fileExistsAtPath(src_ + "/made-here")) << "nothing ran";
}

TEST_F(CompressionTest, SaveFileAsksForTheTypeFromHome) {
  ui_->savePanel.chosen = bundle_.root + "/out.echo";
  request("echo", {src_ + "/a"});
  EXPECT_EQ(ui_->savePanel.title, "CFTAOT echo");
  // The panel takes the type without the dot, while the suggested file name keeps it: "a" and
  // ".echo" give "a.echo".
  EXPECT_EQ(ui_->savePanel.requiredFileType, "echo");
  EXPECT_EQ(ui_->savePanel.presetFile, "a.echo");
  // The starting folder is checked only where HOME is set.
  if (const char* home = std::getenv("HOME")) {
    EXPECT_EQ(ui_->savePanel.directory, home);
  }
}

TEST_F(CompressionTest, TheSavePanelSuggestsTheItemsOrTheirFoldersName) {
  struct Case {
    std::vector<std::string> files;
    std::string suggested;
  };
  // One item gives its own name, with its extension kept and a trailing slash dropped. Several
  // items give the name of the folder they share, so src/one and src/two become "src.echo". For /a
  // and /b that folder is the root, and the suggestion is empty.
  const std::vector<Case> cases = {
      {{src_ + "/notes.txt"}, "notes.txt.echo"},
      {{src_ + "/photos/"}, "photos.echo"},
      {{src_ + "/one", src_ + "/two"}, "src.echo"},
      {{other_ + "/$x", other_ + "/y"}, "other dir.echo"},
      {{"/etc"}, "etc.echo"},
      {{"/a", "/b"}, ""},  // the root folder has no name to give
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files.front());
    ui_->savePanel.answer = 0;  // cancelled: only the question matters
    // A value no case expects, so the empty suggestion of the last case must have been set and not
    // merely left over.
    ui_->savePanel.presetFile = "unset";
    request("echo", c.files);
    EXPECT_EQ(ui_->savePanel.presetFile, c.suggested);
  }
}

TEST_F(CompressionTest, OneFileGivesItsQuotedNamePathAndDirectory) {
  std::string out = bundle_.root + "/out.echo";
  ui_->savePanel.chosen = out;
  request("echo", {src_ + "/a b"});
  // The lines are the archive, the bare name, the full path, the source folder and the working
  // directory, with "--" between the groups. src_ comes twice because the last two are the same
  // folder. "a b" stays on one line only if the shell took it as one argument.
  EXPECT_EQ(contentsOfFile(out).optional(), out + "\na b\n--\n" + src_ + "/a b\n--\n" + src_ + "\n" + src_ + "\n");
  // The list is exact and in order: the change is announced before the archive is selected, and
  // nothing else was shown.
  EXPECT_THAT(ui_->log.calls, ::testing::ElementsAre("savePanel.run " + ui_->savePanel.directory,
                                                     "workspace.noteFileSystemChanged",
                                                     "workspace.selectFile " + out + " " + bundle_.root));
}

TEST_F(CompressionTest, ThreeFilesFromTwoDirectoriesRunInTheLastOnesDirectory) {
  // Allowed only because the command names every item by its full path.
  std::string out = bundle_.root + "/out.paths";
  ui_->savePanel.chosen = out;
  request("paths", {src_ + "/one", src_ + "/\"two\"", other_ + "/$three"});
  ASSERT_EQ(ui_->log.count("errorWindow"), 0) << ui_->errorTextField.text;
  // The quotes and the dollar sign come out as typed, so the shell neither removed nor expanded
  // them. The last line is $PWD, the folder of the last item.
  EXPECT_EQ(contentsOfFile(out).optional(),
            src_ + "/one\n" + src_ + "/\"two\"\n" + other_ + "/$three\n" + other_ + "\n");
  EXPECT_EQ(ui_->log.count("workspace.selectFile " + out), 1);
}

TEST_F(CompressionTest, ASelectionFromSeveralFoldersIsRefusedBeforeTheSavePanel) {
  std::string third = bundle_.root + "/third";
  ASSERT_TRUE(createDirectory(third).ok());
  // Every command that names items by their bare names or by their folder,
  // or not at all, runs in one folder and so cannot take such a selection.
  for (const char* key : {"echo", "names", "folder", "plain"}) {
    SCOPED_TRACE(key);
    ui_->log.calls.clear();
    ui_->errorTextField.text.clear();
    // Old text in the window must be cleared by the refusal, or it would look like the output of
    // this request.
    ui_->errorTextView.text = "left from before";
    // The panel has an answer ready, so a request that wrongly went on would get as far as writing
    // a file, and the checks below would see it.
    ui_->savePanel.chosen = bundle_.root + "/out." + key;
    EXPECT_TRUE(request(key, {src_ + "/one", src_ + "/two", other_ + "/three", third + "/four"}).failed());
    // Only the first two folders that differ are named; the third is left out.
    EXPECT_EQ(ui_->errorTextField.text, "SFSF " + src_ + " " + other_);
    EXPECT_EQ(ui_->log.count("errorWindow.present"), 1) << "refused once";
    EXPECT_EQ(ui_->errorTextView.text, "");
    EXPECT_EQ(ui_->log.count("savePanel"), 0) << "the user was asked where to save a refused archive";
    EXPECT_EQ(ui_->log.count("workspace"), 0);
    EXPECT_FALSE(fileExistsAtPath(bundle_.root + "/out." + key));
    // Both the first and the last folder of the selection are checked, since either could be the
    // one a command ran in.
    EXPECT_FALSE(fileExistsAtPath(src_ + "/made-here"));
    EXPECT_FALSE(fileExistsAtPath(third + "/made-here"));
  }
}

TEST_F(CompressionTest, ASelectionFromSeveralFoldersRunsNothingWhenTheArchiveIsChosenAlready) {
  std::string out = bundle_.root + "/out.names";
  // The refusal does not hang on the save panel: it also comes when the path is given. The folders
  // are named in the order of the selection, here other_ first.
  RequestOutcome refused = make({other_ + "/one", src_ + "/two"}, "names", out);
  EXPECT_TRUE(refused.failed());
  EXPECT_EQ(refused.subject, out);
  EXPECT_EQ(ui_->errorTextField.text, "SFSF " + other_ + " " + src_);
  EXPECT_EQ(ui_->log.count("errorWindow.present"), 1) << "refused once";
  EXPECT_FALSE(fileExistsAtPath(src_ + "/made-here"));
  EXPECT_EQ(ui_->log.count("workspace"), 0);
}

// Each refusal is told once, at the end of the request: a tool that is
// missing in an alert (before the save panel), a failed run in the error
// window.
TEST_F(CompressionTest, AMissingToolIsAlertedAndAFailedRunReportedOnce) {
  HandledRequest missing = request("missing", {src_ + "/a"});
  EXPECT_TRUE(missing.failed());
  ASSERT_EQ(ui_->alerts.shown.size(), 1u);
  // The alert says just what the caller gets, so a front end that also showed the returned message
  // would tell it twice.
  EXPECT_EQ(ui_->alerts.shown[0].message, missing.message);
  EXPECT_THAT(missing.message, HasSubstr("MNP .missing unfurl-no-such-tool"));
  EXPECT_EQ(ui_->log.count("savePanel"), 0);
  EXPECT_EQ(ui_->log.count("errorWindow"), 0);

  ui_->log.calls.clear();
  ui_->savePanel.chosen = bundle_.root + "/out.fail";
  EXPECT_TRUE(request("fail", {src_ + "/a"}).failed());
  EXPECT_EQ(ui_->log.count("errorWindow.present"), 1);
  // Only the log was cleared above, not the alerts, so this one is still the alert for the missing
  // tool.
  EXPECT_EQ(ui_->alerts.shown.size(), 1u) << "a failed run is no alert";
}

TEST_F(CompressionTest, ASelectedFoldersTrailingSlashKeepsItInItsFolder) {
  std::string out = bundle_.root + "/out.folder";
  ui_->savePanel.chosen = out;
  // If the slash were kept, the first item's folder would be taken as "a folder" and the second's
  // as src_. The two would differ, and this service would be refused for a selection from several
  // folders.
  request("folder", {src_ + "/a folder/", src_ + "/b"});
  ASSERT_EQ(ui_->log.count("errorWindow"), 0) << ui_->errorTextField.text;
  EXPECT_EQ(contentsOfFile(out).optional(), src_ + "\n");
}

TEST_F(CompressionTest, TraceShowsExactPlaceholderValues) {
  ui_->defaults.setArgumentDomain({{"Debug", "YES"}, {"RunTask", "NO"}});
  std::string out = bundle_.root + "/out.plain";
  ui_->savePanel.chosen = out;
  request("plain", {src_ + "/a", src_ + "/b c"});
  // The comparison is exact, spaces included: the list with paths ends in a space after its last
  // item, the list without paths does not. All four placeholders are listed although the command
  // uses none of them. Any change to the trace has to be made here too.
  std::string expected =
      "archiveDirectoryPath =  " + src_ + "\n"
      "shellPath =  /bin/sh\n"
      "shellArgs =  (-c)\n"
      "command = touch made-here\n"
      "%%DESTINATION_FILE_WITH_PATH%% = \"" + out + "\"\n"
      "%%SOURCE_FILES_WITHOUT_PATHS%% = \"a\" \"b c\"\n"
      "%%SOURCE_FILES_WITH_PATHS%% = \"" + src_ + "/a\" \"" + src_ + "/b c\" \n"
      "%%SOURCE_FILES_PATH%% = \"" + src_ + "\"\n"
      "-----------------\n"
      "Simulated command - \n"
      "/bin/sh -c touch made-here\n"
      "** NOTE: TASK WILL NOT BE EXECUTED ***\n"
      "not confined: the setting ConfineTools is NO\n";
  EXPECT_EQ(ui_->debugTextView.text, expected);
  EXPECT_FALSE(fileExistsAtPath(src_ + "/made-here"));
  EXPECT_EQ(ui_->log.count("workspace"), 0);
  EXPECT_EQ(ui_->log.count("errorWindow"), 0);
}

TEST_F(CompressionTest, TraceWithRunTaskHasNoNoteAndRunsInTheSourceDirectory) {
  ui_->defaults.setArgumentDomain({{"Debug", "YES"}, {"RunTask", "YES"}});
  ui_->savePanel.chosen = bundle_.root + "/out.plain";
  request("plain", {src_ + "/a"});
  // The note that the task will not be executed would stand between these lines, so matching the
  // end of the trace proves it is absent.
  EXPECT_THAT(ui_->debugTextView.text, ::testing::EndsWith("Simulated command - \n/bin/sh -c touch made-here\n"
                                                                "not confined: the setting ConfineTools is NO\n"));
  ASSERT_EQ(ui_->taskRunner.tasks.size(), 1u);
  const test::RecordedTask& task = ui_->taskRunner.tasks[0];
  EXPECT_EQ(task.request.launchPath, "/bin/sh");
  // The command writes to a relative name, so this folder decides where made-here appears.
  EXPECT_EQ(task.request.directory, src_);
  EXPECT_THAT(task.request.arguments, ::testing::ElementsAre("-c", "touch made-here"));
  EXPECT_EQ(task.request.directoryDescriptor, -1);
  EXPECT_TRUE(fileExistsAtPath(src_ + "/made-here"));
}

TEST_F(CompressionTest, NonZeroStatusIsReportedAndNothingIsSelected) {
  // The percent sign must reach the message as plain text. If the path were read as a printf
  // format, "% o" would be taken for a conversion.
  std::string out = bundle_.root + "/50% out.fail";
  ui_->savePanel.chosen = out;
  request("fail", {src_ + "/a"});
  EXPECT_EQ(ui_->errorTextField.text, "EWC " + out);
  EXPECT_EQ(ui_->errorTextView.text, "broken\n");
  EXPECT_EQ(ui_->log.count("workspace"), 0);
}

TEST_F(CompressionTest, TheOutcomeNamesTheArchiveMadeOrWhatFailed) {
  std::string made = bundle_.root + "/out.plain";
  ui_->savePanel.chosen = made;
  RequestOutcome done = request("plain", {src_ + "/a"});
  EXPECT_EQ(done.status, RequestOutcome::Status::Done);
  EXPECT_EQ(done.subject, made);
  // This command makes made-here and not out.plain, so the result is the path asked for, given on
  // a status of zero.
  EXPECT_EQ(done.result, made);

  std::string failing = bundle_.root + "/out.fail";
  RequestOutcome failed = make({src_ + "/a"}, "fail", failing);
  EXPECT_EQ(failed.status, RequestOutcome::Status::Failed);
  // A failed request still says which archive it was about, but has no result to show.
  EXPECT_EQ(failed.subject, failing);
  EXPECT_EQ(failed.result, std::nullopt);
  EXPECT_EQ(failed.message, "EWC " + failing);
  EXPECT_EQ(failed.details, "broken\n");

  ui_->defaults.setArgumentDomain({{"RunTask", "NO"}});
  // With RunTask off the outcome is neither done nor failed, even though an archive path was
  // given.
  RequestOutcome notRun = make({src_ + "/a"}, "plain", made);
  EXPECT_EQ(notRun.status, RequestOutcome::Status::NotRun);
}

TEST_F(CompressionTest, WarningsWithStatusZeroAreASuccess) {
  std::string out = bundle_.root + "/out.warn";
  ui_->savePanel.chosen = out;
  request("warn", {src_ + "/a"});
  // The status alone decides: text on standard error with a status of zero opens no error window.
  EXPECT_EQ(ui_->log.count("errorWindow"), 0);
  EXPECT_EQ(ui_->log.count("workspace.selectFile " + out), 1);
}

TEST_F(CompressionTest, NoFilesAnUnknownServiceOrACancelledPanelEndSilently) {
  // Refused with a reason for the front end to say; nothing is shown here.
  EXPECT_EQ(request("echo", {}).refusal, HandledRequest::Refusal::NoFiles);
  EXPECT_EQ(request("no-such-service", {src_ + "/a"}).refusal, HandledRequest::Refusal::UnknownService);
  EXPECT_TRUE(ui_->log.calls.empty());

  ui_->savePanel.answer = 0;
  // A path is set although the panel is cancelled, so it is the answer of 0 that stops the request
  // and not a missing path.
  ui_->savePanel.chosen = bundle_.root + "/out.plain";
  EXPECT_EQ(request("plain", {src_ + "/a"}).status, RequestOutcome::Status::NotRun);
  EXPECT_FALSE(fileExistsAtPath(src_ + "/made-here"));
  EXPECT_EQ(ui_->log.count("workspace"), 0);
}

TEST_F(CompressionTest, TenThousandFilesGoIntoOneCommand) {
  // Each bare name takes up to 19 bytes with its quotes and a space, so the names alone come to
  // about 190,000 bytes. Linux, with its usual page size, caps a single argument at 128 KiB, so
  // there the command cannot reach the shell as one "-c" argument.
  std::vector<std::string> files;
  for (int i = 0; i < 10000; ++i) files.push_back(src_ + "/file number " + std::to_string(i));
  std::string out = bundle_.root + "/out.echo";
  ui_->savePanel.chosen = out;
  request("echo", files);
  ASSERT_EQ(ui_->log.count("errorWindow"), 0) << ui_->errorTextView.text;
  std::string written = *contentsOfFile(out);
  // The newlines on both sides match a whole line. The lines with full paths have a slash before
  // the name, so only the list of bare names can match; the first and last names show that neither
  // end was cut off.
  EXPECT_THAT(written, HasSubstr("\nfile number 0\n"));
  EXPECT_THAT(written, HasSubstr("\nfile number 9999\n"));
}

}  // namespace
}  // namespace unfurl
