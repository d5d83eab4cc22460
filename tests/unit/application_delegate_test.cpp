// Start-up and quit, driven through the recording front end with a bundle
// and settings of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <climits>
#include <cstdlib>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/file_manager.h"
#include "support/recording_ui.h"
#include "support/test_bundle.h"
#include "utils/color.h"

namespace unfurl {
namespace {

using test::RecordingFrontEnd;
using test::TestBundle;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Nothing starts by itself in this fixture: a test first changes the bundle or the defaults, then
// calls launch. bundle_ is declared before frontEnd_, so it is destroyed last and its directory
// outlives the front end that uses it.
class StartupTest : public ::testing::Test {
 protected:
  // Made on first use, so that files a test writes beforehand are in place when the front end is
  // constructed.
  RecordingFrontEnd& frontEnd() {
    if (!frontEnd_) frontEnd_ = std::make_unique<RecordingFrontEnd>(bundle_.settingsPath, bundle_.bundlePath);
    return *frontEnd_;
  }
  // Start-up, then what the main loop runs right after it.
  ApplicationDelegate& launch() {
    ApplicationDelegate& controller = frontEnd().start();
    frontEnd().application.runPostedCalls();
    return controller;
  }
  // Reads the file on disk rather than the defaults in memory, so it shows what was really saved.
  // A missing, unreadable or non-dictionary file gives an empty dictionary, the same as a saved
  // empty one.
  PlistDictionary savedSettings() {
    Result<PlistValue> saved = readPropertyListFile(bundle_.settingsPath);
    return saved && saved->isDictionary() ? saved->dictionary() : PlistDictionary{};
  }

