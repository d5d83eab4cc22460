// The Debian packages built from this build tree with CPack, unfurl and
// unfurl-desktop: lintian and appstreamcli accept them, their relations are
// those of debian/control, and unpacked into a scratch root (dpkg-deb -x)
// they ship a working unfurl with its manual, completion and listing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>

#include "foundation/file_manager.h"
#include "support/debian_control.h"
#include "support/process.h"

namespace unfurl {
namespace {

using test::ProcessOptions;
using test::ProcessResult;
using test::runProcess;
using test::TempDir;
using ::testing::HasSubstr;

const std::string kBuildDirectory = std::string(UNFURL_BUNDLE_DIR) + "/..";
// These names must match both the Package field and the part of the .deb file name before the
// first underscore, which is the key used in packages_.
const char* const kPackages[] = {"unfurl", "unfurl-desktop"};

class DebianPackage : public ::testing::Test {
 protected:
  // Runs once for the suite, so the tests here read the same packages and the same unpacked root
  // and must not change them. Failures are stored in cpack_ and extract_ rather than asserted;
  // SetUp turns them into test failures.
  static void SetUpTestSuite() {
    scratch_ = new TempDir("unfurl-package");
    ProcessOptions options;
    options.workingDirectory = *scratch_ / "";
    // Into the scratch directory, so that runs side by side do not meet.
    cpack_ = new ProcessResult(runProcess({"cpack", "-G", "DEB", "--config", kBuildDirectory + "/CPackConfig.cmake",
                                           "-B", *scratch_ / "out"},
                                          options));
    packages_ = new std::map<std::string, std::string>();
    // When cpack failed before making its output directory, opendir gives null and packages_ stays
    // empty; SetUp then reports it with cpack's own output.
    if (DIR* dir = ::opendir((*scratch_ / "out").c_str())) {
      while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        // The length test comes first because size() - 4 would wrap around for a shorter name. The
        // key is the text before the first underscore: unfurl-desktop_1.2_amd64.deb is filed under
        // unfurl-desktop, so the hyphen keeps the two packages apart.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".deb") == 0) {
          (*packages_)[name.substr(0, name.find('_'))] = *scratch_ / ("out/" + name);
        }
      }
      ::closedir(dir);
    }
    // Both unpacked into one root, as both installed.
    root_ = new std::string(*scratch_ / "root");
    // Starts as a success, so that a failing dpkg-deb is what replaces it; a later success does
    // not hide an earlier failure. With no packages at all it stays 0, which is why SetUp checks
    // the packages first.
    extract_ = new ProcessResult();
    extract_->exitStatus = 0;
    for (const auto& [name, path] : *packages_) {
      ProcessResult result = runProcess({"dpkg-deb", "-x", path, *root_});
      if (result.exitStatus != 0) *extract_ = result;
    }
  }
  static void TearDownTestSuite() {
    delete extract_;
    delete root_;
    delete packages_;
    delete cpack_;
    delete scratch_;
  }

  // A fatal failure or a skip here keeps the test body from running, so the tests can call
  // packages_->at() and use root_ without checks of their own. The order goes from cause to
  // effect: cpack, then its packages, then their unpacking.
  void SetUp() override {
    if (!UNFURL_HAVE_DESKTOP) GTEST_SKIP() << "the desktop front end is not built (-DUNFURL_DESKTOP=OFF)";
    ASSERT_EQ(cpack_->exitStatus, 0) << cpack_->describe();
    for (const char* name : kPackages) ASSERT_TRUE(packages_->count(name)) << "cpack made no " << name << "\n" << cpack_->describe();
    ASSERT_EQ(extract_->exitStatus, 0) << extract_->describe();
  }

