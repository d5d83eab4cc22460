// What is said before anything is made or run, with the real binary and
// the shipped configuration: a file that is not there, cannot be read or
// is no regular file, and a tool that is not installed, named with its
// Debian package instead of the shell's "not found".
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/property_list.h"
#include "support/process.h"
#include "support/tree.h"

namespace unfurl::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Used for both owner and group in the chown calls. It has to stay equal to the 65534 written out
// in the setpriv arguments and in the expected output of id.
constexpr uid_t kNobody = 65534;

// Each test gets its own root_, runs the binary through run() with temp() as its
// TempFilesDirectory, then checks the messages and what extractionDirectories() finds on disk.
class PreflightTest : public ::testing::Test {
 protected:
  // Made up front, so the listing in extractionDirectories() has a directory to read even when the
  // program stops before making anything.
  void SetUp() override { makeDirectories(temp()); }
  std::string temp() const { return root_ / "unfurl-temp"; }

  // The command line is the prefix, then the binary with its fixed options, then the test's
  // arguments. The prefix therefore has to be a command that runs the rest of its line, as setpriv
  // does.
  ProcessResult run(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment = {},
                    const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {UNFURL_BINARY, "--terminal", "--on-quit", "keep", "-TempFilesDirectory", temp()});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessOptions options = unfurlRunOptions(root_ / "scratch");
    // Applied after the defaults, so a PATH given by a test replaces the one already in the
    // options.
    for (const auto& [name, value] : environment) options.environment[name] = value;
    options.deadlineSeconds = 120;
    return runProcess(argv, options);
  }

  // What the working directory holds below its unfurl_N directories.
  std::vector<std::string> extractionDirectories() {
    // Looks two levels down: unfurl_7 holding photos gives "unfurl_7/photos", while an empty
    // unfurl_7 gives nothing. An empty result therefore still allows a working directory to exist.
    std::vector<std::string> made;
    for (const std::string& working : listDirectory(temp())) {
      for (const std::string& name : listDirectory(temp() + "/" + working)) made.push_back(working + "/" + name);
    }
    return made;
  }

  // A directory for PATH that holds no program at all: the shell is run
  // by its absolute path, and every tool is missing.
  std::string emptyPath() {
    makeDirectories(root_ / "empty-bin");
    return root_ / "empty-bin";
  }

  TempDir root_{"unfurl-preflight"};
};

// One name has a known archive extension and the other has none. The second shows that existence
// is checked before the type, or the message would be about no matching archive type.
TEST_F(PreflightTest, AMissingFileIsSaidToNotExistWhateverItsNameAndNothingIsMade) {
  for (const std::string name : {"photos.tar.gz", "notes.unknown"}) {
    const std::string missing = root_ / name;
    ProcessResult result = run({"--", missing});
    EXPECT_EQ(result.exitStatus, 1) << result.describe();
    EXPECT_THAT(result.err, HasSubstr(missing + " does not exist")) << result.describe();
    EXPECT_THAT(result.err, Not(HasSubstr("no archive type matches")));
    EXPECT_THAT(result.out, IsEmpty());
    EXPECT_THAT(extractionDirectories(), IsEmpty()) << "an extraction directory was made";
  }
  // With --here the place to look is the archive's own directory, so root_ is listed for .unfurl-
  // names instead of temp().
  ProcessResult here = run({"--here", "--", root_ / "photos.tar.gz"});
  EXPECT_THAT(here.err, HasSubstr(root_ / "photos.tar.gz does not exist"));
  EXPECT_THAT(listDirectory(root_.path()), Not(::testing::Contains(::testing::StartsWith(".unfurl-"))));
}

// Permission bits do not stop root from reading a file, so the test prepares everything as root
// and starts the program under another user.
TEST_F(PreflightTest, AnUnreadableFileIsSaidToBeUnreadableAndNothingIsMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as nobody on a file of root's";
  // Lets the other user pass through root_; without it the archive could not even be reached, and
  // the failure would not be about reading it.
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  const std::string archive = root_ / "secret.tar.gz";
  // With sh -c, the first argument after the script becomes $0, so the archive's path reaches tar
  // without being quoted into the script.
  runSampleTool({"sh", "-c", "tar -czf \"$0\" -C / etc/hostname", archive});
  ASSERT_EQ(::chmod(archive.c_str(), 0600), 0);
  // Called for what it makes on disk: the chown loop below fails unless the scratch home and
  // config directories exist.
  isolatedEnvironment(root_ / "scratch");
  for (const std::string& own : {temp(), root_ / "scratch", root_ / "scratch/home", root_ / "scratch/config"}) {
    // The change does not reach into subdirectories, which is why each one is listed by itself.
    ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0) << own;
  }
  // Tries the user switch alone first, so a machine that does not allow it is told apart from a
  // wrong answer by the program.
  ProcessResult who = runProcess({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "id", "-u"});
  ASSERT_EQ(who.out, "65534\n") << "cannot run as nobody: " << who.describe();

  ProcessResult result =
      run({"--", archive}, {}, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  EXPECT_EQ(result.exitStatus, 1) << result.describe();
  EXPECT_THAT(result.err, HasSubstr(archive + " cannot be read"));
  EXPECT_THAT(extractionDirectories(), IsEmpty()) << "an extraction directory was made";
}