  TestBundle bundle_;
  std::unique_ptr<RecordingFrontEnd> frontEnd_;
};

// The list here replaces the bundle's own. `Extra` is a key of the test's invention: it shows that
// copying is not limited to known names. An unquoted YES comes back as the string "YES", while the
// request object reads it as true.
TEST_F(StartupTest, FirstStartCopiesEveryDefaultAndSavesThem) {
  bundle_.writeResource("defaults.plist", "{ TempFilesDirectory = \"" + bundle_.tempFiles +
                                              "\"; DeleteTempFilesOnQuit = YES; Extra = \"a b\"; }");
  ApplicationDelegate& controller = launch();

  PlistDictionary saved = savedSettings();
  EXPECT_EQ(saved["TempFilesDirectory"], PlistValue(bundle_.tempFiles));
  EXPECT_EQ(saved["DeleteTempFilesOnQuit"], PlistValue("YES"));
  EXPECT_EQ(saved["Extra"], PlistValue("a b"));
  EXPECT_TRUE(frontEnd().requests->deletesTempFilesOnQuit());
  EXPECT_EQ(controller.appWorkingDirectory(), bundle_.tempFiles + "/unfurl_0");
  EXPECT_TRUE(frontEnd().alerts.shown.empty());
  EXPECT_EQ(frontEnd().application.delegate, &controller);
}

// The user's file exists before the front end, with Debug the opposite of the bundle's NO, so an
// overwrite would show. Its two directories are made here because TestBundle leaves them out.
TEST_F(StartupTest, ASettingTheUserHasIsNeverOverwritten) {
  std::string mine = bundle_.root + "/mine";
  ASSERT_TRUE(createDirectory(mine).ok());
  ASSERT_TRUE(createDirectory(bundle_.root + "/config").ok());
  ASSERT_TRUE(createDirectory(bundle_.root + "/config/unfurl").ok());
  ASSERT_TRUE(
      writeContentsToFile(bundle_.settingsPath, "{ TempFilesDirectory = \"" + mine + "\"; Debug = YES; }").ok());

  ApplicationDelegate& controller = launch();

  EXPECT_EQ(controller.appWorkingDirectory(), mine + "/unfurl_0");
  PlistDictionary saved = savedSettings();
  EXPECT_EQ(saved["TempFilesDirectory"], PlistValue(mine));
  EXPECT_EQ(saved["Debug"], PlistValue("YES"));
  EXPECT_EQ(saved["RunTask"], PlistValue("YES"));  // a key the user lacked is still copied
}

TEST_F(StartupTest, AMissingDefaultsListCopiesNothingAndStillSaves) {
  bundle_.removeResource("defaults.plist");
  ApplicationDelegate& controller = launch();
  // An empty result from savedSettings could also mean no file at all, so the file's existence is
  // checked first.
  EXPECT_TRUE(fileExistsAtPath(bundle_.settingsPath));
  EXPECT_TRUE(savedSettings().empty());
  // Without TempFilesDirectory there is nowhere to make the working directory.
  EXPECT_FALSE(controller.appWorkingDirectory());
  ASSERT_EQ(frontEnd().alerts.shown.size(), 1u);
  EXPECT_THAT(frontEnd().alerts.shown[0].message, HasSubstr("IF "));
}

// One start with either or both configuration files unusable; `message` is the short text
// TestBundle gives for the expected alert.
struct ConfigFailureCase {
  const char* name;
  bool filesConfigBroken;
  bool servicesConfigBroken;
  const char* message;
};

class ConfigFailureTest : public StartupTest, public ::testing::WithParamInterface<ConfigFailureCase> {};

// Damages the files in two ways: one is removed, the other holds a string that is never closed.
// Calls start without launch, so that the moment before the posted calls can be checked.
TEST_P(ConfigFailureTest, ShowsOneAlertQuitsAndMakesNoWorkingDirectory) {
  const ConfigFailureCase& c = GetParam();
  if (c.filesConfigBroken) bundle_.removeResource("filesConfig.plist");
  if (c.servicesConfigBroken) bundle_.writeResource("servicesConfig.plist", "{ unterminated = \"x; }");

  ApplicationDelegate& controller = frontEnd().start();
  // The alert waits for the main loop: start-up itself shows nothing.
  EXPECT_TRUE(frontEnd().alerts.shown.empty());
  frontEnd().application.runPostedCalls();

  ASSERT_EQ(frontEnd().alerts.shown.size(), 1u);
  const test::AlertRecord& alert = frontEnd().alerts.shown[0];
  EXPECT_EQ(alert.title, "Unfurl");
  EXPECT_EQ(alert.message, c.message);
  EXPECT_EQ(alert.defaultButton, "IFB");
  EXPECT_FALSE(alert.alternateButton);
  EXPECT_FALSE(alert.otherButton);
  EXPECT_TRUE(frontEnd().application.terminated);
  EXPECT_TRUE(controller.initializationFailed());
  EXPECT_FALSE(controller.appWorkingDirectory());
  EXPECT_THAT(*contentsOfDirectory(bundle_.tempFiles), IsEmpty());
  EXPECT_FALSE(controller.startupProblems().empty());
  // A file that loaded is kept even when the other one failed: a broken servicesConfig still
  // leaves the archive types set.
  EXPECT_EQ(controller.configuration().archiveTypes.has_value(), !c.filesConfigBroken);
}

// With both files broken a single alert appears, and it carries the services text, ELS.
INSTANTIATE_TEST_SUITE_P(Lists, ConfigFailureTest,
                         ::testing::Values(ConfigFailureCase{"FilesConfig", true, false, "ELF"},
                                           ConfigFailureCase{"ServicesConfig", false, true, "ELS"},
                                           ConfigFailureCase{"Both", true, true, "ELS"}),
                         [](const auto& test) { return std::string(test.param.name); });

// `expectedProblem` is what follows the file's path and ": " in the startup problem; the alert
// itself says only ELF.
struct BadEntryCase {
  const char* name;
  const char* filesConfig;
  const char* expectedProblem;
};

class BadEntryTest : public StartupTest, public ::testing::WithParamInterface<BadEntryCase> {};

TEST_P(BadEntryTest, IsRefusedWithTheFileTheEntryAndTheKey) {
  bundle_.writeResource("filesConfig.plist", GetParam().filesConfig);
  ApplicationDelegate& controller = launch();
  ASSERT_EQ(frontEnd().alerts.shown.size(), 1u);
  EXPECT_EQ(frontEnd().alerts.shown[0].message, "ELF");
  ASSERT_THAT(controller.startupProblems(), ::testing::SizeIs(1));
  EXPECT_EQ(controller.startupProblems()[0], bundle_.resourcePath + "/filesConfig.plist: " + GetParam().expectedProblem);
}

// Entries are counted from 1. The second case has a good entry in front of the bad one, so a
// position fixed at 1 would fail. The empty extension stands second in its list, so checking just
// the first item would not do.
INSTANTIATE_TEST_SUITE_P(
    Entries, BadEntryTest,
    ::testing::Values(
        BadEntryCase{"NoExtension", "({ command = x; })", "entry 1: \"file_extension\" is missing"},
        BadEntryCase{"NoCommand", "({ file_extension = .a; command = x; }, { file_extension = .b; })",
                     "entry 2: \"command\" is missing"},
        BadEntryCase{"CommandNotAString", "({ file_extension = .a; command = (x); })",
                     "entry 1: \"command\" must be a string"},
        BadEntryCase{"EmptyExtension", "({ file_extension = (\".a\", \"\"); command = x; })",
                     "entry 1: \"file_extension\" holds an empty extension"},
        BadEntryCase{"ShellArgsNotAList", "({ file_extension = .a; command = x; shell_args = \"-c\"; })",
                     "entry 1: \"shell_args\" must be an array of strings"},
        BadEntryCase{"EntryNotADictionary", "(\"just text\")", "entry 1: is not a dictionary"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(StartupTest, TopLevelOfTheWrongKindIsRefused) {
  bundle_.writeResource("filesConfig.plist", "{ a = b; }");
  ApplicationDelegate& controller = launch();
  EXPECT_EQ(frontEnd().alerts.shown.at(0).message, "ELF");
  EXPECT_THAT(controller.startupProblems().at(0), HasSubstr("must be an array"));
}

// Uses the bundle's unchanged `()` and `{}`: a list without entries is valid, unlike a missing
// file.
TEST_F(StartupTest, EmptyListsAreNoFailure) {
  ApplicationDelegate& controller = launch();
  EXPECT_TRUE(frontEnd().alerts.shown.empty());
  EXPECT_TRUE(controller.appWorkingDirectory());
}

// The path holds "%@", the placeholder of the message texts. It has to come through as typed: "IF
// %@" becomes "IF <root>/no 100%@ dir", with nothing substituted a second time. The missing
// directory is reported, not created.
TEST_F(StartupTest, MissingTempFilesDirectoryNamesThePathUnchanged) {
  std::string missing = bundle_.root + "/no 100%@ dir";
  frontEnd().defaults.setArgumentDomain({{"TempFilesDirectory", missing}});
  ApplicationDelegate& controller = launch();
  ASSERT_EQ(frontEnd().alerts.shown.size(), 1u);
  EXPECT_EQ(frontEnd().alerts.shown[0].message, "IF " + missing);
  EXPECT_TRUE(frontEnd().application.terminated);
  EXPECT_FALSE(controller.appWorkingDirectory());
  EXPECT_FALSE(fileExistsAtPath(missing));
}

// unfurl_0 to unfurl_3 are taken, so 4 is the first free number.
TEST_F(StartupTest, TakesTheFirstFreeNumberAndMakesItPrivate) {
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(createDirectory(bundle_.tempFiles + "/unfurl_" + std::to_string(i)).ok());
  ApplicationDelegate& controller = launch();
  ASSERT_EQ(controller.appWorkingDirectory(), bundle_.tempFiles + "/unfurl_4");
  struct stat st {};
  ASSERT_EQ(::stat(controller.appWorkingDirectory()->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// realpath removes links from the path, for tests where start-up reports the resolved form. A
// failure gives a text that equals no real path, so the comparison fails and prints the path at
// fault.
std::string resolvedPath(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : "<unresolvable " + path + ">";
}

// The working directory as start-up left it: its path, and a descriptor
// open on the very directory at that path, private to the user.
void expectPrivateWorkingDirectory(const ApplicationDelegate& controller) {
  ASSERT_TRUE(controller.appWorkingDirectory());
  struct stat open {}, named {};
  ASSERT_EQ(::fstat(controller.appWorkingDirectoryDescriptor(), &open), 0);
  ASSERT_EQ(::lstat(controller.appWorkingDirectory()->c_str(), &named), 0);
  // Equal inode and device numbers together show that the descriptor and the path are the same
  // directory. lstat keeps a link at that path from passing for it.
  EXPECT_EQ(open.st_ino, named.st_ino);
  EXPECT_EQ(open.st_dev, named.st_dev);
  EXPECT_TRUE(S_ISDIR(named.st_mode));
  EXPECT_EQ(named.st_uid, ::geteuid());
  // The mask 07777 also takes in the set-id and sticky bits, so exactly 0700 is required.
  EXPECT_EQ(named.st_mode & 07777, 0700u);
}

// `reason` is the end of the expected alert, after the parent's path. An owner of -1 is the value
// for which chown leaves the owner alone, so both cases go through the same call.
struct UnsafeParentCase {
  const char* name;
  mode_t mode;
  uid_t owner;  ///< -1: this user
  const char* reason;
};

class UnsafeParentTest : public StartupTest, public ::testing::WithParamInterface<UnsafeParentCase> {};

TEST_P(UnsafeParentTest, IsRefusedWithThePathAndTheReason) {
  const UnsafeParentCase& c = GetParam();
  if (c.owner != static_cast<uid_t>(-1) && ::geteuid() != 0) GTEST_SKIP() << "giving a directory away needs root";
  std::string parent = bundle_.root + "/shared 100%@";
  ASSERT_TRUE(createDirectory(parent).ok());
  // chmod is not subject to the umask, so the directory gets exactly the mode of the case.
  ASSERT_EQ(::chmod(parent.c_str(), c.mode), 0);
  ASSERT_EQ(::chown(parent.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
  frontEnd().defaults.setArgumentDomain({{"TempFilesDirectory", parent}});

  ApplicationDelegate& controller = launch();
  ASSERT_EQ(frontEnd().alerts.shown.size(), 1u);
  // Two values go into "IFUD %@: %@", and the first contains "%@" itself. Were the second put in
  // by searching the filled text, the reason would land inside the path.
  EXPECT_EQ(frontEnd().alerts.shown[0].message, "IFUD " + parent + ": " + c.reason);
  EXPECT_EQ(frontEnd().alerts.shown[0].defaultButton, "IFB");
  EXPECT_TRUE(frontEnd().application.terminated);
  EXPECT_TRUE(controller.initializationFailed());
  EXPECT_FALSE(controller.appWorkingDirectory());
  EXPECT_LT(controller.appWorkingDirectoryDescriptor(), 0);
  EXPECT_THAT(*contentsOfDirectory(parent), IsEmpty());
}

// The second case has mode 0755, which others cannot write to, so ownership alone must cause the
// refusal.
INSTANTIATE_TEST_SUITE_P(
    Parents, UnsafeParentTest,
    ::testing::Values(UnsafeParentCase{"WritableByOthers", 0777, static_cast<uid_t>(-1),
                                       "others may write to it and it has no sticky bit"},
                      UnsafeParentCase{"OfAnotherUser", 0755, 65534, "it belongs to another user (uid 65534)"}),
    [](const auto& test) { return std::string(test.param.name); });

// The parent itself is private and owned by the user; the cause lies one level up. Whoever can
// write to `shared`, with no sticky bit to stop them, could rename or replace `mine`. The message
// gives the parent as configured but the directory above it in resolved form.
TEST_F(StartupTest, AParentInsideAnUnsafeDirectoryIsRefusedNamingThatDirectory) {
  std::string shared = bundle_.root + "/shared";
  std::string parent = shared + "/mine";
  ASSERT_TRUE(createDirectory(shared).ok());
  ASSERT_TRUE(createDirectory(parent, 0700).ok());
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  frontEnd().defaults.setArgumentDomain({{"TempFilesDirectory", parent}});
  launch();
  ASSERT_EQ(frontEnd().alerts.shown.size(), 1u);
  EXPECT_EQ(frontEnd().alerts.shown[0].message, "IFUD " + parent + ": others may write to the directory " +
                                                    resolvedPath(shared) + " above it, which has no sticky bit");
  EXPECT_THAT(*contentsOfDirectory(parent), IsEmpty());
}

TEST_F(StartupTest, TheWorkingDirectoryIsHeldOpen) {
  ApplicationDelegate& controller = launch();
  EXPECT_TRUE(frontEnd().alerts.shown.empty());
  EXPECT_EQ(controller.appWorkingDirectory(), resolvedPath(bundle_.tempFiles) + "/unfurl_0");
  expectPrivateWorkingDirectory(controller);
}

// The sticky bit makes a directory open to all acceptable as a parent: 01777 passes here where
// UnsafeParentTest has 0777 refused.
TEST_F(StartupTest, WhenEveryNumberedNameIsTakenARandomOneIsMade) {
  // As in a shared /tmp where others made the names first.
  ASSERT_EQ(::chmod(bundle_.tempFiles.c_str(), 01777), 0);
  // The names unfurl_0 to unfurl_499 are taken, enough for start-up to give up counting. As root,
  // every other one belongs to another user, so neither an own nor a foreign directory may be
  // reused.
  for (int i = 0; i < 500; ++i) {
    std::string squatted = bundle_.tempFiles + "/unfurl_" + std::to_string(i);
    ASSERT_TRUE(createDirectory(squatted, 0777).ok());
    ASSERT_EQ(::chmod(squatted.c_str(), 0777), 0);
    if (::geteuid() == 0 && i % 2 == 0) {
      ASSERT_EQ(::chown(squatted.c_str(), 65534, 65534), 0);
    }
  }
  ApplicationDelegate& controller = launch();
  EXPECT_TRUE(frontEnd().alerts.shown.empty());
  ASSERT_TRUE(controller.appWorkingDirectory());
  // The path becomes part of a regular expression, so its special characters are escaped first: in
  // the replacement, $& stands for the matched character, and "/tmp/a.b" turns into "/tmp/a\.b".
  // Six letters or digits must follow the prefix.
  EXPECT_TRUE(std::regex_match(*controller.appWorkingDirectory(),
                               std::regex(std::regex_replace(resolvedPath(bundle_.tempFiles),
                                                             std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                                          "/unfurl_[A-Za-z0-9]{6}")))
      << *controller.appWorkingDirectory();
  expectPrivateWorkingDirectory(controller);
  EXPECT_EQ(contentsOfDirectory(bundle_.tempFiles)->size(), 501u);
}

TEST_F(StartupTest, ARelativeTempFilesDirectoryIsResolvedAgainstTheStartingDirectory) {
  char previous[PATH_MAX];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(bundle_.root.c_str()), 0);
  frontEnd().defaults.setArgumentDomain({{"TempFilesDirectory", "tmp"}});
  ApplicationDelegate& controller = launch();
  // The current directory belongs to the whole process, so it is put back before the checks. These
  // then also show that the stored path is absolute: a relative one would no longer lead to the
  // directory.
  ASSERT_EQ(::chdir(previous), 0);
  EXPECT_TRUE(frontEnd().alerts.shown.empty());
  EXPECT_EQ(controller.appWorkingDirectory(), resolvedPath(bundle_.tempFiles) + "/unfurl_0");
  expectPrivateWorkingDirectory(controller);
}

TEST_F(StartupTest, AFailedStartUpBringsNoReportWindowUp) {
  bundle_.removeResource("filesConfig.plist");
  launch();
  EXPECT_EQ(frontEnd().log.count("errorWindow"), 0);
  EXPECT_EQ(frontEnd().log.count("debugWindow"), 0);
}

TEST(TanColorTest, IsOpaqueDeviceRgbDdbb88) {
  ui::Color tan = tanTextBackgroundColor();
  EXPECT_EQ(tan.space, ui::Color::Space::DeviceRGB);
  // Adding 0.5 before the cast rounds to the nearest number; a plain cast would turn a product
  // such as 220.9999 into 220 instead of 0xDD, which is 221.
  EXPECT_EQ(static_cast<int>(tan.red * 255 + 0.5), 0xDD);
  EXPECT_EQ(static_cast<int>(tan.green * 255 + 0.5), 0xBB);
  EXPECT_EQ(static_cast<int>(tan.blue * 255 + 0.5), 0x88);
  EXPECT_EQ(tan.alpha, 1.0);
}

// Each test begins after a successful start. dir_ is a copy of the working directory's path, so it
// can still be checked once the directory is gone.
class QuitTest : public StartupTest {
 protected:
  void SetUp() override {
    launch();
    dir_ = *frontEnd().controller->appWorkingDirectory();
  }
  // The entry has a hidden name, so a check that passes over names beginning with a dot would take
  // the directory for empty.
  void addEntry() { ASSERT_TRUE(writeContentsToFile(dir_ + "/.hidden", "x").ok()); }
  bool quit() { return frontEnd().controller->applicationShouldTerminate(); }
  std::string dir_;
};

TEST_F(QuitTest, EmptyWorkingDirectoryIsDeletedWithoutAsking) {
  EXPECT_TRUE(quit());
  EXPECT_FALSE(fileExistsAtPath(dir_));
  EXPECT_TRUE(isDirectoryAtPath(bundle_.tempFiles));
  EXPECT_TRUE(frontEnd().alerts.shown.empty());
}

TEST_F(QuitTest, WithTheSettingOnEntriesAreDeletedWithoutAsking) {
  addEntry();
  frontEnd().defaults.setBool("DeleteTempFilesOnQuit", true);
  EXPECT_TRUE(quit());
  EXPECT_FALSE(fileExistsAtPath(dir_));
  EXPECT_TRUE(isDirectoryAtPath(bundle_.tempFiles));
  EXPECT_TRUE(frontEnd().alerts.shown.empty());
}

TEST_F(QuitTest, WorkingDirectoryRemovedByTheUserAsksNothing) {
  ASSERT_TRUE(removeItem(dir_).ok());
  EXPECT_TRUE(quit());
  EXPECT_TRUE(frontEnd().alerts.shown.empty());
}

// `answer` follows the alert's buttons: 1 for the default, 0 for the alternate, -1 for the other.
// `terminates` and `deleted` are separate because No quits and keeps the files.
struct QuitAnswerCase {
  const char* name;
  int answer;
  bool terminates;
  bool deleted;
};

class QuitAnswerTest : public QuitTest, public ::testing::WithParamInterface<QuitAnswerCase> {};

TEST_P(QuitAnswerTest, TheQuestionDecides) {
  addEntry();
  frontEnd().alerts.answers = {GetParam().answer};
  EXPECT_EQ(quit(), GetParam().terminates);
  ASSERT_EQ(frontEnd().alerts.shown.size(), 1u);
  const test::AlertRecord& alert = frontEnd().alerts.shown[0];
  EXPECT_EQ(alert.title, "Unfurl");
  EXPECT_EQ(alert.message, "TDDW " + dir_);
  EXPECT_EQ(alert.defaultButton, "Yes");
  EXPECT_EQ(alert.alternateButton, "No");
  EXPECT_EQ(alert.otherButton, "Cancel");
  EXPECT_EQ(fileExistsAtPath(dir_), !GetParam().deleted);
  EXPECT_TRUE(isDirectoryAtPath(bundle_.tempFiles));
  // The answer never changes the setting.
  EXPECT_EQ(frontEnd().defaults.stringForKey("DeleteTempFilesOnQuit"), "NO");
}

INSTANTIATE_TEST_SUITE_P(Answers, QuitAnswerTest,
                         ::testing::Values(QuitAnswerCase{"Delete", 1, true, true},
                                           QuitAnswerCase{"Keep", 0, true, false},
                                           QuitAnswerCase{"Cancel", -1, false, false}),
                         [](const auto& test) { return std::string(test.param.name); });

// With no one to choose, quitting goes ahead and keeps the files, and the alert has a single
// button.
TEST_F(QuitTest, WhereNoOneIsAskedTheKeptFilesAreNamedWithoutAQuestion) {
  addEntry();
  frontEnd().alerts.asks = false;
  frontEnd().alerts.answers = {1};  // a "delete" nobody gave is never taken
  EXPECT_TRUE(quit());
  EXPECT_TRUE(fileExistsAtPath(dir_));
  ASSERT_EQ(frontEnd().alerts.shown.size(), 1u);
  const test::AlertRecord& alert = frontEnd().alerts.shown[0];
  EXPECT_EQ(alert.message, "TDK " + dir_);
  EXPECT_FALSE(alert.alternateButton);
  EXPECT_FALSE(alert.otherButton);
}

// The first answer cancels, the second keeps the files. A cancelled quit must leave nothing behind
// that would let the next one go ahead unasked.
TEST_F(QuitTest, CancellingThenQuittingAgainAsksAgain) {
  addEntry();
  frontEnd().alerts.answers = {-1, 0};
  EXPECT_FALSE(quit());
  EXPECT_TRUE(quit());
  EXPECT_EQ(frontEnd().alerts.shown.size(), 2u);
  EXPECT_TRUE(fileExistsAtPath(dir_));
}

// The fixture's own start has already succeeded, so the failure is staged with a second bundle.
// The file lies directly in that bundle's TempFilesDirectory, outside any working directory, and
// must be left alone.
TEST_F(QuitTest, QuitAfterAFailedStartDeletesAndAsksNothing) {
  TestBundle other;
  other.removeResource("filesConfig.plist");
  ASSERT_TRUE(writeContentsToFile(other.tempFiles + "/keep-me", "x").ok());
  RecordingFrontEnd failed(other.settingsPath, other.bundlePath);
  failed.start();
  failed.application.runPostedCalls();
  EXPECT_TRUE(failed.application.terminated);
  EXPECT_EQ(failed.alerts.shown.size(), 1u);  // only the failure alert
  EXPECT_TRUE(fileExistsAtPath(other.tempFiles + "/keep-me"));
}

// The settings file is read again after each change, so a value held back until quitting would be
// caught. Going back to false shows that switching off is saved as well.
TEST_F(QuitTest, CheckboxSavesTheSettingAtOnce) {
  for (bool on : {true, false, true}) {
    SCOPED_TRACE(on);
    frontEnd().requests->setDeleteTempFilesOnQuit(on);
    EXPECT_EQ(savedSettings()["DeleteTempFilesOnQuit"], PlistValue(on ? "YES" : "NO"));
    EXPECT_EQ(frontEnd().requests->deletesTempFilesOnQuit(), on);
  }
}

TEST_F(QuitTest, CheckboxOnThenRestartDeletesWithoutAsking) {
  frontEnd().requests->setDeleteTempFilesOnQuit(true);
  RecordingFrontEnd restarted(bundle_.settingsPath, bundle_.bundlePath);
  ApplicationDelegate& controller = restarted.start();
  EXPECT_TRUE(restarted.requests->deletesTempFilesOnQuit());
  // The fixture's unfurl_0 still exists, so the second front end gets another number; the path is
  // asked for instead of assumed.
  std::string dir = *controller.appWorkingDirectory();
  ASSERT_TRUE(writeContentsToFile(dir + "/entry", "x").ok());
  EXPECT_TRUE(controller.applicationShouldTerminate());
  EXPECT_FALSE(fileExistsAtPath(dir));
  EXPECT_TRUE(restarted.alerts.shown.empty());
}

}  // namespace
}  // namespace unfurl