  // Asked for a single field, dpkg-deb prints its bare value and a newline, so an exact comparison
  // has to include the newline. A field the package lacks gives an empty string.
  static std::string field(const std::string& package, const std::string& name) {
    ProcessResult result = runProcess({"dpkg-deb", "-f", packages_->at(package), name});
    return result.out;
  }
  /// The paths a package holds, without the leading ".".
  static std::set<std::string> contents(const std::string& package) {
    std::set<std::string> paths;
    ProcessResult list = runProcess({"dpkg-deb", "-c", packages_->at(package)});
    std::istringstream lines(list.out);
    for (std::string entry; std::getline(lines, entry);) {
      // "MODE OWNER SIZE DATE TIME ./PATH[ -> TARGET]"
      std::istringstream words(entry);
      std::string line;
      // Reading six words leaves the sixth, the path, in line and drops the target of a symbolic
      // link. It relies on packaged paths without spaces.
      for (int i = 0; i < 6; ++i) words >> line;
      // ./usr/bin/ becomes /usr/bin/ and then /usr/bin. The root entry ./ becomes /, which the
      // length test below keeps from being emptied.
      if (line.rfind("./", 0) == 0) line.erase(0, 1);
      while (line.size() > 1 && line.back() == '/') line.pop_back();
      paths.insert(line);
    }
    return paths;
  }

  static TempDir* scratch_;
  static ProcessResult* cpack_;
  static std::map<std::string, std::string>* packages_;
  static std::string* root_;
  static ProcessResult* extract_;
};

TempDir* DebianPackage::scratch_ = nullptr;
ProcessResult* DebianPackage::cpack_ = nullptr;
std::map<std::string, std::string>* DebianPackage::packages_ = nullptr;
std::string* DebianPackage::root_ = nullptr;
ProcessResult* DebianPackage::extract_ = nullptr;

TEST_F(DebianPackage, TerminalAndDesktopFrontEndsShipApart) {
  const struct {
    const char* package;
    std::vector<const char*> files;
  } cases[] = {
      {"unfurl",
       {"/usr/bin/unfurl", "/usr/lib/unfurl/Unfurl.app/unfurl",
        "/usr/lib/unfurl/Unfurl.app/Resources/filesConfig.plist",
        "/usr/lib/unfurl/Unfurl.app/Resources/servicesConfig.plist",
        "/usr/lib/unfurl/Unfurl.app/Resources/unfurl-decode",
        // Both front ends' texts: the desktop depends on this package.
        "/usr/lib/unfurl/Unfurl.app/Resources/de.lproj/Localizable.strings", "/usr/share/man/man1/unfurl.1.gz",
        "/usr/share/bash-completion/completions/unfurl", "/usr/share/zsh/vendor-completions/_unfurl",
        "/usr/share/fish/vendor_completions.d/unfurl.fish", "/usr/share/doc/unfurl/copyright",
        "/usr/share/doc/unfurl/changelog.gz"}},
      {"unfurl-desktop",
       {"/usr/lib/unfurl/Unfurl.app/unfurl-desktop", "/usr/share/applications/unfurl.desktop",
        "/usr/share/mime/packages/unfurl.xml", "/usr/share/icons/hicolor/scalable/apps/unfurl.svg",
        "/usr/share/metainfo/app.unfurl.Unfurl.metainfo.xml", "/usr/share/doc/unfurl-desktop/copyright",
        "/usr/share/doc/unfurl-desktop/changelog.gz"}},
  };
  std::map<std::string, std::set<std::string>> held;
  for (const char* name : kPackages) held[name] = contents(name);
  for (const auto& c : cases) {
    EXPECT_EQ(field(c.package, "Package"), std::string(c.package) + "\n");
    for (const char* file : c.files) {
      EXPECT_TRUE(held[c.package].count(file)) << file << " is not in " << c.package;
      for (const char* other : kPackages) {
        if (std::string(other) != c.package) {
          EXPECT_FALSE(held[other].count(file)) << file << " is in " << other << " too";
        }
      }
    }
  }
  // The terminal front end pulls in no Qt.
  EXPECT_THAT(field("unfurl", "Depends"), HasSubstr("libc6"));
  EXPECT_THAT(field("unfurl", "Depends"), ::testing::Not(HasSubstr("qt")));
  EXPECT_THAT(field("unfurl-desktop", "Depends"), HasSubstr("libqt6widgets6"));
}

