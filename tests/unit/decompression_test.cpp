// Matching files to archive types and opening them, driven through the
// recording front end; the commands are small shell scripts run for real.
#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "decompression/matching.h"
#include "foundation/file_manager.h"
#include "support/recording_ui.h"
#include "support/test_bundle.h"
#include "utils/string_utils.h"

namespace unfurl {
namespace {

using test::RecordingFrontEnd;
using test::TestBundle;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// HOME set to a value (or unset, for nullptr) while it lives.
class HomeVariable {
 public:
  explicit HomeVariable(const char* value) {
    // The old value is copied before the change, because setenv and unsetenv may invalidate the
    // text getenv returned. An unset HOME leaves saved_ empty, which the destructor turns back
    // into unset.
    if (const char* old = std::getenv("HOME")) saved_ = old;
    value != nullptr ? ::setenv("HOME", value, 1) : ::unsetenv("HOME");
  }
  ~HomeVariable() { saved_ ? ::setenv("HOME", saved_->c_str(), 1) : ::unsetenv("HOME"); }
  // A copy would restore HOME a second time, possibly after another value had been set.
  HomeVariable(const HomeVariable&) = delete;
  HomeVariable& operator=(const HomeVariable&) = delete;

 private:
  std::optional<std::string> saved_;
};

class DecompressionTest : public ::testing::Test {
 protected:
  // Has to run before the other helpers, which use frontEnd_ without checking it. The
  // configuration is written first so that the front end finds it when it starts, and an alert
  // during start-up fails the test here rather than in some later check.
  ApplicationDelegate& start(const std::string& filesConfig) {
    bundle_.writeResource("filesConfig.plist", filesConfig);
    EXPECT_TRUE(createDirectory(data_).ok());
    frontEnd_ = std::make_unique<RecordingFrontEnd>(bundle_.settingsPath, bundle_.bundlePath);
    ApplicationDelegate& controller = frontEnd_->start();
    // Carries out what start-up posted to the application before the test goes on, so that alerts
    // raised there are seen by the next check.
    frontEnd_->application.runPostedCalls();
    EXPECT_TRUE(frontEnd_->alerts.shown.empty()) << "start-up failed";
    return controller;
  }
  RecordingFrontEnd& ui() { return *frontEnd_; }
  // The type the request to open `path` finds.
  const ArchiveType* typeOf(const std::string& path) {
    // Asks the matcher directly, without opening anything, so paths that do not exist, such as
    // /x/a.zip, can be used. The result is null when no entry matches.
    return matchFileToConfig(frontEnd_->controller->configuration(), path, frontEnd_->bundle).type;
  }
  // Opens `path` as a front end does, after making it (empty) where it is
  // not there yet.
  HandledRequest open(const std::string& path) {
    // A file that is already there keeps its contents, so a test can prepare one first or open the
    // same path twice.
    if (!fileExistsAtPath(path)) {
      EXPECT_TRUE(writeContentsToFile(path, "").ok());
    }
    return frontEnd_->requests->open(path);
  }
  std::string workingDirectory() { return *frontEnd_->controller->appWorkingDirectory(); }
  void settings(std::map<std::string, std::string> values) { frontEnd_->defaults.setArgumentDomain(std::move(values)); }

  // Declared first because data_ is built from its root. Members are destroyed in reverse order,
  // so the front end goes before the bundle whose paths it was given.
  TestBundle bundle_;
  // Where the archives opened are.
  std::string data_ = bundle_.root + "/data";
  std::unique_ptr<RecordingFrontEnd> frontEnd_;
};

// --- matching ---

TEST_F(DecompressionTest, FirstEntryWinsEvenOverALongerExtension) {
  start(R"((
      { file_extension = .gz; command = one; },
      { file_extension = (.tar.gz, .tgz); command = two; }
  ))");
  // Both .gz and .tar.gz end this name; the entry listed first decides, not the longer match.
  EXPECT_EQ(typeOf(data_ + "/a.tar.gz")->command, "one");
  EXPECT_EQ(typeOf(data_ + "/a.tgz")->command, "two");
}

TEST_F(DecompressionTest, LongerExtensionListedFirstIsReachable) {
  start(R"((
      { file_extension = (.tar.gz, .tgz); command = two; },
      { file_extension = .gz; command = one; }
  ))");
  EXPECT_EQ(typeOf(data_ + "/a.tar.gz")->command, "two");
  EXPECT_EQ(typeOf(data_ + "/a.gz")->command, "one");
}

TEST_F(DecompressionTest, MatchingIsAnExactSuffixOfTheNameOnly) {
  start(R"(( { file_extension = .zip; command = z; } ))");
  EXPECT_NE(typeOf("/x/ARCHIVE.ZIP"), nullptr);   // case is ignored when nothing matches exactly
  EXPECT_NE(typeOf("/x/.zip"), nullptr);          // the whole name is the extension
  EXPECT_EQ(typeOf(data_ + "/old.zip/readme"), nullptr);  // only the last component
  // An extension inside the name is not enough: ".zip" occurs in "a.zipx" but does not end it.
  EXPECT_EQ(typeOf("/x/a.zipx"), nullptr);
}

