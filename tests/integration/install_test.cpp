// `cmake --install` of this build tree into a temporary prefix: the
// installed tree is a working, relocatable Unfurl.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/file_manager.h"
#include "support/process.h"

namespace unfurl {
namespace {

using test::ProcessOptions;
using test::ProcessResult;
using test::runProcess;
using test::TempDir;

// The build tree is the bundle's parent.
const std::string kBuildDirectory = std::string(UNFURL_BUNDLE_DIR) + "/..";

// One installation serves every test in the suite through the static pointers, so the tests share
// one prefix on disk. A test that moves or changes that tree must put it back before it ends, or
// the tests after it fail.
class InstallTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The order matters: the prefix is a path inside the scratch directory, and the install
    // command needs the prefix.
    scratch_ = new TempDir("unfurl-install");
    prefix_ = new std::string(*scratch_ / "prefix");
    result_ = new ProcessResult(runProcess({"cmake", "--install", kBuildDirectory, "--prefix", *prefix_}));
  }
  static void TearDownTestSuite() {
    delete result_;
    delete prefix_;
    delete scratch_;
  }

  // A fatal failure in SetUp makes GoogleTest skip the test body, so a failed installation is
  // reported with its output instead of as a string of missing files.
  void SetUp() override { ASSERT_EQ(result_->exitStatus, 0) << result_->describe(); }

  static TempDir* scratch_;
  static std::string* prefix_;
  static ProcessResult* result_;
};

TempDir* InstallTree::scratch_ = nullptr;
std::string* InstallTree::prefix_ = nullptr;
ProcessResult* InstallTree::result_ = nullptr;

TEST_F(InstallTree, LaysOutTheBundleTheLauncherAndTheDesktopFiles) {
  const std::string& prefix = *prefix_;
  char target[4096];
  // readlink returns -1 when the path is not a link and adds no terminating NUL. The length is
  // therefore checked before the cast to size_t and then used to build the string.
  ssize_t n = ::readlink((prefix + "/bin/unfurl").c_str(), target, sizeof target);
  ASSERT_GT(n, 0) << "bin/unfurl is not a symbolic link";
  // A relative target is resolved from the link's own directory, so from <prefix>/bin it reaches
  // <prefix>/lib wherever the prefix lies. An absolute target would dangle once the tree is moved.
  EXPECT_EQ(std::string(target, static_cast<std::size_t>(n)), "../lib/unfurl/Unfurl.app/unfurl");
  EXPECT_EQ(::access((prefix + "/lib/unfurl/Unfurl.app/unfurl").c_str(), X_OK), 0);
  for (const char* file : {"lib/unfurl/Unfurl.app/Resources/filesConfig.plist",
                           "lib/unfurl/Unfurl.app/Resources/servicesConfig.plist",
                           "lib/unfurl/Unfurl.app/Resources/document-types.tsv",
                           "lib/unfurl/Unfurl.app/Resources/icons/hicolor/scalable/apps/unfurl.svg",
                           "share/mime/packages/unfurl.xml", "share/icons/hicolor/scalable/apps/unfurl.svg",
                           "share/icons/hicolor/48x48/apps/unfurl.png",
                           "share/icons/hicolor/scalable/mimetypes/application-x-unfurl-archive.svg",
                           "share/icons/hicolor/48x48/mimetypes/application-x-unfurl-archive.png"}) {
    EXPECT_TRUE(fileExistsAtPath(prefix + "/" + file)) << file;
  }
  ProcessResult valid = runProcess({"desktop-file-validate", prefix + "/share/applications/unfurl.desktop"});
  EXPECT_EQ(valid.exitStatus, 0) << valid.describe();
  std::string entry = contentsOfFile(prefix + "/share/applications/unfurl.desktop").value_or("");
  // The newlines on both sides make this match a whole line, so a longer command or a key merely
  // ending in "Exec" does not pass.
  EXPECT_NE(entry.find("\nExec=unfurl %F\n"), std::string::npos) << entry;
}

TEST_F(InstallTree, TheMovedTreeStillFindsItsResourcesAndUnpacks) {
  TempDir work;
  std::string moved = work / "elsewhere";
  // rename works only within one file system, so both temporary directories must be on the same
  // one.
  ASSERT_EQ(std::rename(prefix_->c_str(), moved.c_str()), 0);
  // Puts the tree back even when an ASSERT returns early. Being declared after work, it is
  // destroyed first, while the moved tree is still there.
  struct MoveBack {
    std::string from, to;
    ~MoveBack() { std::rename(from.c_str(), to.c_str()); }
  } moveBack{moved, *prefix_};

  ASSERT_TRUE(createDirectory(work / "content").ok());
  ASSERT_TRUE(writeContentsToFile(work / "content/hello.txt", "hello from the archive\n").ok());
  ProcessResult pack = runProcess({"tar", "-czf", work / "sample.tar.gz", "-C", work / "content", "hello.txt"});
  ASSERT_EQ(pack.exitStatus, 0) << pack.describe();
  ASSERT_TRUE(createDirectory(work / "temp").ok());
  ASSERT_TRUE(createDirectory(work / "somewhere").ok());

  ProcessOptions options;
  options.environment = test::isolatedEnvironment(work / "user");
  options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "UNFURL_BUNDLE"};
  // From here "../sample.tar.gz" names the archive in work, so the run also covers a relative
  // argument passed through the launcher link.
  options.workingDirectory = work / "somewhere";
  ProcessResult run = runProcess(
      {moved + "/bin/unfurl", "--terminal", "-TempFilesDirectory", work / "temp", "../sample.tar.gz"}, options);
  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  std::string shown = run.out.substr(0, run.out.find('\n'));
  // rfind with position 0 can match only at the start, making this a prefix test.
  EXPECT_EQ(shown.rfind(work / "temp/", 0), 0u) << run.out;
  EXPECT_EQ(contentsOfFile(shown + "/hello.txt").value_or("<missing>"), "hello from the archive\n") << run.describe();
}

TEST_F(InstallTree, TheInstalledProgramInstallsTheUserIntegrationThroughItsLauncher) {
  TempDir user;
  ProcessOptions options;
  options.environment = {{"HOME", user.path()},
                         {"XDG_DATA_HOME", user / "data"},
                         {"XDG_CONFIG_HOME", user / "config"}};
  options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "UNFURL_BUNDLE"};
  ProcessResult install = runProcess({*prefix_ + "/bin/unfurl", "--install-desktop-integration"}, options);
  ASSERT_EQ(install.exitStatus, 0) << install.describe();
  std::string entry = contentsOfFile(user / "data/applications/unfurl.desktop").value_or("");
  // The entry must name the launcher link by its absolute path, not the bundle's binary behind it.
  EXPECT_NE(entry.find("\nExec=" + *prefix_ + "/bin/unfurl %F\n"), std::string::npos) << entry;
  ProcessResult uninstall = runProcess({*prefix_ + "/bin/unfurl", "--uninstall-desktop-integration"}, options);
  EXPECT_EQ(uninstall.exitStatus, 0) << uninstall.describe();
}

}  // namespace
}  // namespace unfurl