TEST_F(DebianPackage, RelationsAreThoseOfDebianControl) {
  for (const char* name : kPackages) {
    std::map<std::string, std::string> control = test::debianControlStanza(name);
    // A stanza that was not found would leave nothing to compare, and the inclusion check below
    // would pass without testing anything.
    ASSERT_FALSE(control.empty()) << name;
    for (const char* relation : {"Depends", "Recommends", "Suggests"}) {
      std::set<std::string> built = test::packagesOf(field(name, relation));
      // What debian/control gives literally; the shared libraries come on top.
      for (const std::string& package : test::packagesOf(control[relation])) {
        EXPECT_TRUE(built.count(package)) << name << " " << relation << " lacks " << package;
      }
      // Depends may hold more than debian/control names, so it is checked one way. The other two
      // get no such additions and must be equal, which also catches a package that appears in the
      // build alone.
      if (std::string(relation) != "Depends") {
        EXPECT_EQ(built, test::packagesOf(control[relation])) << name << " " << relation;
      }
    }
  }
  // UNFURL_VERSION must be a string literal, as the three pieces are joined at compile time. The
  // relation names an exact version, so the desktop package cannot be installed beside an unfurl
  // package of another version.
  EXPECT_THAT(field("unfurl-desktop", "Depends"), HasSubstr("unfurl (= " UNFURL_VERSION ")"));
  EXPECT_THAT(field("unfurl", "Description"), HasSubstr("terminal front end"));
}

TEST_F(DebianPackage, PackagedUnfurlUnpacksASample) {
  TempDir work("unfurl-package-run");
  ASSERT_TRUE(createDirectory(work / "photos").ok());
  ASSERT_TRUE(writeContentsToFile(work / "photos/a.txt", "from the package\n").ok());
  // With -C the members are stored as photos/..., relative to the work directory, which is why the
  // unpacked file is looked for at photos/a.txt below the printed directory.
  ASSERT_EQ(runProcess({"tar", "-czf", work / "photos.tar.gz", "-C", work.path(), "photos"}).exitStatus, 0);
  ProcessOptions options;
  options.environment = test::isolatedEnvironment(work / "home");
  options.environment["TMPDIR"] = work.path();
  ProcessResult run = runProcess({*root_ + "/usr/bin/unfurl", "--terminal", "-TempFilesDirectory", work.path(),
                                  work / "photos.tar.gz"},
                                 options);
  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  std::string shown = run.out.substr(0, run.out.find('\n'));
  EXPECT_EQ(contentsOfFile(shown + "/photos/a.txt").value_or(""), "from the package\n") << run.describe();
  // The packaged program found its own bundle, not the build tree's.
  ProcessResult info = runProcess({*root_ + "/usr/bin/unfurl", "--terminal", "--info"}, options);
  EXPECT_THAT(info.out, HasSubstr(".tar.gz"));
}

TEST_F(DebianPackage, LintianFindsNoErrorsOrWarnings) {
  ProcessResult lintian =
      runProcess({"lintian", "--fail-on", "error,warning", packages_->at("unfurl"), packages_->at("unfurl-desktop")});
  EXPECT_EQ(lintian.exitStatus, 0) << lintian.describe();
}

TEST_F(DebianPackage, ListingValidatesAndNamesTheDesktopEntry) {
  const std::string listing = *root_ + "/usr/share/metainfo/app.unfurl.Unfurl.metainfo.xml";
  // --no-net keeps the web addresses in the listing from being fetched, so the result does not
  // depend on a connection.
  ProcessResult validate = runProcess({"appstreamcli", "validate", "--no-net", listing});
  EXPECT_EQ(validate.exitStatus, 0) << validate.describe();
  // An unreadable file becomes an empty text. The checks for absence further down would pass on
  // that, but those for presence fail, so it does not go unnoticed.
  std::string text = contentsOfFile(listing).value_or("");
  EXPECT_THAT(text, HasSubstr("<launchable type=\"desktop-id\">unfurl.desktop</launchable>"));
  EXPECT_THAT(text, HasSubstr("<release version=\"" UNFURL_VERSION "\""));
  // Under the licence of the sources, by someone, with nothing on a host
  // that does not exist, and no promise --here would break.
  EXPECT_THAT(text, HasSubstr("<project_license>GPL-3.0-or-later</project_license>"));
  EXPECT_THAT(text, HasSubstr("<developer_name>"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr(".invalid")));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("nothing is ever written beside the archive")));
}