TEST_F(DecompressionTest, TheExtensionThatEndsANameIsTheFirstInListOrder) {
  // Tests the extension choice of a single ArchiveType without a configuration. stringList accepts
  // an array or a lone string, which is why the .gz case below can pass a plain value.
  const auto extensionIn = [](const PlistValue& extensions, const std::string& name) {
    ArchiveType type;
    type.extensions = stringList(extensions);
    return type.extensionEnding(name);
  };
  PlistValue gzFirst(PlistArray{".gz", ".tar.gz"});
  PlistValue tarGzFirst(PlistArray{".tar.gz", ".gz"});
  EXPECT_EQ(extensionIn(gzFirst, "a.tar.gz"), ".gz");
  EXPECT_EQ(extensionIn(tarGzFirst, "a.tar.gz"), ".tar.gz");
  EXPECT_EQ(extensionIn(PlistValue(".gz"), "a.tar.gz"), ".gz");  // a single string
  EXPECT_EQ(extensionIn(tarGzFirst, "a.zip"), std::nullopt);
}

TEST_F(DecompressionTest, AllSupportedExtensionsInOrderWithoutDotsAndDuplicates) {
  ApplicationDelegate& c = start(R"((
      { file_extension = (.tar.gz, .tgz); command = a; },
      { file_extension = .Z; command = b; },
      { file_extension = .tgz; command = c; }
  ))");
  // The second .tgz is dropped and the first keeps its place, while Z keeps its capital. The next
  // check shows that the first entry also answers for .tgz.
  EXPECT_THAT(allSupportedFileExtensions(c.configuration()), ElementsAre("tar.gz", "tgz", "Z"));
  EXPECT_EQ(typeOf("/x/a.tgz")->command, "a");
}

TEST_F(DecompressionTest, EmptyListMatchesNothing) {
  ApplicationDelegate& c = start("()");
  EXPECT_THAT(allSupportedFileExtensions(c.configuration()), IsEmpty());
  EXPECT_EQ(typeOf("/x/a.zip"), nullptr);
}

// --- opening ---

constexpr const char* kAllPlaceholders =
    "%%FILE%%|%%FILENAME-WITHOUT_PATH%%|%%FILENAME-WITHOUT_FILE_EXTENSION%%|"
    "%%FILENAME-WITHOUT_FILE_EXTENSION-WITHOUT_PATH%%|%%FILE_EXTENSION%%|%%TEMPORARY_DIRECTORY%%";

TEST_F(DecompressionTest, TraceShowsEveryPlaceholderAndTheCommandNotRun) {
  start(std::string("({ file_extension = (.tar.gz, .tgz); command = \"") + kAllPlaceholders + "\"; })");
  // Debug asks for the trace and RunTask set to NO stops before the command is started, so the
  // text can be compared without a tool having run.
  settings({{"Debug", "YES"}, {"RunTask", "NO"}});
  open(data_ + "/a.tar.gz");

  // The name is "U_", the file's name without its extension, and a number starting at 0. The whole
  // .tar.gz is taken off, so a.tar.gz gives U_a_0.
  std::string dir = workingDirectory() + "/U_a_0";
  // Names and paths are put in as quoted shell words, while the extension goes in bare. This is
  // the command line as the shell would receive it.
  std::string filled = "\"" + data_ + "/a.tar.gz\"|\"a.tar.gz\"|\"" + data_ + "/a\"|\"a\"|.tar.gz|\"" + dir + "\"";
  // The whole trace is compared, so the order of the lines, the spacing and the closing
  // confinement note all count.
  std::string expected =
      "shellPath =  /bin/sh\n"
      "shellArgs = (-c)\n"
      "command = " + std::string(kAllPlaceholders) + "\n"
      "%%FILE%% = \"" + data_ + "/a.tar.gz\"\n"
      "%%FILENAME-WITHOUT_PATH%% = \"a.tar.gz\"\n"
      "%%FILENAME-WITHOUT_FILE_EXTENSION%% = \"" + data_ + "/a\"\n"
      "%%FILENAME-WITHOUT_FILE_EXTENSION-WITHOUT_PATH%% = \"a\"\n"
      "%%FILE_EXTENSION%% = .tar.gz\n"
      "%%TEMPORARY_DIRECTORY%% = \"" + dir + "\"\n"
      "%%APP_BUNDLE_DIRECTORY%% = \"" + bundle_.bundlePath + "\"\n"
      "%%APP_RESOURCE_DIRECTORY%% = \"" + bundle_.resourcePath + "\"\n"
      "matched by name\n"
      "-----------------\n" +
      describePropertyList(PlistValue(PlistArray{"-c", filled})) + "\n"
      "Simulated command - \n"
      "/bin/sh -c " + filled + "\n"
      "** NOTE: TASK WILL NOT BE EXECUTED ***\n"
      "not confined: the setting ConfineTools is NO\n";
  EXPECT_EQ(ui().debugTextView.text, expected);
  // Nothing ran, nothing is shown, the empty directory stays.
  EXPECT_TRUE(isDirectoryAtPath(dir));
  EXPECT_THAT(*contentsOfDirectory(dir), IsEmpty());
  EXPECT_EQ(ui().log.count("workspace"), 0);
  EXPECT_EQ(ui().log.count("errorWindow"), 0);
}

