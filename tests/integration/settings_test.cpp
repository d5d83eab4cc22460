// Where the terminal front end keeps its settings, and what it says when it
// cannot: a settings directory the user may not write is reported on
// standard error while the run goes on; without HOME (and without
// XDG_CONFIG_HOME) the program does not start and says what is missing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/file_manager.h"
#include "support/process.h"

namespace unfurl {
namespace {

using test::ProcessOptions;
using test::ProcessResult;
using test::TempDir;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr uid_t kNobody = 65534;

class SettingsPlaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Everything the run needs lies where an unprivileged user can reach it.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_TRUE(createDirectory(dir_ / "source", 0755).ok());
    ASSERT_TRUE(writeContentsToFile(dir_ / "source/hello.txt", "hello\n").ok());
    ProcessResult tar = test::runProcess({"tar", "-C", dir_ / "source", "-cf", archive_, "hello.txt"});
    ASSERT_EQ(tar.exitStatus, 0) << tar.describe();
    ASSERT_EQ(::chmod(archive_.c_str(), 0644), 0);
    ASSERT_TRUE(createDirectory(temp_, 0700).ok());
    if (asRoot()) {
      ASSERT_EQ(::chown(temp_.c_str(), kNobody, kNobody), 0);
    }
  }
  static bool asRoot() { return ::geteuid() == 0; }
  // The run as an unprivileged user when the tests run as root, since root
  // may write anywhere.
  ProcessResult unfurl(const std::map<std::string, std::string>& environment, const std::vector<std::string>& unset) {
    std::vector<std::string> argv{UNFURL_BINARY, "--terminal", "--on-quit", "keep", "-TempFilesDirectory", temp_,
                                  archive_};
    if (asRoot()) argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    ProcessOptions options;
    options.environment = environment;
    options.unsetEnvironment = unset;
    options.unsetEnvironment.insert(options.unsetEnvironment.end(), {"DISPLAY", "WAYLAND_DISPLAY"});
    options.workingDirectory = dir_.path();
    options.deadlineSeconds = 120;
    return test::runProcess(argv, options);
  }

  TempDir dir_;
  std::string archive_ = dir_ / "a.tar";
  std::string temp_ = dir_ / "temp";
};

TEST_F(SettingsPlaceTest, ASettingsDirectoryTheUserMayNotWriteIsReportedAndTheRunGoesOn) {
  // Root's directory, open to read: nobody may not make unfurl/ in it.
  const std::string config = dir_ / "config";
  ASSERT_TRUE(createDirectory(config, 0755).ok());
  if (!asRoot()) {
    ASSERT_EQ(::chmod(config.c_str(), 0555), 0);
  }
  ProcessResult r = unfurl({{"HOME", dir_ / "home"}, {"XDG_CONFIG_HOME", config}}, {});
  EXPECT_EQ(r.exitStatus, 0) << r.describe();
  EXPECT_THAT(r.out, HasSubstr(temp_ + "/unfurl_0/U_a_0\n"));
  EXPECT_TRUE(fileExistsAtPath(temp_ + "/unfurl_0/U_a_0/hello.txt")) << r.describe();
  EXPECT_THAT(r.err, HasSubstr("Unfurl: the settings could not be saved (" + config + "/unfurl: Permission denied)"));
  EXPECT_THAT(contentsOfDirectory(config).value_or(std::vector<std::string>{"(unreadable)"}), IsEmpty());
}