// What is no regular file is no archive, whatever its name: a FIFO would
// keep the tool waiting for ever (and a tool reading /dev/zero would never
// end), a folder would fail it late. Each is named with what it is, at
// once, and nothing is made; the run's deadline fails a regression instead
// of hanging the suite, and a tool left waiting on the FIFO is let go.
TEST_F(PreflightTest, WhatIsNoRegularFileIsNamedWithWhatItIsAndNothingIsMade) {
  struct NotAFile {
    std::string path;
    std::function<void(const std::string&)> make;  ///< empty: there already
    std::string said;
  };
  const auto socketAt = [](const std::string& path) {
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    ::close(listening);
  };
  const std::vector<NotAFile> cases{
      {root_ / "pipe.tar.gz", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); },
       "is a named pipe (FIFO), not a file"},
      {"/dev/zero", {}, "is a device, not a file"},
      {root_ / "zero.gz", [](const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); },
       "is a device, not a file"},
      {root_ / "folder.zip", [](const std::string& path) { makeDirectories(path); }, "is a folder, not a file"},
      {root_ / "s.tar", socketAt, "is a socket, not a file"},
  };
  for (const NotAFile& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.make) c.make(c.path);
    for (const bool here : {false, true}) {
      std::vector<std::string> arguments{"--", c.path};
      if (here) arguments.insert(arguments.begin(), "--here");
      ProcessResult result = run(arguments);
      struct stat status {};
      if (::lstat(c.path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) {
        const int writer = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
        EXPECT_LT(writer, 0) << "a tool was left waiting on the FIFO";
        if (writer >= 0) ::close(writer);
      }
      EXPECT_FALSE(result.timedOut) << result.describe();
      EXPECT_EQ(result.exitStatus, 1) << result.describe();
      EXPECT_THAT(result.err, HasSubstr(c.path + " " + c.said)) << result.describe();
      EXPECT_THAT(result.err, Not(HasSubstr("no archive type matches")));
      EXPECT_THAT(extractionDirectories(), IsEmpty()) << "an extraction directory was made";
      EXPECT_THAT(listDirectory(root_.path()), Not(::testing::Contains(::testing::StartsWith(".unfurl-"))));
    }
  }
  // In German too.
  ProcessResult german = run({"--", "/dev/zero"}, {{"LANGUAGE", "de"}, {"LANG", "de_DE.UTF-8"}});
  EXPECT_THAT(german.err, HasSubstr("/dev/zero ist ein Gerät, keine Datei")) << german.describe();
}

TEST_F(PreflightTest, AToolThatIsNotInstalledIsNamedWithItsPackageBeforeAnythingRuns) {
  // The file exists and can be read, which leaves the missing tool as the reason to refuse.
  const std::string archive = root_ / "a.rar";
  writeFile(archive, "not really a rar archive");
  ProcessResult result = run({"--", archive}, {{"PATH", emptyPath()}});
  EXPECT_EQ(result.exitStatus, 1) << result.describe();
  EXPECT_THAT(result.err,
              HasSubstr("Opening .rar needs unar, which is not installed. Install the Debian package unar."));
  EXPECT_THAT(result.err, Not(HasSubstr("not found")));
  EXPECT_THAT(extractionDirectories(), IsEmpty()) << "an extraction directory was made";
}

// Covers the plural wording, and a program whose package has another name: xz comes from xz-utils.
TEST_F(PreflightTest, SeveralMissingToolsAreNamedTogetherWithTheirPackages) {
  const std::string archive = root_ / "a.tar.xz";
  writeFile(archive, "");
  ProcessResult result = run({"--", archive}, {{"PATH", emptyPath()}});
  EXPECT_EQ(result.exitStatus, 1) << result.describe();
  EXPECT_THAT(result.err, HasSubstr("Opening .tar.xz needs tar and xz, which are not installed. "
                                    "Install the Debian packages tar and xz-utils."));
}