// What a request's tool may touch: it writes in its extraction directory
// alone, reads the archive and the other parts of its set (not other files
// beside it), may list the folder only for a set or a name that a tool
// reads as a pattern, and gets its temporary directory in the working
// directory.
TEST_F(DecompressionTest, TheRequestNamesWhatItsToolMayTouch) {
  start(R"(({ file_extension = (.7z.001, .7z); command = "true"; }))");
  settings({{"ConfineTools", "YES"}});
  const std::string folder = bundle_.root + "/archives";
  ASSERT_TRUE(createDirectory(folder).ok());
  // settings.txt and set.txt start like the set's parts but are no parts of it, so neither may
  // turn up among the readable files.
  for (const char* name : {"set.7z.001", "set.7z.002", "set.7z.003", "settings.txt", "set.txt", "single.7z",
                           "odd[1].7z"}) {
    ASSERT_TRUE(writeContentsToFile(folder + "/" + name, "x").ok());
  }
  struct Case {
    const char* opened;
    std::vector<std::string> readable;
    bool listable;
  };
  // The brackets in odd[1].7z can be read as a pattern, so its folder becomes listable although it
  // is a single file and the one readable path. single.7z has neither reason and gets no folder.
  const std::vector<Case> cases = {
      {"set.7z.001", {"set.7z.001", "set.7z.002", "set.7z.003"}, true},
      {"single.7z", {"single.7z"}, false},
      {"odd[1].7z", {"odd[1].7z"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opened);
    // Forgets the previous case's run, so that index 0 below is the run of this case.
    ui().taskRunner.tasks.clear();
    const RequestOutcome outcome = open(folder + "/" + c.opened);
    ASSERT_EQ(ui().taskRunner.tasks.size(), 1u) << outcome.message;
    const ConfinementRequest& confinement = ui().taskRunner.tasks[0].request.confinement;
    EXPECT_TRUE(confinement.enabled);
    EXPECT_THAT(confinement.writable, ElementsAre(ui().taskRunner.tasks[0].request.directory));
    std::vector<std::string> readable;
    for (const std::string& path : c.readable) readable.push_back(folder + "/" + path);
    // The order of the readable files is left open; what counts is that none is missing and none
    // is added.
    EXPECT_THAT(confinement.readable, ::testing::UnorderedElementsAreArray(readable));
    EXPECT_EQ(confinement.listable, c.listable ? std::vector<std::string>{folder} : std::vector<std::string>{});
    EXPECT_EQ(confinement.scratchParent, workingDirectory());
    EXPECT_THAT(confinement.programs, ::testing::Contains(bundle_.bundlePath));
  }
}

TEST_F(DecompressionTest, TraceWithRunTaskHasNoNoteAndTheCommandRuns) {
  start(R"(({ file_extension = .zip; command = "touch %%TEMPORARY_DIRECTORY%%/made"; }))");
  settings({{"Debug", "YES"}, {"RunTask", "YES"}});
  open(data_ + "/my.data.zip");
  // Dots in the name become underscores in the directory's name: my.data.zip gives U_my_data_0.
  std::string dir = workingDirectory() + "/U_my_data_0";
  EXPECT_THAT(ui().debugTextView.text, ::testing::EndsWith("Simulated command - \n/bin/sh -c touch \"" + dir +
                                                                 "\"/made\nnot confined: the setting ConfineTools is NO\n"));
  // The run the trace shows, started in the extraction directory held open.
  ASSERT_EQ(ui().taskRunner.tasks.size(), 1u);
  const test::RecordedTask& task = ui().taskRunner.tasks[0];
  EXPECT_EQ(task.request.launchPath, "/bin/sh");
  EXPECT_EQ(task.request.directory, dir);
  // The placeholder is replaced by a quoted path, so "/made" follows the closing quote. The shell
  // joins both parts into one word.
  EXPECT_THAT(task.request.arguments, ElementsAre("-c", "touch \"" + dir + "\"/made"));
  EXPECT_EQ(task.descriptorDirectory, dir);
  EXPECT_TRUE(fileExistsAtPath(dir + "/made"));
  EXPECT_THAT(ui().log.calls, ::testing::Contains("workspace.openFile " + dir + " Workspace"));
}

TEST_F(DecompressionTest, NameValuesKeepDotsWhileTheDirectoryNameDoesNot) {
  start(R"(({ file_extension = .zip; command = "x %%FILENAME-WITHOUT_FILE_EXTENSION-WITHOUT_PATH%%"; }))");
  // A scripted result answers the request in place of a real run. The command "x" need not exist,
  // since the test looks at the arguments that were recorded.
  ui().taskRunner.scripted.push_back(TaskResult{});
  open(data_ + "/my.data.zip");
  ASSERT_EQ(ui().taskRunner.tasks.size(), 1u);
  // The value passed to the tool keeps its dot, my.data, while the directory checked next is named
  // with my_data.
  EXPECT_THAT(ui().taskRunner.tasks[0].request.arguments, ElementsAre("-c", "x \"my.data\""));
  EXPECT_EQ(ui().taskRunner.tasks[0].request.directory, workingDirectory() + "/U_my_data_0");
  EXPECT_TRUE(isDirectoryAtPath(workingDirectory() + "/U_my_data_0"));
}

TEST_F(DecompressionTest, TheRunnersAnswerIsWhatIsReported) {
  start(R"(({ file_extension = .zip; command = "touch made"; }))");
  // The command would succeed if it were run, so a reported status of 137 and the text "Killed"
  // can come from nowhere but the scripted answer. The absent file "made" confirms it.
  TaskResult killed;
  killed.terminationStatus = 137;
  killed.standardError = "Killed\n";
  ui().taskRunner.scripted.push_back(killed);
  RequestOutcome outcome = open(data_ + "/a.zip");
  std::string dir = workingDirectory() + "/U_a_0";
  EXPECT_EQ(outcome.status, RequestOutcome::Status::Failed);
  EXPECT_EQ(ui().errorTextField.text, "EWD " + data_ + "/a.zip");
  EXPECT_EQ(ui().errorTextView.text, "Killed\n");
  EXPECT_FALSE(fileExistsAtPath(dir + "/made")) << "the answered run ran for real";
  EXPECT_EQ(ui().log.count("workspace"), 0);
}

TEST_F(DecompressionTest, ExtractionDirectoriesAreNumberedAndNeverReused) {
  start(R"(({ file_extension = (.zip, .tar.gz); command = "true"; }))");
  open(data_ + "/a.tar.gz");
  open(data_ + "/a.tar.gz");
  open(data_ + "/a.b.zip");
  open(data_ + "/a_b.zip");
  open(data_ + "/50%.zip");
  open(data_ + "/.zip");
  std::vector<std::string> names = *contentsOfDirectory(workingDirectory());
  // The number is counted for each resulting name, not for each archive: a.b.zip and a_b.zip both
  // become U_a_b, so the second gets 1. A file called just .zip leaves nothing between the two
  // underscores, and the percent sign is kept.
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("U_a_0", "U_a_1", "U_a_b_0", "U_a_b_1", "U_50%_0", "U__0"));
}

