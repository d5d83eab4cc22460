// Opening archives with the real binary and the shipped configuration:
// where the files go and whether the outcome is told honestly. Archives
// that put something of their own where Unfurl writes its directory-view
// file, archives that unpack nothing or close their own directory, names
// that are no file name, a decompression bomb that fills the disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/property_list.h"
#include "support/process.h"
#include "support/tree.h"
#include "foundation/utf8.h"

namespace unfurl::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr int kDeadlineSeconds = 60;  // a hang guard: a FIFO or a prompt must not stall the suite

struct Opened {
  ProcessResult result;
  std::string directory;  // what was printed, without the final newline
};

class OpenOutcomeTest : public ::testing::Test {
 protected:
  std::string temp() const { return dir_ / "unfurl-temp"; }

  // unfurl --terminal on one file, with settings given as -Key Value; the
  // argv is run under `prefix` (a setpriv, an unshare) when given one.
  Opened open(const std::string& file, const std::vector<std::string>& settings = {},
           const std::vector<std::string>& prefix = {}, const std::string& tempFiles = {},
           const std::map<std::string, std::string>& environment = {}) {
    makeDirectories(temp());
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {UNFURL_BINARY, "--terminal", "--on-quit", "keep", "-TempFilesDirectory",
                             tempFiles.empty() ? temp() : tempFiles});
    argv.insert(argv.end(), settings.begin(), settings.end());
    argv.insert(argv.end(), {"--", file});
    ProcessOptions options;
    options.environment = environment.empty() ? isolatedEnvironment(dir_ / "scratch") : environment;
    options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY"};
    options.deadlineSeconds = kDeadlineSeconds;
    Opened run{runProcess(argv, options), {}};
    run.directory = run.result.out;
    if (!run.directory.empty() && run.directory.back() == '\n') run.directory.pop_back();
    return run;
  }

  // Runs a tool that makes a sample; its failure is the sample's.
  void make(const std::vector<std::string>& argv, const std::string& directory = {}) {
    ProcessOptions options;
    options.workingDirectory = directory;
    ProcessResult made = runProcess(argv, options);
    ASSERT_EQ(made.exitStatus, 0) << made.describe();
  }

  TempDir dir_{"unfurl-outcomes"};
};

// ---------------------------------------------------------------------------
// The directory-view file, with an archive that holds one of that name.

enum class ViewFile { None, LinkToAFileOutside, Fifo, RegularFile };

struct ViewFileCase {
  const char* name;
  ViewFile kind;
};

class ViewFileTest : public OpenOutcomeTest, public ::testing::WithParamInterface<ViewFileCase> {};

