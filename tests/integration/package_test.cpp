// The Debian package built from this build tree with CPack: lintian and
// appstreamcli accept it, and unpacked into a scratch root (dpkg-deb -x)
// it ships a working unfurl with its manual, completion and listing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/foundation/file_manager.h"
#include "support/process.h"

namespace unfurl {
namespace {

using test::ProcessOptions;
using test::ProcessResult;
using test::runProcess;
using test::TempDir;
using ::testing::HasSubstr;

// The parent of the bundle directory is taken as the top of the build tree, where SetUpTestSuite
// looks for CPackConfig.cmake.
const std::string kBuildDirectory = std::string(UNFURL_BUNDLE_DIR) + "/..";

// Building and unpacking the package is slow, so it happens once for the suite and the tests share
// the outcome through the static pointers. SetUpTestSuite runs cpack, looks for the .deb and
// unpacks it; SetUp then checks those stored results before each test. The tests only read the
// package and the scratch root, so they can run in any order.
class DebianPackage : public ::testing::Test {
 protected:
  // Nothing is asserted here: each step stores its outcome, and SetUp reports a failed one in
  // every test, with the tool's own output.
  static void SetUpTestSuite() {
    scratch_ = new TempDir("unfurl-package");
    ProcessOptions options;
    options.workingDirectory = *scratch_ / "";
    // Into the scratch directory, so that runs side by side do not meet.
    cpack_ = new ProcessResult(runProcess({"cpack", "-G", "DEB", "--config", kBuildDirectory + "/CPackConfig.cmake",
                                           "-B", *scratch_ / "out"},
                                          options));
    package_ = new std::string();
    // The package is found by its ending, so its full name need not be known here. When cpack made
    // no output directory, opendir gives null and package_ stays empty; with several .deb files
    // the last one read would be used.
    if (DIR* dir = ::opendir((*scratch_ / "out").c_str())) {
      while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        // The length test has to come first. For "." the subtraction 1 - 4 would wrap round and
        // compare would throw, while "unfurl.deb" has 10 characters and is compared from position
        // 6.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".deb") == 0) *package_ = *scratch_ / ("out/" + name);
      }
      ::closedir(dir);
    }
    root_ = new std::string(*scratch_ / "root");
    // Without a package there is nothing to unpack, and extract_ stays null. dpkg-deb creates the
    // root directory itself.
    if (!package_->empty()) extract_ = new ProcessResult(runProcess({"dpkg-deb", "-x", *package_, *root_}));
  }
  // extract_ may still be null here, which delete accepts.
  static void TearDownTestSuite() {
    delete extract_;
    delete root_;
    delete package_;
    delete cpack_;
    delete scratch_;
  }

  // A failed assertion here keeps the test body from running, so the tests can use package_ and
  // root_ unchecked. The order follows the steps of the build, so the first message names the step
  // that broke, and extract_ is tested for null before it is dereferenced.
  void SetUp() override {
    ASSERT_EQ(cpack_->exitStatus, 0) << cpack_->describe();
    ASSERT_FALSE(package_->empty()) << "cpack made no .deb\n" << cpack_->describe();
    ASSERT_NE(extract_, nullptr);
    ASSERT_EQ(extract_->exitStatus, 0) << extract_->describe();
  }

  // Asked for a single field, dpkg-deb prints the bare value and a newline, without the field's
  // name; hence the exact comparison with "unfurl\n" below. The exit status is not looked at: a
  // field that is absent shows up as text that does not match.
  static std::string field(const std::string& name) {
    ProcessResult result = runProcess({"dpkg-deb", "-f", *package_, name});
    return result.out;
  }