TEST_F(DecompressionTest, PlaceholderTextInANameReachesTheToolUnchanged) {
  start(R"(({ file_extension = .zip; command = "printf '%s' %%FILE%% > %%TEMPORARY_DIRECTORY%%/got"; }))");
  // The name holds placeholder text, quotes, a variable, backquotes and a backslash. If replaced
  // text were searched again, %%FILE_EXTENSION%% would turn into .zip; if the quoting were weaker,
  // the shell would expand $x or run y. printf '%s' adds no newline, so the file must equal the
  // path exactly.
  std::string path = data_ + "/%%FILE_EXTENSION%% \"$x\" `y` \\z.zip";
  open(path);
  EXPECT_EQ(contentsOfFile(workingDirectory() + "/U_%%FILE_EXTENSION%% \"$x\" `y` \\z_0/got").optional(), path);
}

// One command and its two separate effects: whether the error window appears and whether the
// extraction directory is shown. A run can have both, as when a tool warns but still unpacks.
struct RunCase {
  const char* name;
  const char* command;
  bool reported;
  bool shown;
};

class DecompressionRunTest : public DecompressionTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(DecompressionRunTest, ReportsAndShowsByStandardErrorStatusAndContents) {
  // The command goes inside a quoted property list string, so the table's commands must not
  // contain double quotes.
  start(std::string("({ file_extension = .zip; command = \"") + GetParam().command + "\"; })");
  RequestOutcome outcome = open(data_ + "/a.zip");
  std::string dir = workingDirectory() + "/U_a_0";
  EXPECT_EQ(ui().log.count("errorWindow.present"), GetParam().reported ? 1 : 0);
  if (GetParam().reported) {
    EXPECT_EQ(ui().errorTextField.text, "EWD " + data_ + "/a.zip");
  }
  EXPECT_EQ(ui().log.count("workspace.openFile " + dir + " Workspace"), GetParam().shown ? 1 : 0);
  // The directory is there after every outcome, including the failed ones that show nothing.
  EXPECT_TRUE(isDirectoryAtPath(dir));
  // What the request came to says the same as the windows.
  EXPECT_EQ(outcome.subject, data_ + "/a.zip");
  EXPECT_EQ(outcome.status, GetParam().reported ? RequestOutcome::Status::Failed : RequestOutcome::Status::Done);
  EXPECT_EQ(outcome.result, GetParam().shown ? std::optional<std::string>(dir) : std::nullopt);
  EXPECT_EQ(outcome.message, GetParam().reported ? "EWD " + data_ + "/a.zip" : "");
  EXPECT_EQ(outcome.details, GetParam().reported ? ui().errorTextView.text : "");
}