TEST_P(ViewFileTest, NeverGoesThroughWhatTheArchivePutThere) {
  const std::string victim = dir_ / "profile";
  writeFile(victim, "export PATH=/usr/bin\n");
  const std::string content = dir_ / "content";
  makeDirectories(content);
  writeFile(content + "/hello.txt", "hello\n");
  std::vector<std::string> members{"hello.txt"};
  switch (GetParam().kind) {
    case ViewFile::None:
      break;
    case ViewFile::LinkToAFileOutside:
      ASSERT_EQ(::symlink(victim.c_str(), (content + "/.dir5_0.wmd").c_str()), 0);
      members.push_back(".dir5_0.wmd");
      break;
    case ViewFile::Fifo:
      ASSERT_EQ(::mkfifo((content + "/.dir5_0.wmd").c_str(), 0644), 0);
      members.push_back(".dir5_0.wmd");
      break;
    case ViewFile::RegularFile:
      writeFile(content + "/.dir5_0.wmd", "the archive's own\n");
      members.push_back(".dir5_0.wmd");
      break;
  }
  std::vector<std::string> tar{"tar", "-cf", dir_ / "a.tar", "-C", content};
  tar.insert(tar.end(), members.begin(), members.end());
  make(tar);

  Opened run = open(dir_ / "a.tar", {"-RhapsodyDirHack", "YES", "-RhapsodyDirViewName", "Icon View"});
  ASSERT_FALSE(run.result.timedOut) << "the run hung: " << run.result.describe();
  EXPECT_EQ(readFile(victim), "export PATH=/usr/bin\n");
  ASSERT_THAT(run.directory, Not(IsEmpty())) << run.result.describe();
  EXPECT_EQ(readFile(run.directory + "/hello.txt"), "hello\n");
  const std::string view = run.directory + "/.dir5_0.wmd";
  switch (GetParam().kind) {
    case ViewFile::None: {
      EXPECT_EQ(run.result.exitStatus, 0) << run.result.describe();
      Result<PlistValue> written = readPropertyListFile(view);
      ASSERT_TRUE(written) << run.result.describe();
      EXPECT_EQ(*written, PlistValue(PlistDictionary{{"RootNode", run.directory}, {"ViewName", "Icon View"}}));
      break;
    }
    case ViewFile::LinkToAFileOutside: {
      EXPECT_EQ(run.result.exitStatus, 0) << run.result.describe();
      struct stat status {};
      ASSERT_EQ(::lstat(view.c_str(), &status), 0);
      EXPECT_TRUE(S_ISLNK(status.st_mode));
      break;
    }
    case ViewFile::Fifo:
      // Whatever became of the FIFO, the run ended and the files are shown.
      break;
    case ViewFile::RegularFile:
      EXPECT_EQ(run.result.exitStatus, 0) << run.result.describe();
      EXPECT_EQ(readFile(view), "the archive's own\n");
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Archives, ViewFileTest,
                         ::testing::Values(ViewFileCase{"WithoutOne", ViewFile::None},
                                           ViewFileCase{"ALinkToAFileOutside", ViewFile::LinkToAFileOutside},
                                           ViewFileCase{"AFifo", ViewFile::Fifo},
                                           ViewFileCase{"ARegularFile", ViewFile::RegularFile}),
                         [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------
// Runs that unpack nothing.

class EmptyFileTest : public OpenOutcomeTest, public ::testing::WithParamInterface<const char*> {};

// The tools exit 0 on these without a word: nothing unpacked is a failure
// all the same, said as such.
TEST_P(EmptyFileTest, AZeroByteArchiveIsAFailure) {
  const std::string file = dir_ / (std::string("empty") + GetParam());
  writeFile(file, "");
  Opened run = open(file);
  EXPECT_EQ(run.result.exitStatus, 1) << run.result.describe();
  EXPECT_THAT(run.result.out, IsEmpty());
  EXPECT_THAT(run.result.err, HasSubstr("Error while unpacking " + file));
  EXPECT_THAT(run.result.err, HasSubstr("nothing was unpacked"));
}

INSTANTIATE_TEST_SUITE_P(Types, EmptyFileTest, ::testing::Values(".iso", ".cpio", ".tar.lz4"),
                         [](const auto& test) {
                           std::string name = test.param + 1;
                           for (char& c : name) c = c == '.' ? '_' : c;
                           return name;
                         });

// ---------------------------------------------------------------------------
// An archive whose "./" member has mode 000 closes its own extraction
// directory; to its owner the directory stays open and is shown. Root may
// read any directory, so the program runs as an ordinary user.

TEST_F(OpenOutcomeTest, ADotMemberWithModeZeroStillShowsItsFiles) {
  const std::string content = dir_ / "content";
  makeDirectories(content);
  writeFile(content + "/hello.txt", "hello\n");
  make({"tar", "-cf", dir_ / "closed.tar", "--mode=000", "--no-recursion", "-C", content, "."});
  make({"tar", "-rf", dir_ / "closed.tar", "-C", content, "./hello.txt"});

  std::map<std::string, std::string> environment;
  std::vector<std::string> asUser;
  if (::geteuid() == 0) {
    asUser = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    const std::string home = dir_ / "nobody";
    makeDirectories(home);
    makeDirectories(temp());
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(temp().c_str(), 65534, 65534), 0);
    environment = {{"HOME", home}, {"XDG_CONFIG_HOME", home + "/config"}};
    // The user must really be another: a run that is still root proves nothing.
    ProcessResult who = runProcess({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "id", "-u"});
    ASSERT_EQ(who.out, "65534\n") << who.describe();
  }
  Opened run = open(dir_ / "closed.tar", {}, asUser, {}, environment);
  EXPECT_EQ(run.result.exitStatus, 0) << run.result.describe();
  ASSERT_THAT(run.directory, Not(IsEmpty())) << run.result.describe();
  struct stat status {};
  ASSERT_EQ(::stat(run.directory.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & S_IRWXU, static_cast<mode_t>(S_IRWXU));
  std::vector<std::string> cat = asUser;
  cat.insert(cat.end(), {"cat", run.directory + "/hello.txt"});
  ProcessResult read = runProcess(cat);
  EXPECT_EQ(read.exitStatus, 0) << read.describe();
  EXPECT_EQ(read.out, "hello\n");
}

// ---------------------------------------------------------------------------
// Names whose part before the extension names no file, or is too long for
// the extraction directory's name.

std::string longUtf8Name() {
  std::string name;
  for (int i = 0; i < 126; ++i) name += "\xc3\xa9";  // "é": 252 bytes, 255 with ".gz"
  return name + ".gz";
}

struct NameCase {
  const char* name;
  std::string file;
};

class NameTest : public OpenOutcomeTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameTest, AGzipFileWithThisNameUnpacks) {
  const std::string data = "the content of " + GetParam().file.substr(0, 10) + "\n";
  const std::string file = dir_ / GetParam().file;
  writeFile(dir_ / "plain", data);
  ProcessResult gzip = runProcess({"sh", "-c", "gzip -c plain > \"$1\"", "sh", file},
                                  ProcessOptions{.workingDirectory = dir_.path()});
  ASSERT_EQ(gzip.exitStatus, 0) << gzip.describe();

  Opened run = open(file);
  EXPECT_EQ(run.result.exitStatus, 0) << run.result.describe();
  ASSERT_THAT(run.directory, Not(IsEmpty())) << run.result.describe();
  std::vector<std::string> unpacked = listDirectory(run.directory);
  ASSERT_EQ(unpacked.size(), 1u) << printable(run.directory);
  EXPECT_EQ(readFile(run.directory + "/" + unpacked[0]), data);
  // The directory's own name fits and is whole UTF-8.
  const std::string name = run.directory.substr(run.directory.rfind('/') + 1);
  EXPECT_LE(name.size(), 255u);
  for (std::size_t i = 0; i < name.size();) {
    char32_t codePoint = 0;
    std::size_t length = decodeUtf8(name, i, &codePoint);
    ASSERT_GT(length, 0u) << "not UTF-8 at byte " << i << ": " << printable(name);
    i += length;
  }
}

INSTANTIATE_TEST_SUITE_P(Names, NameTest,
                         ::testing::Values(NameCase{"OneDot", "..gz"}, NameCase{"TwoDots", "...gz"},
                                           NameCase{"LongestName", longUtf8Name()}),
                         [](const auto& test) { return std::string(test.param.name); });

// A umask that lets the group write is common; the extraction directory
// is made all the same.
TEST_F(OpenOutcomeTest, AGroupWritableUmaskStillUnpacks) {
  writeFile(dir_ / "plain", "data\n");
  make({"sh", "-c", "gzip -c plain > a.gz"}, dir_.path());
  Opened run = open(dir_ / "a.gz", {}, {"sh", "-c", "umask 002 && exec \"$@\"", "sh"});
  EXPECT_EQ(run.result.exitStatus, 0) << run.result.describe();
  EXPECT_EQ(readFile(run.directory + "/a"), "data\n");
}

// ---------------------------------------------------------------------------
// A full disk: a 2 MB tmpfs, private to the run (its own mount namespace),
// as TempFilesDirectory.

struct DiskCase {
  const char* name;
  const char* sample;  // a shell command making "sample" + extension in the current directory
  const char* extension;
  bool toolSaysNoSpace;
  bool diskFull;
};

class FullDiskTest : public OpenOutcomeTest, public ::testing::WithParamInterface<DiskCase> {};

TEST_P(FullDiskTest, TheReportSaysTheDiskIsFull) {
  const DiskCase& c = GetParam();
  const std::string disk = dir_ / "disk";
  makeDirectories(disk);
  std::vector<std::string> unshare{"unshare", "-m"};
  if (::geteuid() != 0) unshare = {"unshare", "-r", "-m"};
  const std::vector<std::string> mountThen = {"sh", "-c", "mount -t tmpfs -o size=2m tmpfs \"$1\" && shift && exec \"$@\"",
                                              "sh", disk};
  std::vector<std::string> probe = unshare;
  probe.insert(probe.end(), mountThen.begin(), mountThen.end());
  probe.push_back("true");
  ProcessResult mounted = runProcess(probe);
  if (mounted.exitStatus != 0) {
    if (::geteuid() == 0) FAIL() << "root cannot mount a private tmpfs: " << mounted.describe();
    GTEST_SKIP() << "no private tmpfs without root here: " << mounted.describe();
  }

  make({"sh", "-c", c.sample}, dir_.path());
  const std::string file = dir_ / (std::string("sample") + c.extension);
  std::vector<std::string> prefix = unshare;
  prefix.insert(prefix.end(), mountThen.begin(), mountThen.end());
  // The disk guard off, so that the disk does fill up.
  Opened run = open(file, {"-MinimumFreeDiskSpace", "0"}, prefix, disk);
  EXPECT_EQ(run.result.exitStatus, 1) << run.result.describe();
  // The reason comes first: the full disk, whatever the tool made of it.
  const std::string sample = std::string("sample") + c.extension;
  if (c.diskFull) {
    EXPECT_THAT(run.result.err, ::testing::StartsWith("Unfurl: The disk is full: " + sample + " could not be unpacked\n"));
  } else {
    EXPECT_THAT(run.result.err, ::testing::StartsWith("Unfurl: " + sample + " is damaged or not a"));
  }
  const std::string line = "the disk holding " + disk + "/";
  if (c.toolSaysNoSpace) {
    EXPECT_THAT(run.result.err, HasSubstr("No space left on device"));
  }
  if (c.diskFull && !c.toolSaysNoSpace) {
    EXPECT_THAT(run.result.err, HasSubstr(line)) << run.result.describe();
    EXPECT_THAT(run.result.err, HasSubstr(" is full")) << run.result.describe();
  } else {
    EXPECT_THAT(run.result.err, Not(HasSubstr(line))) << run.result.describe();
  }
  // In a German session the report's own line is German too.
  if (c.diskFull && !c.toolSaysNoSpace) {
    std::map<std::string, std::string> german = isolatedEnvironment(dir_ / "scratch");
    german["LC_ALL"] = "de_DE.UTF-8";
    Opened inGerman = open(file, {"-MinimumFreeDiskSpace", "0"}, prefix, disk, german);
    EXPECT_THAT(inGerman.result.err, HasSubstr("unfurl: der Datenträger mit " + disk + "/")) << inGerman.result.describe();
    EXPECT_THAT(inGerman.result.err, HasSubstr(" ist voll\n")) << inGerman.result.describe();
    EXPECT_THAT(inGerman.result.err, Not(HasSubstr("the disk holding"))) << inGerman.result.describe();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bombs, FullDiskTest,
    ::testing::Values(
        // GNU tar says only "Wrote only 8704 of 10240 bytes".
        DiskCase{"TarSaysNothingOfTheDisk", "head -c 4000000 /dev/zero > big && tar -czf sample.tar.gz big",
                 ".tar.gz", false, true},
        DiskCase{"GzipSaysItItself", "head -c 4000000 /dev/zero | gzip -c > sample.gz", ".gz", true, true},
        DiskCase{"AFailureWithRoomLeft", "printf 'not gzip data' > sample.tar.gz", ".tar.gz", false, false}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace unfurl::test
