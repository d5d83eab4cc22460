// The settings store, the bundle's resources and strings, formats, and the
// shell and wrapped-program resolution of one entry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/shell_resolution.h"
#include "foundation/bundle.h"
#include "foundation/file_manager.h"
#include "foundation/format.h"
#include "foundation/process_info.h"
#include "foundation/utf8.h"
#include "foundation/user_defaults.h"
#include "support/process.h"
#include "support/recording_ui.h"
#include "support/scoped_environment.h"
#include "support/test_bundle.h"
#include "utils/string_utils.h"

namespace unfurl {
namespace {

using test::TestBundle;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A single pass over the format, with the arguments taken in order. In "U_%@_%%@" the first "%@"
// takes "a", then "%%" becomes one percent sign and the "@" after it is plain text, which gives
// "U_a_%@". "%s" takes an argument just as "%@" does, a placeholder with no argument left becomes
// nothing, and "%d" or a lone "%" at the end passes through unchanged.
TEST(FormatTest, InsertsArgumentsAndPercentSigns) {
  struct Case {
    const char* format;
    std::initializer_list<std::string_view> args;
    const char* expected;
  };
  for (const Case& c : {Case{"U_%@_%%@", {"a"}, "U_a_%@"}, Case{"%@ = %@\n", {"k", "v"}, "k = v\n"},
                        Case{"100%% of %s", {"x"}, "100% of x"}, Case{"%@ and %@", {"one"}, "one and "},
                        Case{"%d stays, end %", {}, "%d stays, end %"}}) {
    EXPECT_EQ(stringWithFormat(c.format, c.args), c.expected) << c.format;
  }
  // An argument is inserted as it is, never read as a format itself.
  EXPECT_EQ(stringWithFormat("IF %@", {"/tmp/50%%/%@"}), "IF /tmp/50%%/%@");
}

// Leading spaces, a sign and zeros are skipped, and the next character decides: Y, T or a digit
// from 1 to 9, in either case of letter, means true. "007" is decided by its 7, while "-0" runs
// out of characters and is false. "ON" is false because it starts with O.
TEST(BoolRuleTest, ReadsTheFirstMeaningfulCharacter) {
  for (const char* on : {"YES", "yes", "Y", "true", "T", "1", "  9", "+1", "-5", "007", "Yikes"}) {
    EXPECT_TRUE(boolFromString(on)) << on;
  }
  for (const char* off : {"NO", "no", "false", "0", "000", "", "  ", "-0", "x", "ON"}) {
    EXPECT_FALSE(boolFromString(off)) << off;
  }
}

// googletest builds a new fixture for each test, so every test works in its own temporary
// directory and starts without a store.
class UserDefaultsTest : public ::testing::Test {
 protected:
  std::string root_ = test::makeTempDirectory();
  // Built from root_, so it must stay declared after it: members are initialised in declaration
  // order. Neither config nor unfurl exists yet, which leaves their creation to the save or to the
  // test.
  std::string path_ = root_ + "/config/unfurl/settings.plist";
  // The result is dropped, so a failed cleanup does not fail the test.
  void TearDown() override { removeItem(root_).ok(); }
};

TEST_F(UserDefaultsTest, SavesIntoAPrivateDirectoryAndReadsBack) {
  UserDefaults defaults(path_);
  EXPECT_TRUE(defaults.load().ok());  // a missing file is an empty store
  defaults.setObject("TempFilesDirectory", PlistValue("/tmp/with space"));
  defaults.setBool("Debug", true);
  ASSERT_TRUE(defaults.synchronize());
  struct stat st {};
  ASSERT_EQ(::stat((root_ + "/config/unfurl").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions. Group and others must get no
  // access to the directory that the save created.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A second object on the same path can only know these values from the file, not from the memory
  // of the first.
  UserDefaults again(path_);
  EXPECT_TRUE(again.load().ok());
  EXPECT_EQ(again.stringForKey("TempFilesDirectory"), "/tmp/with space");
  EXPECT_TRUE(again.boolForKey("Debug"));
  // A missing key reads as false through boolForKey, but stringForKey tells it apart from a stored
  // value by returning nullopt.
  EXPECT_FALSE(again.boolForKey("Absent"));
  EXPECT_EQ(again.stringForKey("Absent"), std::nullopt);
}

TEST_F(UserDefaultsTest, ArgumentDomainOverridesForThisRunOnly) {
  UserDefaults defaults(path_);
  (void)defaults.load();
  defaults.setObject("Debug", PlistValue("NO"));
  // Debug is now in both places, "NO" as a stored value and "YES" as an argument, and reading
  // prefers the argument. RunTask exists as an argument alone.
  defaults.setArgumentDomain({{"Debug", "YES"}, {"RunTask", "NO"}});
  EXPECT_TRUE(defaults.boolForKey("Debug"));
  ASSERT_TRUE(defaults.synchronize());
  UserDefaults again(path_);
  (void)again.load();
  // The save wrote the stored "NO", not the "YES" that was in force, and left RunTask out
  // altogether.
  EXPECT_EQ(again.stringForKey("Debug"), "NO");
  EXPECT_EQ(again.stringForKey("RunTask"), std::nullopt);
}

TEST_F(UserDefaultsTest, AnUnreadableFileIsKeptAsideNeverOverwritten) {
  ASSERT_TRUE(createDirectory(root_ + "/config").ok());
  ASSERT_TRUE(createDirectory(root_ + "/config/unfurl").ok());
  // The quoted string is never closed, so parsing fails although the Debug entry before it is
  // complete. None of the file may be used, hence the nullopt for Debug below.
  const std::string broken = "{ Debug = YES; TempFilesDirectory = \"/unterminated ";
  ASSERT_TRUE(writeContentsToFile(path_, broken).ok());

  UserDefaults defaults(path_);
  const Status problem = defaults.load();
  ASSERT_FALSE(problem.ok());
  EXPECT_THAT(problem.describe(), HasSubstr(path_));
  // The message has to name both the store and the name it was moved to, so that a user can find
  // the old settings again.
  EXPECT_THAT(problem.describe(), HasSubstr("unreadable-"));
  EXPECT_EQ(defaults.stringForKey("Debug"), std::nullopt);
  // load() has moved the broken file away, so this save writes a new store at path_ without
  // touching the old content.
  ASSERT_TRUE(defaults.synchronize());

  std::vector<std::string> names = *contentsOfDirectory(root_ + "/config/unfurl");
  ASSERT_EQ(names.size(), 2u);
  // The listing is not assumed to be sorted. With exactly two names, the one that is not the store
  // must be the file put aside.
  std::string aside = names[0] == "settings.plist" ? names[1] : names[0];
  EXPECT_THAT(aside, ::testing::StartsWith("settings.plist.unreadable-"));
  EXPECT_EQ(contentsOfFile(root_ + "/config/unfurl/" + aside).optional(), broken);
}

TEST_F(UserDefaultsTest, AFailedSaveSaysWhichPathAndWhyAndChangesNothing) {
  UserDefaults defaults(path_);
  (void)defaults.load();
  defaults.setObject("Debug", PlistValue("YES"));
  ASSERT_TRUE(defaults.synchronize().ok());
  // The content of a good store, compared again at the end to show that the failed saves elsewhere
  // left it alone.
  const std::optional<std::string> before = contentsOfFile(path_).optional();

  // A file where the directory should be fails for every user, root too.
  struct Case {
    const char* what;
    std::string store;
    // The path the message must name. It is not always the store: when the directory cannot be
    // made, it is that directory.
    std::string failingPath;
    int errorNumber;
  };
  ASSERT_TRUE(writeContentsToFile(root_ + "/plain", "not a directory").ok());
  ASSERT_TRUE(createDirectory(path_ + ".d").ok());
  const std::vector<Case> cases = {
      {"its directory cannot be made", root_ + "/plain/unfurl/settings.plist", root_ + "/plain/unfurl", ENOTDIR},
      {"the store is a directory", path_ + ".d", path_ + ".d", EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UserDefaults other(c.store);  // not loaded: load() would move the directory aside
    other.setObject("Debug", PlistValue("NO"));
    Status saved = other.synchronize();
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(saved.errorNumber(), c.errorNumber) << saved.describe();
    // The whole text is compared, path first and then the system's reason, as in
    // "<root>/plain/unfurl: Not a directory".
    EXPECT_EQ(saved.describe(), c.failingPath + ": " + std::strerror(c.errorNumber));
  }
  EXPECT_EQ(contentsOfFile(path_).optional(), before);
  EXPECT_EQ(contentsOfFile(root_ + "/plain").optional(), "not a directory");
}

using test::ScopedEnvironment;

// An absolute XDG_CONFIG_HOME wins, even without HOME. An empty or relative one counts as unset,
// and then ".config" under HOME is used. A trailing slash on HOME is not doubled: "/home/u/" gives
// "/home/u/.config" and "/" gives "/.config". An empty HOME is as good as none.
TEST(UserConfigDirectoryTest, FollowsTheXdgRuleAndNamesWhatIsMissing) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;  // nullptr: a failure
  };
  for (const Case& c : {Case{"/x/config", "/home/u", "/x/config"}, Case{nullptr, "/home/u", "/home/u/.config"},
                        Case{"", "/home/u", "/home/u/.config"}, Case{"relative", "/home/u", "/home/u/.config"},
                        Case{nullptr, "/home/u/", "/home/u/.config"}, Case{nullptr, "/", "/.config"},
                        Case{"/x/config", nullptr, "/x/config"}, Case{nullptr, nullptr, nullptr},
                        Case{nullptr, "", nullptr}, Case{"relative", nullptr, nullptr}}) {
    SCOPED_TRACE(std::string("XDG_CONFIG_HOME=") + (c.xdg ? c.xdg : "(unset)") + " HOME=" + (c.home ? c.home : "(unset)"));
    ScopedEnvironment environment{{"XDG_CONFIG_HOME", c.xdg}, {"HOME", c.home}};
    Result<std::string> directory = userConfigDirectory();
    Result<std::string> store = UserDefaults::defaultStorePath();
    if (c.expected != nullptr) {
      // Must be an ASSERT, because the next line dereferences the result.
      ASSERT_TRUE(directory.ok()) << directory.status().describe();
      EXPECT_EQ(*directory, c.expected);
      ASSERT_TRUE(store.ok());
      EXPECT_EQ(*store, std::string(c.expected) + "/unfurl/settings.plist");
    } else {
      ASSERT_FALSE(directory.ok()) << *directory;
      EXPECT_EQ(directory.status().describe(), "neither XDG_CONFIG_HOME nor HOME is set");
      EXPECT_FALSE(store.ok());
      // The store path passes on the failure of the directory lookup with its text unchanged.
      EXPECT_EQ(store.status().describe(), directory.status().describe());
    }
  }
  ScopedEnvironment environment{{"XDG_DATA_HOME", nullptr}, {"HOME", "/home/u"}};
  EXPECT_EQ(userDataDirectory().optional(), "/home/u/.local/share");
}

// Directory a holds a plain file named tool, b a directory of that name and c the real program.
// The search has to go past the first two instead of stopping at the first match by name.
TEST(FindExecutableOnPathTest, TakesTheFirstRegularExecutableInPathOrder) {
  const std::string root = test::makeTempDirectory();
  for (const char* directory : {"/a", "/b", "/c"}) ASSERT_TRUE(createDirectory(root + directory).ok());
  ASSERT_TRUE(writeContentsToFile(root + "/a/tool", "not executable").ok());
  ASSERT_TRUE(createDirectory(root + "/b/tool").ok());  // a directory, even searchable, is no program
  ASSERT_TRUE(writeContentsToFile(root + "/c/tool", "#!/bin/sh\n").ok());
  ASSERT_EQ(::chmod((root + "/c/tool").c_str(), 0755), 0);
  ASSERT_TRUE(writeContentsToFile(root + "/b/other", "#!/bin/sh\n").ok());
  ASSERT_EQ(::chmod((root + "/b/other").c_str(), 0755), 0);
  const std::string path = root + "/a:" + root + "/b:" + root + "/c";
  ScopedEnvironment environment{{"PATH", path.c_str()}};
  EXPECT_EQ(findExecutableOnPath("tool"), root + "/c/tool");
  // Shows that b itself is searched, so "tool" was passed over there for being a directory.
  EXPECT_EQ(findExecutableOnPath("other"), root + "/b/other");
  // An empty string is the answer for "not found", and also for an empty name.
  EXPECT_EQ(findExecutableOnPath("missing"), "");
  EXPECT_EQ(findExecutableOnPath(""), "");
  EXPECT_EQ(findExecutableOnPath(root + "/c/tool"), root + "/c/tool");  // a path is taken as it is
  EXPECT_EQ(findExecutableOnPath(root + "/a/tool"), "");  // no execute bit: not even root runs it
  removeItem(root).ok();
}

TEST(Utf8Test, ValidatesWholeTexts) {
  for (const char* valid : {"", "plain", "caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf"}) {
    EXPECT_TRUE(isValidUtf8(valid)) << test::printable(valid);
  }
  // The length is given because the text contains a NUL byte. Built from a plain C string it would
  // end after "a" and the NUL would never be checked.
  EXPECT_TRUE(isValidUtf8(std::string("a\0b", 3)));
  // These cover bytes that cannot start a character, sequences cut short or broken by an ASCII
  // byte, overlong encodings, a surrogate, a value just above U+10FFFF and the five-byte form. The
  // last valid text above is U+10FFFF itself, so both sides of that limit are tested.
  for (const char* invalid : {"\xff", "\xc3", "caf\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                              "\x80", "a\xc3(", "\xf8\x88\x80\x80\x80"}) {
    EXPECT_FALSE(isValidUtf8(invalid)) << test::printable(invalid);
  }
}

TEST_F(UserDefaultsTest, AProcessKilledWhileSavingLeavesAWholeFile) {
  UserDefaults defaults(path_);
  (void)defaults.load();
  defaults.setObject("Old", PlistValue("value"));
  ASSERT_TRUE(defaults.synchronize());
  // Children that save a large store over and over are killed at random
  // moments; every reading must be the old or a new store, whole.
  for (int round = 0; round < 20; ++round) {
    // The child must never leave the block below. If it returned, it would run the rest of the
    // test and the fixture's cleanup on the directory the parent is still using.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      UserDefaults writer(path_);
      (void)writer.load();
      // 2000 values of 100 characters make about 200 kB, so that a save takes long enough for the
      // kill to land inside one. The writer has loaded the store first, so "Old" is part of every
      // store it saves.
      for (int i = 0; i < 2000; ++i) writer.setObject("Key" + std::to_string(i), PlistValue(std::string(100, 'x')));
      for (;;) (void)writer.synchronize();  // killed while saving, whatever each save gives
    }
    ::usleep(static_cast<useconds_t>(2000 + round * 1500));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The wait grows from 2 ms in round 0 to 30.5 ms in round 19, which moves the kill across the
    // child's work. waitpid has returned by now, so no writer is left while the file is read.
    Result<PlistValue> read = readPropertyListFile(path_);
    ASSERT_TRUE(read && read->isDictionary()) << "round " << round;
    EXPECT_EQ(read->dictionary().at("Old"), PlistValue("value"));
  }
}

TEST(BundleTest, FindsResourcesAndLocalisedStringsWithFallbacks) {
  TestBundle bundle;
  bundle.writeResource("tar", "#!/bin/sh\n");
  // Only one key is translated, so other keys have to come from elsewhere.
  bundle.writeResource("de.lproj/Localizable.strings", "\"ErrorWhileDecompressing\" = \"Fehler %@\";");
  bundle.writeResource("en.lproj/Other.strings", "\".zip\" = \"ZIP archive\";");

  // There is no de_AT.lproj here, so the lookup has to go on to "de".
  Bundle german(bundle.bundlePath, {"de_AT", "de"});
  EXPECT_EQ(german.resourcePath(), bundle.resourcePath);
  EXPECT_EQ(german.pathForResource("tar", ""), bundle.resourcePath + "/tar");
  // The extension is joined with a dot, and an empty one adds nothing, as for "tar" above.
  EXPECT_EQ(german.pathForResource("filesConfig", "plist"), bundle.resourcePath + "/filesConfig.plist");
  EXPECT_EQ(german.pathForResource("gzip", ""), std::nullopt);
  EXPECT_EQ(german.localizedString("ErrorWhileDecompressing", "", ""), "Fehler %@");
  EXPECT_EQ(german.localizedString("ErrorCompressingFiles", "", ""), "ECF");  // from en.lproj
  // The third argument names the strings table, and an empty one means Localizable. The second is
  // returned for a key that is not found; if it is empty too, the key itself comes back.
  EXPECT_EQ(german.localizedString(".zip", "MISSING", "Other"), "ZIP archive");
  EXPECT_EQ(german.localizedString(".rar", "MISSING", "Other"), "MISSING");
  EXPECT_EQ(german.localizedString("NoSuchKey", "", ""), "NoSuchKey");
}

// LC_ALL goes before LC_MESSAGES, and that before LANG. The encoding and the modifier are cut off,
// and the bare language follows the regional form: "fr_FR.UTF-8@euro" gives "fr_FR", then "fr".
// The C and POSIX locales name no language.
TEST(BundleTest, LanguagesComeFromTheLocaleVariablesInOrder) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    std::vector<std::string> expected;
  };
  for (const Case& c : {Case{"de_DE.UTF-8", "fr_FR", "en_US", {"de_DE", "de"}},
                        Case{nullptr, "fr_FR.UTF-8@euro", "en_US", {"fr_FR", "fr"}},
                        Case{nullptr, nullptr, "de", {"de"}}, Case{nullptr, nullptr, "C.UTF-8", {}},
                        Case{"", nullptr, "POSIX", {}}}) {
    // A null value removes the variable, so nothing set by the previous case can decide the next
    // one.
    auto set = [](const char* name, const char* value) {
      if (value != nullptr) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    };
    set("LC_ALL", c.lcAll);
    set("LC_MESSAGES", c.lcMessages);
    set("LANG", c.lang);
    EXPECT_EQ(Bundle::languagesFromEnvironment(), c.expected) << (c.lang ? c.lang : "");
  }
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  ::unsetenv("LANG");
}

// Resolves entries against a real settings store and bundle. The helpers parse an entry from
// property list text and pass it on with the front end's defaults or bundle.
class ShellResolutionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle_.writeResource("unpack", "#!/bin/sh\n");
    ui_ = std::make_unique<test::RecordingFrontEnd>(bundle_.settingsPath, bundle_.bundlePath);
    ui_->start();
  }
  // An entry as the configuration reads it.
  static CommandSettings entry(const char* text) { return commandSettingsFrom(parsePropertyList(text)->dictionary()); }
  std::optional<std::string> shellPath(const CommandSettings& e) {
    return shellPathUsingConfiguration(e, ui_->defaults);
  }
  std::vector<std::string> shellArgs(const CommandSettings& e) { return shellArgsUsingConfiguration(e, ui_->defaults); }
  WrappedPrograms wrapped(const CommandSettings& e) { return wrappedProgramsUsingConfiguration(e, ui_->bundle); }