TEST_F(DecompressionTest, ARequestThatRunsNothingSaysWhy) {
  start(R"(({ file_extension = .zip; command = "touch f"; }))");
  // An unmatched file is refused with a message naming the reason; no command or extraction
  // directory is involved.
  RequestOutcome unmatched = open(data_ + "/a.txt");
  EXPECT_EQ(unmatched.status, RequestOutcome::Status::Failed);
  EXPECT_EQ(unmatched.subject, data_ + "/a.txt");
  EXPECT_THAT(unmatched.message, ::testing::HasSubstr("no archive type matches"));

  settings({{"RunTask", "NO"}});
  RequestOutcome notRun = open(data_ + "/a.zip");
  // A run held back by the setting has a status of its own, so a caller can tell it from a failure
  // and from a finished run.
  EXPECT_EQ(notRun.status, RequestOutcome::Status::NotRun);
  EXPECT_EQ(notRun.result, std::nullopt);

  settings({{"RunTask", "YES"}});
  // The directory is removed after start-up, which had made it available, so the failure occurs
  // when the request needs a place for its extraction directory.
  ASSERT_TRUE(removeItem(workingDirectory()).ok());
  RequestOutcome noDirectory = open(data_ + "/a.zip");
  EXPECT_EQ(noDirectory.status, RequestOutcome::Status::Failed);
  EXPECT_EQ(noDirectory.message, "DFTDF " + workingDirectory());
}