TEST_F(PreflightTest, AServiceWhoseToolIsMissingIsRefusedBeforeAnythingIsMade) {
  makeDirectories(root_ / "photos");
  writeFile(root_ / "photos/a.jpg", "a");
  const std::string archive = root_ / "photos.7z";
  ProcessResult result =
      run({"--service", "7z", "--save-as", archive, "--", root_ / "photos/a.jpg"}, {{"PATH", emptyPath()}});
  EXPECT_EQ(result.exitStatus, 1) << result.describe();
  // 7z first; what else the service runs (its helpers) may be bundled.
  EXPECT_THAT(result.err, HasSubstr("Unfurl: Making .7z archives needs 7z"));
  // Checked in pieces because the list of tools may be longer than 7z; this part fits both
  // "package" and "packages".
  EXPECT_THAT(result.err, HasSubstr("not installed. Install the Debian package"));
  EXPECT_THAT(result.err, HasSubstr("p7zip-full"));
  EXPECT_FALSE(pathExists(archive));
}

TEST_F(PreflightTest, WithoutRunningNothingIsNeeded) {
  const std::string archive = root_ / "a.rar";
  writeFile(archive, "");
  ProcessResult result = run({"-RunTask", "NO", "-Debug", "YES", "--", archive}, {{"PATH", emptyPath()}});
  EXPECT_THAT(result.err, Not(HasSubstr("not installed"))) << result.describe();
  // Shows that the command was still worked out and reported; a run that merely stopped early
  // would pass the check above too.
  EXPECT_THAT(result.err, HasSubstr("unar"));
}

// Every program a shipped entry runs, and every alternative of one, that
// the bundle does not carry has its Debian package named, and that package
// (installed here by scripts/install-deps --test) holds the program.
TEST(ShippedDebianPackages, NameAPackageThatHoldsEachProgramOfEveryEntry) {
  const std::string resources = std::string(UNFURL_BUNDLE_DIR) + "/Resources";
  std::vector<const PlistDictionary*> entries;
  Result<PlistValue> files = readPropertyListFile(resources + "/filesConfig.plist");
  Result<PlistValue> services = readPropertyListFile(resources + "/servicesConfig.plist");
  ASSERT_TRUE(files && files->isArray() && services && services->isDictionary());
  for (const PlistValue& entry : files->array()) entries.push_back(&entry.dictionary());
  for (const auto& [key, entry] : services->dictionary()) entries.push_back(&entry.dictionary());
  std::map<std::string, std::string> checked;  // package:program -> what dpkg said
  for (const PlistDictionary* entry : entries) {
    std::vector<std::string> programs;
    if (auto it = entry->find("wrapped_programs"); it != entry->end()) {
      for (const PlistValue& name : it->second.array()) programs.push_back(name.string());
    }
    if (auto it = entry->find("tool_alternatives"); it != entry->end()) {
      for (const auto& [name, list] : it->second.dictionary()) {
        for (const PlistValue& alternative : list.array()) {
          programs.push_back(alternative.string().substr(0, alternative.string().find(' ')));
        }
      }
    }
    const std::string what = entry->find("file_extension")->second.isString()
                                 ? entry->find("file_extension")->second.string()
                                 : entry->find("file_extension")->second.array().front().string();
    auto packages = entry->find("debian_packages");
    for (const std::string& program : programs) {
      if (pathExists(resources + "/" + program)) continue;  // carried in the bundle
      ASSERT_NE(packages, entry->end()) << what << " names no Debian packages";
      auto package = packages->second.dictionary().find(program);
      ASSERT_NE(package, packages->second.dictionary().end()) << what << ": no Debian package for " << program;
      const std::string pair = package->second.string() + ":" + program;
      if (checked.count(pair) != 0) continue;
      ProcessResult listed = runProcess({"dpkg-query", "-L", package->second.string()});
      ASSERT_EQ(listed.exitStatus, 0) << what << ": " << listed.describe();
      checked[pair] = listed.out;
      bool holds = false;
      for (const char* directory : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
        holds = holds || ("\n" + listed.out).find("\n" + std::string(directory) + program + "\n") != std::string::npos;
      }
      // A program that several packages provide is a link of the
      // alternatives system to the package's own copy, PROGRAM.PACKAGE
      // (lzip.lzip beside plzip's lzip.plzip).
      for (const char* directory : {"/usr/bin/", "/bin/"}) {
        holds = holds || listed.out.find(std::string(directory) + program + ".") != std::string::npos;
      }
      EXPECT_TRUE(holds) << what << ": the package " << package->second.string() << " does not hold " << program;
    }
  }
}

}  // namespace
}  // namespace unfurl::test