  static TempDir* scratch_;
  static ProcessResult* cpack_;
  static std::string* package_;
  static std::string* root_;
  static ProcessResult* extract_;
};

TempDir* DebianPackage::scratch_ = nullptr;
ProcessResult* DebianPackage::cpack_ = nullptr;
std::string* DebianPackage::package_ = nullptr;
std::string* DebianPackage::root_ = nullptr;
ProcessResult* DebianPackage::extract_ = nullptr;

TEST_F(DebianPackage, ShipsTheBundleUnderUsrWithItsManualCompletionAndListing) {
  const std::string& root = *root_;
  // lstat looks at the entry itself, so a symbolic link counts as shipped wherever it points; stat
  // would follow an absolute link out of the scratch root. EXPECT lets one run list all the
  // missing files.
  for (const char* file : {"usr/bin/unfurl", "usr/lib/unfurl/Unfurl.app/unfurl",
                           "usr/lib/unfurl/Unfurl.app/Resources/filesConfig.plist",
                           "usr/lib/unfurl/Unfurl.app/Resources/servicesConfig.plist",
                           "usr/share/applications/unfurl.desktop", "usr/share/mime/packages/unfurl.xml",
                           "usr/share/icons/hicolor/scalable/apps/unfurl.svg", "usr/share/man/man1/unfurl.1.gz",
                           "usr/share/bash-completion/completions/unfurl", "usr/share/zsh/vendor-completions/_unfurl",
                           "usr/share/fish/vendor_completions.d/unfurl.fish",
                           "usr/share/metainfo/app.unfurl.Unfurl.metainfo.xml", "usr/share/doc/unfurl/copyright",
                           "usr/share/doc/unfurl/changelog.gz"}) {
    struct stat status {};
    EXPECT_EQ(::lstat((root + "/" + file).c_str(), &status), 0) << file << " is not in the package";
  }
  EXPECT_EQ(field("Package"), "unfurl\n");
  // Depends worked out from the shared libraries; the archive tools only recommended.
  EXPECT_THAT(field("Depends"), HasSubstr("libc6"));
  EXPECT_THAT(field("Recommends"), HasSubstr("p7zip-full"));
  EXPECT_THAT(field("Suggests"), HasSubstr("lzip"));
}

TEST_F(DebianPackage, PackagedUnfurlUnpacksASample) {
  TempDir work("unfurl-package-run");
  ASSERT_TRUE(createDirectoryAtPath(work / "photos"));
  ASSERT_TRUE(writeFile(work / "photos/a.txt", "from the package\n"));
  // With -C the members are stored as photos/..., without the scratch path, which is why the file
  // is looked for under photos/ in the extraction directory.
  ASSERT_EQ(runProcess({"tar", "-czf", work / "photos.tar.gz", "-C", work.path(), "photos"}).exitStatus, 0);
  ProcessOptions options;
  options.environment = test::isolatedEnvironment(work / "home");
  options.environment["TMPDIR"] = work.path();
  ProcessResult run = runProcess({*root_ + "/usr/bin/unfurl", "--terminal", "-TempFilesDirectory", work.path(),
                                  work / "photos.tar.gz"},
                                 options);
  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  // The first line printed is the extraction directory. If there is no newline, find gives npos
  // and substr takes the whole output.
  std::string shown = run.out.substr(0, run.out.find('\n'));
  EXPECT_EQ(readFile(shown + "/photos/a.txt").value_or(""), "from the package\n") << run.describe();
  // The packaged program found its own bundle, not the build tree's.
  ProcessResult info = runProcess({*root_ + "/usr/bin/unfurl", "--terminal", "--info"}, options);
  EXPECT_THAT(info.out, HasSubstr(".tar.gz"));
}

TEST_F(DebianPackage, LintianFindsNoErrorsOrWarnings) {
  // Warnings have to be named in --fail-on, or a package with warnings alone would still give exit
  // status 0.
  ProcessResult lintian = runProcess({"lintian", "--fail-on", "error,warning", *package_});
  EXPECT_EQ(lintian.exitStatus, 0) << lintian.describe();
}

TEST_F(DebianPackage, ListingValidatesAndNamesTheDesktopEntry) {
  const std::string listing = *root_ + "/usr/share/metainfo/app.unfurl.Unfurl.metainfo.xml";
  // With --no-net the addresses in the listing are not fetched, so the result does not depend on a
  // network.
  ProcessResult validate = runProcess({"appstreamcli", "validate", "--no-net", listing});
  EXPECT_EQ(validate.exitStatus, 0) << validate.describe();
  std::string text = readFile(listing).value_or("");
  EXPECT_THAT(text, HasSubstr("<launchable type=\"desktop-id\">unfurl.desktop</launchable>"));
  // UNFURL_VERSION must be a string literal, since it is joined to its neighbours at compile time.
  // The closing quote keeps a longer version that merely begins the same from matching.
  EXPECT_THAT(text, HasSubstr("<release version=\"" UNFURL_VERSION "\""));
}

TEST_F(DebianPackage, ManualPageCoversEveryOption) {
  // A fixed MANWIDTH keeps line breaks independent of the terminal. An empty MAN_KEEP_FORMATTING
  // leaves man stripping its formatting when the output is not a terminal; kept, it could split up
  // the option names searched for below.
  ProcessResult manual = runProcess({"man", "-l", *root_ + "/usr/share/man/man1/unfurl.1.gz"},
                                    ProcessOptions{.environment = {{"MANWIDTH", "100"}, {"MAN_KEEP_FORMATTING", ""}}});
  ASSERT_EQ(manual.exitStatus, 0) << manual.describe();
  for (const char* option : {"--terminal", "--on-quit", "--print0", "--service", "--save-as", "--info",
                             "--install-desktop-integration", "--uninstall-desktop-integration", "EXIT STATUS",
                             "TempFilesDirectory", "settings.plist"}) {
    EXPECT_THAT(manual.out, HasSubstr(option));
  }
}

TEST_F(DebianPackage, BashCompletionOffersServicesAndArchives) {
  TempDir work("unfurl-package-complete");
  for (const char* name : {"a.tar.gz", "b.txt", "c.zip"}) ASSERT_TRUE(writeFile(work / name, "x"));
  ProcessOptions options;
  options.environment = test::isolatedEnvironment(work / "home");
  // The packaged directory comes first, so that an unfurl called during completion is the packaged
  // one.
  options.environment["PATH"] = *root_ + "/usr/bin:/usr/bin:/bin";
  options.workingDirectory = work.path();
  // No one presses Tab in bash -c, so the script plays the part of readline: it fills COMP_WORDS,
  // sets COMP_CWORD to the index of the word being completed, calls the function and prints
  // COMPREPLY joined by spaces. Index 2 is "tar" in the first call; index 1 is the empty word in
  // the second, which asks for every candidate.
  const std::string script = ". " + *root_ +
                             "/usr/share/bash-completion/completions/unfurl\n"
                             "COMP_WORDS=(unfurl --service tar); COMP_CWORD=2; _unfurl; echo \"services: ${COMPREPLY[*]}\"\n"
                             "COMP_WORDS=(unfurl ''); COMP_CWORD=1; _unfurl; echo \"files: ${COMPREPLY[*]}\"\n";
  ProcessResult completion = runProcess({"bash", "-c", script}, options);
  ASSERT_EQ(completion.exitStatus, 0) << completion.describe();
  EXPECT_THAT(completion.out, HasSubstr("services: tar tar.bz2 tar.gz"));
  EXPECT_THAT(completion.out, HasSubstr("a.tar.gz"));
  EXPECT_THAT(completion.out, HasSubstr("c.zip"));
  // All three files lie in the working directory, so the absence of b.txt shows that candidates
  // are filtered by type and not merely listed.
  EXPECT_THAT(completion.out, ::testing::Not(HasSubstr("b.txt")));
}

}  // namespace
}  // namespace unfurl