TEST_F(SettingsPlaceTest, WithoutHomeNorXdgConfigHomeTheStartFailsAndSaysWhatIsMissing) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> environment;
    std::vector<std::string> unset;
  };
  const std::vector<Case> cases = {
      {"both unset", {}, {"HOME", "XDG_CONFIG_HOME"}},
      {"HOME empty", {{"HOME", ""}}, {"XDG_CONFIG_HOME"}},
      {"XDG_CONFIG_HOME relative", {{"XDG_CONFIG_HOME", "config"}}, {"HOME"}},
      {"HOME relative", {{"HOME", "relhome"}}, {"XDG_CONFIG_HOME"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessResult r = unfurl(c.environment, c.unset);
    EXPECT_EQ(r.exitStatus, 3) << r.describe();
    EXPECT_THAT(r.err, HasSubstr("Unfurl: cannot start: neither XDG_CONFIG_HOME nor HOME is set")) << r.describe();
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(contentsOfDirectory(temp_).value_or(std::vector<std::string>{"(unreadable)"}), IsEmpty());
    // Nothing is kept relative to wherever the run started.
    EXPECT_FALSE(fileExistsAtPath(dir_ / ".config"));
    EXPECT_FALSE(fileExistsAtPath(dir_ / "config"));
    EXPECT_FALSE(fileExistsAtPath(dir_ / "relhome"));
  }
}

// --- the settings file is the user's ---

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(createDirectory(dir_ / "source").ok());
    ASSERT_TRUE(writeContentsToFile(dir_ / "source/hello.txt", "hello\n").ok());
    ProcessResult tar = test::runProcess({"tar", "-C", dir_ / "source", "-cf", archive_, "hello.txt"});
    ASSERT_EQ(tar.exitStatus, 0) << tar.describe();
    ASSERT_TRUE(createDirectory(temp_).ok());
    test::isolatedEnvironment(scratch());
    ASSERT_TRUE(createDirectory(scratch() + "/config/unfurl").ok());
  }
  std::string scratch() const { return dir_ / "scratch"; }
  std::string settings() const { return scratch() + "/config/unfurl/settings.plist"; }
  ProcessResult run(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments{"--terminal", "--on-quit", "keep"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(archive_);
    return test::runUnfurl(arguments, scratch(), dir_.path());
  }

  TempDir dir_;
  std::string archive_ = dir_ / "a.tar";
  std::string temp_ = dir_ / "temp";
};

// Settings kept with the user's dotfiles: the link stays, its file is
// written.
TEST_F(SettingsFileTest, ASettingsFileThatIsALinkStaysALinkAndItsTargetIsWritten) {
  ASSERT_TRUE(createDirectory(dir_ / "dotfiles").ok());
  ASSERT_TRUE(writeContentsToFile(dir_ / "dotfiles/unfurl.plist", "{ TempFilesDirectory = \"" + temp_ + "\"; }").ok());
  ASSERT_EQ(::symlink("../../../dotfiles/unfurl.plist", settings().c_str()), 0);
  const ProcessResult r = run();
  EXPECT_EQ(r.exitStatus, 0) << r.describe();
  struct stat status {};
  ASSERT_EQ(::lstat(settings().c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link was replaced by a file";
  // The defaults the first start adds went to the link's file.
  EXPECT_THAT(contentsOfFile(dir_ / "dotfiles/unfurl.plist").value_or(""), HasSubstr("UnpackNextToArchive"));
  EXPECT_THAT(contentsOfFile(dir_ / "dotfiles/unfurl.plist").value_or(""), HasSubstr(temp_));
  EXPECT_THAT(r.out, HasSubstr(temp_ + "/unfurl_0/U_a_0"));
}

// A setting of the wrong kind is named with the value used in its place,
// and the file is left as the user wrote it.
TEST_F(SettingsFileTest, ASettingOfTheWrongKindIsNamedAndTheDefaultUsed) {
  const std::string written = "{ TempFilesDirectory = (a, b); UnpackNextToArchive = 7; RunTask = YES; Debug = NO; "
                              "DeleteTempFilesOnQuit = NO; DefaultShell = \"/bin/sh\"; DefaultShellArgs = \"-c\"; "
                              "RhapsodyDirHack = NO; RhapsodyDirViewName = Browser; OpenPanelDirectory = \"\"; "
                              "MinimumFreeDiskSpace = \"5% 1G\"; ConfineTools = YES; Jobs = 1; }";
  ASSERT_TRUE(writeContentsToFile(settings(), written).ok());
  const ProcessResult r = run({"-TempFilesDirectory", temp_});
  EXPECT_EQ(r.exitStatus, 0) << r.describe();
  EXPECT_THAT(r.err, HasSubstr("Unfurl: the setting TempFilesDirectory = ( a, b ) is not a text; /tmp is used instead"))
      << r.describe();
  EXPECT_THAT(r.err, HasSubstr("Unfurl: the setting UnpackNextToArchive = 7 is not YES or NO; NO is used instead"));
  // Not beside the archive: 7 did not count as YES.
  EXPECT_THAT(r.out, HasSubstr(temp_ + "/unfurl_0/U_a_0"));
  EXPECT_EQ(contentsOfFile(settings()).optional(), written);
}

}  // namespace
}  // namespace unfurl