// A run is reported when the tool writes to standard error, exits non-zero or leaves its directory
// empty; the directory is shown when it holds any entry. So "touch f; exit 1" gives both, "true"
// is reported although its status is 0, and a lone hidden file is enough to count as unpacked.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, DecompressionRunTest,
    ::testing::Values(RunCase{"Success", "touch f", false, true},
                      RunCase{"SuccessWithWarnings", "touch f; echo careful >&2", true, true},
                      RunCase{"FailureWithEntries", "touch f; exit 1", true, true},
                      RunCase{"FailureBeforeUnpacking", "echo broken >&2; exit 2", true, false},
                      RunCase{"SuccessUnpackingNothing", "true", true, false},
                      RunCase{"OnlyAHiddenFile", "touch .hidden", false, true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(DecompressionTest, ErrorWindowShowsTheToolsStandardErrorWhole) {
  // The doubled backslash is for the property list, whose parser reduces it to one; printf then
  // makes the newline. Both lines must arrive, not just the first.
  start(R"(({ file_extension = .zip; command = "printf 'line one\\nline two\\n' >&2; exit 1"; }))");
  // The percent sign in the name shows that the message carries it through literally.
  open(data_ + "/50%.zip");
  EXPECT_EQ(ui().errorTextField.text, "EWD " + data_ + "/50%.zip");
  EXPECT_EQ(ui().errorTextView.text, "line one\nline two\n");
}

TEST_F(DecompressionTest, DebugWindowComesUpBeforeTheErrorWindow) {
  start(R"(({ file_extension = .zip; command = "exit 3"; }))");
  settings({{"Debug", "YES"}, {"RunTask", "YES"}});
  open(data_ + "/a.zip");
  std::vector<std::string> fronts;
  // Keeps just the calls that bring a window up, in the order they were made; the log also holds
  // other calls, such as styling the report views.
  for (const std::string& call : ui().log.calls) {
    if (call.find("present") != std::string::npos) fronts.push_back(call);
  }
  EXPECT_THAT(fronts, ElementsAre("debugWindow.present", "errorWindow.present"));
  // The tool printed nothing, so the window falls back to the text for nothing unpacked instead of
  // staying empty.
  EXPECT_EQ(ui().errorTextView.text, "NWU");
}

TEST_F(DecompressionTest, DirectoryViewFileIsWrittenOnlyIntoAShownDirectory) {
  start(R"((
      { file_extension = .zip; command = "touch unpacked"; },
      { file_extension = .rar; command = "true"; }
  ))");
  settings({{"RhapsodyDirHack", "YES"}, {"RhapsodyDirViewName", "Icon View"}});
  open(data_ + "/a.zip");
  // a.rar shares the name part "a" with a.zip, so it gets U_a_1. Its command unpacks nothing, the
  // directory is not shown, and no view file may appear in it.
  open(data_ + "/a.rar");
  std::string dir = workingDirectory() + "/U_a_0";
  Result<PlistValue> view = readPropertyListFile(dir + "/.dir5_0.wmd");
  ASSERT_TRUE(view);
  EXPECT_EQ(*view, PlistValue(PlistDictionary{{"RootNode", dir}, {"ViewName", "Icon View"}}));
  EXPECT_FALSE(fileExistsAtPath(workingDirectory() + "/U_a_1/.dir5_0.wmd"));
}

TEST_F(DecompressionTest, NoMatchingTypeDoesNothing) {
  start(R"(({ file_extension = .zip; command = "true"; }))");
  ui().log.calls.clear();  // start-up's styling of the report views
  for (const char* name : {"a.txt", "b.txt"}) {
    const HandledRequest handled = open(data_ + "/" + name);
    // The refusal tells a caller that no entry matched without it having to read the message text.
    EXPECT_EQ(handled.refusal, HandledRequest::Refusal::NoArchiveType);
  }
  // Matching comes before the extraction directory is made, so a refused file leaves no empty
  // directory behind.
  EXPECT_THAT(*contentsOfDirectory(workingDirectory()), IsEmpty());
  EXPECT_THAT(ui().log.calls, IsEmpty());
  EXPECT_TRUE(ui().alerts.shown.empty());
}

TEST_F(DecompressionTest, MissingWorkingDirectoryGivesTheAlertAndRunsNothing) {
  start(R"(({ file_extension = .zip; command = "true"; }))");
  settings({{"Debug", "YES"}});
  // Has to follow start(), which needs the working directory in place to come up without an alert.
  ASSERT_TRUE(removeItem(workingDirectory()).ok());
  open(data_ + "/a.zip");
  ASSERT_EQ(ui().alerts.shown.size(), 1u);
  EXPECT_EQ(ui().alerts.shown[0].message, "DFTDF " + workingDirectory());
  EXPECT_EQ(ui().alerts.shown[0].defaultButton, "OK");
  EXPECT_FALSE(ui().alerts.shown[0].alternateButton);
  // Debug is on, yet no trace window comes up: the request ends at the missing directory before
  // there is a run to describe.
  EXPECT_EQ(ui().log.count("debugWindow"), 0);
}

TEST_F(DecompressionTest, NoShellIsReportedInsteadOfRunningNothing) {
  start(R"(({ file_extension = .zip; command = "true"; }))");
  ui().defaults.setObject("DefaultShell", PlistValue(PlistArray{}));  // not a string: no shell
  open(data_ + "/a.zip");
  EXPECT_EQ(ui().errorTextField.text, "EWD " + data_ + "/a.zip");
  // The error text names the setting, so the user learns what to correct rather than seeing an
  // empty failure.
  EXPECT_THAT(ui().errorTextView.text, ::testing::HasSubstr("DefaultShell"));
}

TEST_F(DecompressionTest, OpenPanelOffersEveryTypeFromHomeAndOpensInOrder) {
  start(R"(({ file_extension = (.zip, .tar.gz); command = "touch x"; }))");
  ui().openPanel.chosen = {data_ + "/one.zip", data_ + "/two.tar.gz", data_ + "/three.zip"};
  // Points HOME at the bundle's root for this test, so the panel's starting directory can be
  // compared with a known path. The old value returns when the object goes out of scope.
  HomeVariable home(bundle_.root.c_str());
  // As the desktop's File > Open does: each file picked is opened in turn.
  const std::vector<std::string> chosen = ui().requests->chooseArchivesToOpen();
  EXPECT_TRUE(ui().openPanel.allowsMultipleSelection);
  // The panel gets the extensions without their leading dots, and .tar.gz stays one type.
  EXPECT_THAT(ui().openPanel.types, ElementsAre("zip", "tar.gz"));
  EXPECT_EQ(ui().openPanel.directory, bundle_.root);
  EXPECT_EQ(chosen, ui().openPanel.chosen);
  for (const std::string& file : chosen) open(file);
  std::vector<std::string> shown;
  for (const std::string& call : ui().log.calls) {
    // rfind with position 0 tests whether the call starts with this text, leaving only the
    // directories shown, in order.
    if (call.rfind("workspace.openFile", 0) == 0) shown.push_back(call);
  }
  std::string w = workingDirectory();
  EXPECT_THAT(shown, ElementsAre("workspace.openFile " + w + "/U_one_0 Workspace",
                                 "workspace.openFile " + w + "/U_two_0 Workspace",
                                 "workspace.openFile " + w + "/U_three_0 Workspace"));
}

TEST_F(DecompressionTest, WithoutHomeTheOpenPanelStartsInTheAccountsHome) {
  start(R"(({ file_extension = .zip; command = "touch x"; }))");
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  ui().openPanel.answer = 0;
  // With HOME unset, the home directory from the account database has to serve as the starting
  // point.
  HomeVariable home(nullptr);
  ui().requests->chooseArchivesToOpen();
  EXPECT_EQ(ui().openPanel.directory, account->pw_dir);
}

TEST_F(DecompressionTest, CancelledOpenPanelChoosesNothing) {
  start(R"(({ file_extension = .zip; command = "touch x"; }))");
  ui().openPanel.answer = 0;
  // A file is left selected on purpose: the panel's answer of 0 must count, not the selection.
  ui().openPanel.chosen = {data_ + "/one.zip"};
  EXPECT_THAT(ui().requests->chooseArchivesToOpen(), IsEmpty());
  EXPECT_THAT(*contentsOfDirectory(workingDirectory()), IsEmpty());
}


// --- outcomes that unpack nothing, and what the archive did to its directory ---

TEST_F(DecompressionTest, NothingUnpackedIsReportedWithTheToolsWordsOrSaysSo) {
  start(R"((
      { file_extension = .zip; command = "true"; },
      { file_extension = .rar; command = "echo 'not an archive' >&2"; }
  ))");
  open(data_ + "/empty.zip");
  EXPECT_EQ(ui().errorTextField.text, "EWD " + data_ + "/empty.zip");
  // A tool that exits with 0, prints nothing and unpacks nothing would otherwise go unnoticed, so
  // a fixed text stands in for its words. When the tool did say something, as for bad.rar, its own
  // text is shown instead.
  EXPECT_EQ(ui().errorTextView.text, "NWU");
  open(data_ + "/bad.rar");
  EXPECT_EQ(ui().errorTextField.text, "EWD " + data_ + "/bad.rar");
  EXPECT_EQ(ui().errorTextView.text, "not an archive\n");
  EXPECT_EQ(ui().log.count("errorWindow.present"), 2);
  EXPECT_EQ(ui().log.count("workspace"), 0);
  // The empty directories stay, as every request's directory does.
  EXPECT_TRUE(isDirectoryAtPath(workingDirectory() + "/U_empty_0"));
  EXPECT_TRUE(isDirectoryAtPath(workingDirectory() + "/U_bad_0"));
}