  // Declared before ui_, so it is destroyed after it and the front end never outlives the bundle
  // whose paths it was given.
  TestBundle bundle_;
  std::unique_ptr<test::RecordingFrontEnd> ui_;
};

TEST_F(ShellResolutionTest, ShellAndArgumentsComeFromTheEntryElseTheSettings) {
  ui_->defaults.setArgumentDomain({{"DefaultShell", "/bin/bash"}, {"DefaultShellArgs", "-e -c"}});
  EXPECT_EQ(shellPath(entry("{ shell = /bin/dash; }")), "/bin/dash");
  EXPECT_EQ(shellPath(entry("{}")), "/bin/bash");
  // An empty list is still a value given by the entry, so it yields no arguments instead of
  // falling back to the settings.
  EXPECT_THAT(shellArgs(entry("{ shell_args = (); }")), IsEmpty());
  EXPECT_THAT(shellArgs(entry("{ shell_args = (-e, -c); }")), ElementsAre("-e", "-c"));
  // The setting "-e -c" becomes one argument containing a space. An entry that needs two arguments
  // has to list them, as above.
  EXPECT_THAT(shellArgs(entry("{}")), ElementsAre("-e -c"));  // never split
}

TEST_F(ShellResolutionTest, NoShellSettingGivesNoShell) {
  // An array cannot serve as a shell path, so it counts as no setting.
  ui_->defaults.setObject("DefaultShell", PlistValue(PlistArray{}));
  EXPECT_EQ(shellPath(entry("{}")), std::nullopt);
}