TEST_F(DebianPackage, ManualPageCoversEveryOption) {
  // man wraps to MANWIDTH instead of the terminal's width, and an empty MAN_KEEP_FORMATTING leaves
  // bold and underline codes out of piped output; inside an option name they would defeat the
  // plain text search.
  ProcessResult manual = runProcess({"man", "-l", *root_ + "/usr/share/man/man1/unfurl.1.gz"},
                                    ProcessOptions{.environment = {{"MANWIDTH", "100"}, {"MAN_KEEP_FORMATTING", ""}}});
  ASSERT_EQ(manual.exitStatus, 0) << manual.describe();
  for (const char* option : {"--terminal", "--on-quit", "--print0", "--service", "--save-as", "--info",
                             "--install-desktop-integration", "--uninstall-desktop-integration", "EXIT STATUS",
                             "TempFilesDirectory", "settings.plist"}) {
    EXPECT_THAT(manual.out, HasSubstr(option));
  }
}

TEST_F(DebianPackage, BashCompletionOffersServicesSettingsAndArchivesWithoutRunningUnfurl) {
  TempDir work("unfurl-package-complete");
  // The upper and mixed case names check that completion matches archive extensions whatever their
  // case; b.txt checks that other files are left out.
  for (const char* name : {"a.tar.gz", "b.txt", "c.zip", "D.ZIP", "E.Tar.Gz", "f.TLZ"})
    ASSERT_TRUE(writeContentsToFile(work / name, "x").ok());
  ProcessOptions options;
  options.environment = test::isolatedEnvironment(work / "home");
  // The packaged unfurl is there to run, but the lists are in the script.
  options.environment["PATH"] = *root_ + "/usr/bin:/usr/bin:/bin";
  options.workingDirectory = work.path();
  const struct {
    std::vector<std::string> words;
    std::vector<std::string> offered;
    std::vector<std::string> notOffered;
  } cases[] = {
      {{"--service", "tar"}, {"tar", "tar.bz2", "tar.gz"}, {"zip"}},
      {{""}, {"a.tar.gz", "c.zip", "D.ZIP", "E.Tar.Gz", "f.TLZ"}, {"b.txt"}},
      {{"-UnpackNextToArchive", ""}, {"YES", "NO"}, {}},
      {{"-Debug", ""}, {"YES", "NO"}, {}},
      {{"-Unp"}, {"-UnpackNextToArchive"}, {}},
      {{"--on-quit", ""}, {"keep", "delete"}, {}},
  };
  for (const auto& c : cases) {
    std::string words = "unfurl";
    // Single quotes keep an empty word as an array element of its own, and mean that no word in
    // the table may contain one.
    for (const std::string& word : c.words) words += " '" + word + "'";
    // COMP_WORDS starts with unfurl itself, so the number of words after it is the index of the
    // last: for --service tar the array has three elements and COMP_CWORD is 2, pointing at tar.
    // The script's exit status is that of printf, its last command.
    const std::string script = ". " + *root_ + "/usr/share/bash-completion/completions/unfurl\nCOMP_WORDS=(" + words +
                               "); COMP_CWORD=" + std::to_string(c.words.size()) +
                               "; _unfurl; printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    ProcessResult completion = runProcess({"bash", "-c", script}, options);
    ASSERT_EQ(completion.exitStatus, 0) << completion.describe();
    std::set<std::string> offered;
    std::istringstream lines(completion.out);
    for (std::string line; std::getline(lines, line);) offered.insert(line);
    for (const std::string& word : c.offered) EXPECT_TRUE(offered.count(word)) << word << " not offered after " << words;
    for (const std::string& word : c.notOffered) EXPECT_FALSE(offered.count(word)) << word << " offered after " << words;
  }
  // Completing ran no unfurl, which would have made the settings file.
  EXPECT_FALSE(fileExistsAtPath(work / "home/config/unfurl/settings.plist")) << "completing ran unfurl";
}

}  // namespace
}  // namespace unfurl