TEST_F(DecompressionTest, AnExtractionDirectoryTheArchiveClosedIsOpenedToItsOwnerAndShown) {
  // The file is written before the directory loses its permissions, as an archive can do by
  // storing a mode for its top folder. Without repair the owner could neither list the directory
  // nor reach f.
  start(R"(({ file_extension = .tar; command = "echo kept > f; chmod 000 ."; }))");
  open(data_ + "/a.tar");
  std::string dir = workingDirectory() + "/U_a_0";
  struct stat status {};
  ASSERT_EQ(::stat(dir.c_str(), &status), 0);
  // Masks out the group and other bits: the check requires read, write and search for the owner
  // and says nothing about the rest.
  EXPECT_EQ(status.st_mode & S_IRWXU, static_cast<mode_t>(S_IRWXU));
  EXPECT_EQ(ui().log.count("workspace.openFile " + dir + " Workspace"), 1);
  EXPECT_EQ(ui().log.count("errorWindow"), 0);
  EXPECT_EQ(contentsOfFile(dir + "/f").optional(), "kept\n");
}

// The tool runs in the directory it was given, and what Unfurl writes goes
// there, even when the directory's path is made to lead elsewhere.
TEST_F(DecompressionTest, TheDirectoryIsUsedThroughItsDescriptorNotItsPath) {
  std::string elsewhere = bundle_.root + "/elsewhere";
  ASSERT_TRUE(createDirectory(elsewhere).ok());
  ASSERT_TRUE(writeContentsToFile(elsewhere + "/theirs", "x").ok());
  // While running, the tool moves its own directory aside and puts a link to elsewhere in its old
  // place. From then on the path leads to elsewhere, while an open descriptor still refers to the
  // moved directory.
  start("({ file_extension = .zip; command = \"touch mine && mv %%TEMPORARY_DIRECTORY%% %%TEMPORARY_DIRECTORY%%.moved"
        " && ln -s " + elsewhere + " %%TEMPORARY_DIRECTORY%%\"; })");
  settings({{"RhapsodyDirHack", "YES"}});
  open(data_ + "/a.zip");
  std::string dir = workingDirectory() + "/U_a_0";
  EXPECT_TRUE(fileExistsAtPath(dir + ".moved/mine"));
  // The view file is written after the tool ends, when the path is already a link. Finding it in
  // the moved directory and not in elsewhere shows that the descriptor was used.
  EXPECT_TRUE(fileExistsAtPath(dir + ".moved/.dir5_0.wmd"));
  EXPECT_FALSE(fileExistsAtPath(elsewhere + "/.dir5_0.wmd"));
}

// One way the name .dir5_0.wmd may be taken, or free, when Unfurl comes to write its view file
// after the run.
struct ViewFileCase {
  const char* name;
  const char* command;  // makes .dir5_0.wmd (or not) beside a file
  bool written;         // Unfurl's own view file is there afterwards
};

class DirectoryViewFileTest : public DecompressionTest, public ::testing::WithParamInterface<ViewFileCase> {};