TEST_F(ShellResolutionTest, WrappedProgramsBecomePlaceholdersWithBundledPathOrBareName) {
  WrappedPrograms none = wrapped(entry("{}"));
  EXPECT_THAT(none.keys, IsEmpty());
  EXPECT_THAT(none.values, IsEmpty());

  // A single name and a list of one are two spellings of the same thing and must give equal
  // results.
  WrappedPrograms single = wrapped(entry("{ wrapped_programs = unpack; }"));
  WrappedPrograms list = wrapped(entry("{ wrapped_programs = (unpack); }"));
  EXPECT_THAT(single.keys, ElementsAre("%%WRAPPED_PROGRAM_UNPACK%%"));
  EXPECT_THAT(single.values, ElementsAre(bundle_.resourcePath + "/unpack"));
  EXPECT_EQ(single.keys, list.keys);
  EXPECT_EQ(single.values, list.values);

  // Keys and values run in parallel, one pair for each name in the order written. Only the key is
  // upper-cased, and by the full Unicode rules: "größe" becomes "GRÖSSE", one letter longer
  // because ß turns into SS. A name with no bundled file keeps its own spelling as the value.
  WrappedPrograms mixed = wrapped(entry("{ wrapped_programs = (Unpack, tar, \"größe\"); }"));
  EXPECT_THAT(mixed.keys,
              ElementsAre("%%WRAPPED_PROGRAM_UNPACK%%", "%%WRAPPED_PROGRAM_TAR%%", "%%WRAPPED_PROGRAM_GRÖSSE%%"));
  // Looked up under the name as written: "Unpack" is not the bundled "unpack".
  EXPECT_THAT(mixed.values, ElementsAre("Unpack", "tar", "größe"));
}

TEST_F(ShellResolutionTest, TwoNamesDifferingInCaseUseTheFirstOnesValue) {
  bundle_.writeResource("zip", "#!/bin/sh\n");
  CommandSettings e = entry("{ wrapped_programs = (zip, ZIP); command = \"%%WRAPPED_PROGRAM_ZIP%%\"; }");
  WrappedPrograms both = wrapped(e);
  // The duplicate key is kept, not merged, so the order of the pairs decides which value is used.
  EXPECT_THAT(both.keys, ElementsAre("%%WRAPPED_PROGRAM_ZIP%%", "%%WRAPPED_PROGRAM_ZIP%%"));
  // The pairs are applied in order. The first replaces the placeholder with the bundled path, and
  // the second then finds nothing left to replace.
  EXPECT_EQ(stringByReplacingValuesInArray("%%WRAPPED_PROGRAM_ZIP%%", both.keys, both.values),
            bundle_.resourcePath + "/zip");
}

}  // namespace
}  // namespace unfurl