TEST_P(DirectoryViewFileTest, IsWrittenOnlyWhereNothingOfItsNameExists) {
  std::string victim = bundle_.root + "/victim";
  ASSERT_TRUE(writeContentsToFile(victim, "precious\n").ok());
  // The path is known only at run time, so the table holds the word VICTIM. VICTIM.new becomes a
  // path next to the victim that does not exist, which makes its link dangle.
  std::string command = stringByReplacing(GetParam().command, "VICTIM", victim);
  // Unpacking a file first makes the directory one that is shown, which is a condition for writing
  // the view file at all.
  start("({ file_extension = .tar; command = \"touch unpacked; " + command + "\"; })");
  settings({{"RhapsodyDirHack", "YES"}, {"RhapsodyDirViewName", "Icon View"}});
  open(data_ + "/a.tar");
  std::string dir = workingDirectory() + "/U_a_0";
  // Writing through the link would replace these contents, so an unchanged victim shows that the
  // link was not followed.
  EXPECT_EQ(contentsOfFile(victim).optional(), "precious\n");
  EXPECT_FALSE(fileExistsAtPath(victim + ".new"));  // nothing made where a dangling link points
  Result<PlistValue> view = readPropertyListFile(dir + "/.dir5_0.wmd");
  if (GetParam().written) {
    ASSERT_TRUE(view);
    EXPECT_EQ(*view, PlistValue(PlistDictionary{{"RootNode", dir}, {"ViewName", "Icon View"}}));
  } else {
    // The file may still be readable here, since a bare word such as "theirs" can itself be a
    // property list. So the check is that it is not Unfurl's dictionary, recognised by its
    // RootNode key.
    EXPECT_FALSE(view && view->isDictionary() && view->dictionary().count("RootNode"));
  }
  // Leaving out the view file is no failure: the directory is shown in each of the cases.
  EXPECT_EQ(ui().log.count("workspace.openFile " + dir + " Workspace"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DirectoryViewFileTest,
    ::testing::Values(ViewFileCase{"None", "true", true},
                      ViewFileCase{"ALinkToAFileElsewhere", "ln -s VICTIM .dir5_0.wmd", false},
                      ViewFileCase{"ADanglingLink", "ln -s VICTIM.new .dir5_0.wmd", false},
                      ViewFileCase{"TheArchivesOwnFile", "echo theirs > .dir5_0.wmd", false}),
    [](const auto& test) { return std::string(test.param.name); });

// --- names ---

struct NameCase {
  const char* name;
  const char* file;
  const char* directory;     // the extraction directory's name
  const char* nameValue;     // %%FILENAME-WITHOUT_FILE_EXTENSION-WITHOUT_PATH%%, unquoted
  const char* pathValue;     // %%FILENAME-WITHOUT_FILE_EXTENSION%%, unquoted, after the folder
};

// Each case gives a file name and the three names made from it: the extraction directory, the bare
// name and the name with its folder.
class NameTest : public DecompressionTest, public ::testing::WithParamInterface<NameCase> {};

// Removing .gz can leave "", "." or "..", which name no file of their own. The values then become
// "_", "_" and "__", while "..." is an ordinary name and stays. The directory's name is formed
// separately: "..gz" gives "U_" + "_" + "_0", and an empty name gives just U__0.
TEST_P(NameTest, NamesThatAreNoFileNameGetOne) {
  start(R"(({ file_extension = .gz; command = "printf '%s|%s' %%FILENAME-WITHOUT_FILE_EXTENSION-WITHOUT_PATH%% %%FILENAME-WITHOUT_FILE_EXTENSION%% > got"; }))");
  open(data_ + "/" + GetParam().file);
  std::string dir = workingDirectory() + "/" + GetParam().directory;
  // The command writes both values with a bar between them and no newline. The path value in the
  // table starts with its slash, so it is joined straight to the folder.
  EXPECT_EQ(contentsOfFile(dir + "/got").optional(),
            std::string(GetParam().nameValue) + "|" + data_ + GetParam().pathValue);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameTest,
    ::testing::Values(NameCase{"OneDot", "..gz", "U___0", "_", "/_"},
                      NameCase{"TwoDots", "...gz", "U____0", "__", "/__"},
                      NameCase{"Empty", ".gz", "U__0", "_", "/_"},
                      NameCase{"ThreeDots", "....gz", "U_____0", "...", "/..."},
                      NameCase{"Ordinary", "my.data.gz", "U_my_data_0", "my.data", "/my.data"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(DecompressionTest, ALongNameIsCutToFitTheDirectoryNameAtACharacterBoundary) {
  start(R"(({ file_extension = .gz; command = "printf '%s' %%FILENAME-WITHOUT_FILE_EXTENSION-WITHOUT_PATH%% > got"; }))");
  std::string name;
  // With ".gz" the file name comes to 255 bytes, the usual limit for one name on Linux file
  // systems. Adding "U_" and "_0" to the full 252 bytes would exceed it, so the directory's name
  // has to be cut.
  for (int i = 0; i < 126; ++i) name += "\xc3\xa9";  // 252 bytes of "é"
  open(data_ + "/" + name + ".gz");
  open(data_ + "/" + name + ".gz");
  std::vector<std::string> made = *contentsOfDirectory(workingDirectory());
  // The order of a directory listing is not fixed; sorting puts the name ending in _0 before the
  // one ending in _1.
  std::sort(made.begin(), made.end());
  ASSERT_EQ(made.size(), 2u);
  // Each "é" takes two bytes, so 248 bytes are 124 whole characters. The finished name has 2 + 248
  // + 2 = 252 bytes.
  std::string kept = name.substr(0, 248);  // 249 would cut an "é" in two
  EXPECT_EQ(made[0], "U_" + kept + "_0");
  // Opening the same file again cuts the name in the same way, and the number after the cut still
  // keeps the two directories apart.
  EXPECT_EQ(made[1], "U_" + kept + "_1");
  // The file inside keeps the whole name.
  EXPECT_EQ(contentsOfFile(workingDirectory() + "/" + made[0] + "/got").optional(), name);
}

}  // namespace
}  // namespace unfurl
