// Unpacking next to the archive (--here, or the setting
// UnpackNextToArchive) with the real binary, the shipped configuration and
// archives made by the real tools: one top-level item is that item itself,
// several go into a folder named after the archive, taken names get the
// next free number and are never overwritten, a run that fails leaves
// nothing beside the archive, and a folder that cannot be written to is
// named.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/process.h"
#include "support/tree.h"

namespace unfurl::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

constexpr uid_t kNobody = 65534;

class UnpackHereTest : public ::testing::Test {
 protected:
  void SetUp() override {
    makeDirectories(folder());
    makeDirectories(temp());
  }

  std::string folder() const { return root_ / "downloads"; }
  std::string temp() const { return root_ / "unfurl-temp"; }
  std::string in(const std::string& name) const { return folder() + "/" + name; }

  // A tar.gz of the entries of `tree`, named `name` in the folder.
  std::string tarGz(const std::string& name, const std::vector<TreeEntry>& tree) {
    const std::string source = root_ / ("source-" + name);
    makeTree(source, tree);
    std::vector<std::string> argv{"tar", "-czf", in(name), "-C", source, "--"};
    for (const std::string& top : listDirectory(source)) argv.push_back(top);
    runSampleTool(argv);
    return in(name);
  }

  // unfurl --terminal on `file` with `arguments` before it, under `prefix`.
  ProcessResult open(const std::string& file, const std::vector<std::string>& arguments = {"--here"},
                     const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {UNFURL_BINARY, "--terminal", "--on-quit", "keep", "-TempFilesDirectory", temp()});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.insert(argv.end(), {"--", file});
    ProcessOptions options = unfurlRunOptions(root_ / "scratch");
    options.deadlineSeconds = 120;
    return runProcess(argv, options);
  }

  // What the working directory holds below its unfurl_N directories.
  std::vector<std::string> extractionDirectories() {
    std::vector<std::string> made;
    for (const std::string& working : listDirectory(temp())) {
      for (const std::string& name : listDirectory(temp() + "/" + working)) made.push_back(working + "/" + name);
    }
    return made;
  }

  TempDir root_{"unfurl-here"};
};

std::vector<TreeEntry> project() {
  return {{TreeEntry::Kind::Directory, "proj", ""},
          {TreeEntry::Kind::File, "proj/main.c", "int main(void) { return 0; }\n"},
          {TreeEntry::Kind::Directory, "proj/docs", ""},
          {TreeEntry::Kind::File, "proj/docs/README", "read me\n"}};
}

TEST_F(UnpackHereTest, OneTopLevelItemIsPutNextToTheArchiveItself) {
  const std::string archive = tarGz("proj.tar.gz", project());
  ProcessResult result = open(archive);
  ASSERT_EQ(result.exitStatus, 0) << result.describe();
  EXPECT_EQ(result.out, in("proj") + "\n") << "the result is what is shown";
  EXPECT_THAT(listDirectory(folder()), UnorderedElementsAre("proj.tar.gz", "proj"))
      << "no folder inside a folder, and no private directory left";
  EXPECT_EQ(compareTrees(root_ / "source-proj.tar.gz/proj", in("proj")), "");
  EXPECT_THAT(extractionDirectories(), IsEmpty()) << "nothing was unpacked into the working directory";
}

TEST_F(UnpackHereTest, SeveralItemsGoIntoOneFolderNamedAfterTheArchiveWithTheUsersMode) {
  const std::string archive = tarGz("photos.tar.gz", {{TreeEntry::Kind::File, "a.jpg", "a"},
                                                      {TreeEntry::Kind::File, "b.jpg", "b"},
                                                      {TreeEntry::Kind::Directory, "raw", ""}});
  // The folder is the user's own: made with their umask, not kept private.
  ProcessResult result = open(archive, {"--here"}, {"sh", "-c", "umask 027 && exec \"$@\"", "sh"});
  ASSERT_EQ(result.exitStatus, 0) << result.describe();
  EXPECT_EQ(result.out, in("photos") + "\n");
  EXPECT_THAT(listDirectory(folder()), UnorderedElementsAre("photos.tar.gz", "photos"));
  EXPECT_THAT(listDirectory(in("photos")), ElementsAre("a.jpg", "b.jpg", "raw"));
  struct stat status {};
  ASSERT_EQ(::stat(in("photos").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0750u);
}

TEST_F(UnpackHereTest, TheSettingMakesItTheDefaultAndTheWorkingDirectoryStaysTheDefaultWithoutIt) {
  const std::string archive = tarGz("proj.tar.gz", project());
  ProcessResult plain = open(archive, {});
  ASSERT_EQ(plain.exitStatus, 0) << plain.describe();
  EXPECT_THAT(listDirectory(folder()), ElementsAre("proj.tar.gz"));
  EXPECT_EQ(extractionDirectories().size(), 1u);

  ProcessResult set = open(archive, {"-UnpackNextToArchive", "YES"});
  ASSERT_EQ(set.exitStatus, 0) << set.describe();
  EXPECT_EQ(set.out, in("proj") + "\n");
  EXPECT_EQ(extractionDirectories().size(), 1u) << "the second run used no extraction directory";
}

TEST_F(UnpackHereTest, ATakenNameGetsTheNextFreeNumberAndNothingExistingIsTouched) {
  const std::string archive = tarGz("proj.tar.gz", project());
  // "proj" is a folder of the user's (never merged into), "proj (2)" a file.
  makeTree(folder(), {{TreeEntry::Kind::Directory, "proj", ""},
                      {TreeEntry::Kind::File, "proj/main.c", "mine\n"},
                      {TreeEntry::Kind::File, "proj (2)", "also mine\n"}});
  ProcessResult result = open(archive);
  ASSERT_EQ(result.exitStatus, 0) << result.describe();
  EXPECT_EQ(result.out, in("proj (3)") + "\n");
  EXPECT_EQ(readFile(in("proj/main.c")), "mine\n");
  EXPECT_THAT(listDirectory(in("proj")), ElementsAre("main.c"));
  EXPECT_EQ(readFile(in("proj (2)")), "also mine\n");
  EXPECT_EQ(compareTrees(root_ / "source-proj.tar.gz/proj", in("proj (3)")), "");

  ProcessResult again = open(archive);
  ASSERT_EQ(again.exitStatus, 0) << again.describe();
  EXPECT_EQ(again.out, in("proj (4)") + "\n");
}

TEST_F(UnpackHereTest, ASingleFileKeepsItsExtensionAfterTheNumber) {
  runSampleTool({"sh", "-c", "printf 'hello\\n' | gzip -c > \"$0\"", in("notes.txt.gz")});
  writeFile(in("notes.txt"), "older notes\n");
  ProcessResult result = open(in("notes.txt.gz"));
  ASSERT_EQ(result.exitStatus, 0) << result.describe();
  EXPECT_EQ(result.out, in("notes (2).txt") + "\n");
  EXPECT_EQ(readFile(in("notes (2).txt")), "hello\n");
  EXPECT_EQ(readFile(in("notes.txt")), "older notes\n");
}

TEST_F(UnpackHereTest, SeveralItemsWhoseFolderNameIsTakenGetTheNextFreeNumber) {
  const std::string archive = tarGz("multi.tar.gz", {{TreeEntry::Kind::File, "a", "a"}, {TreeEntry::Kind::File, "b", "b"}});
  makeTree(folder(), {{TreeEntry::Kind::Directory, "multi", ""}, {TreeEntry::Kind::File, "multi/a", "mine"}});
  ProcessResult result = open(archive);
  ASSERT_EQ(result.exitStatus, 0) << result.describe();
  EXPECT_EQ(result.out, in("multi (2)") + "\n");
  EXPECT_THAT(listDirectory(in("multi")), ElementsAre("a"));
  EXPECT_EQ(readFile(in("multi/a")), "mine");
  EXPECT_THAT(listDirectory(in("multi (2)")), ElementsAre("a", "b"));
}

TEST_F(UnpackHereTest, ALoneSymbolicLinkStaysInAFolderWhereItsTargetMeansWhatItMeant) {
  // Moved out, "notes" would name the file next to the archive.
  writeFile(in("notes"), "private\n");
  const std::string archive = tarGz("link.tar.gz", {{TreeEntry::Kind::Symlink, "shortcut", "notes"}});
  ProcessResult result = open(archive);
  ASSERT_EQ(result.exitStatus, 0) << result.describe();
  EXPECT_EQ(result.out, in("link") + "\n");
  EXPECT_THAT(listDirectory(in("link")), ElementsAre("shortcut"));
  EXPECT_FALSE(pathExists(in("shortcut")));
}

TEST_F(UnpackHereTest, AFailedRunLeavesNothingBesideTheArchive) {
  // The first member unpacks, then the data ends: tar fails part way.
  std::vector<TreeEntry> tree = project();
  tree.push_back({TreeEntry::Kind::File, "proj/big", binaryContent(400000)});
  const std::string whole = tarGz("whole.tar.gz", tree);
  const std::string cut = in("cut.tar.gz");
  runSampleTool({"sh", "-c", "head -c 2000 -- \"$0\" > \"$1\"", whole, cut});
  ::unlink(whole.c_str());
  ProcessResult result = open(cut);
  EXPECT_EQ(result.exitStatus, 1) << result.describe();
  EXPECT_THAT(result.err, HasSubstr("Unfurl: cut.tar.gz is cut short: its end is missing\n"));
  EXPECT_THAT(listDirectory(folder()), ElementsAre("cut.tar.gz")) << result.describe();
}

TEST_F(UnpackHereTest, QuittingWithDeleteKeepsWhatWasUnpackedBesideTheArchive) {
  const std::string archive = tarGz("proj.tar.gz", project());
  ProcessResult result = open(archive, {"--here", "--on-quit", "delete"});
  ASSERT_EQ(result.exitStatus, 0) << result.describe();
  EXPECT_EQ(compareTrees(root_ / "source-proj.tar.gz/proj", in("proj")), "");
}

TEST_F(UnpackHereTest, TheDirectoryViewFileGoesOnlyIntoAFolderUnfurlMade) {
  const std::string one = tarGz("proj.tar.gz", project());
  const std::string several = tarGz("multi.tar.gz", {{TreeEntry::Kind::File, "a", "a"}, {TreeEntry::Kind::File, "b", "b"}});
  ASSERT_EQ(open(one, {"--here", "-RhapsodyDirHack", "YES"}).exitStatus, 0);
  EXPECT_FALSE(pathExists(in("proj/.dir5_0.wmd"))) << "the archive's own folder got a file of Unfurl's";
  ASSERT_EQ(open(several, {"--here", "-RhapsodyDirHack", "YES"}).exitStatus, 0);
  ASSERT_TRUE(pathExists(in("multi/.dir5_0.wmd")));
  EXPECT_THAT(readFile(in("multi/.dir5_0.wmd")), HasSubstr(in("multi")));
}

TEST_F(UnpackHereTest, HereGoesWithFilesToOpenNotWithAService) {
  ProcessResult result = runUnfurl({"--terminal", "--here", "--service", "zip", "--", in("x")}, root_ / "scratch");
  EXPECT_EQ(result.exitStatus, 2) << result.describe();
  EXPECT_THAT(result.err, HasSubstr("--here goes with files to open"));
}

TEST_F(UnpackHereTest, AFolderThatCannotBeWrittenToIsNamedAndNothingIsMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder that nobody may not write to";
  // Reachable by nobody: the archive in a root-owned 0755 folder, its own
  // settings and working directory its own.
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  const std::string archive = tarGz("proj.tar.gz", project());
  ASSERT_EQ(::chmod(folder().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(archive.c_str(), 0644), 0);
  isolatedEnvironment(root_ / "scratch");
  for (const std::string& own : {temp(), root_ / "scratch", root_ / "scratch/home", root_ / "scratch/config"}) {
    ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0) << own;
  }
  const std::vector<std::string> asNobody{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  ProcessResult who = runProcess({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "id", "-u"});
  ASSERT_EQ(who.out, "65534\n") << "cannot run as nobody: " << who.describe();

  ProcessResult result = open(archive, {"--here"}, asNobody);
  EXPECT_EQ(result.exitStatus, 1) << result.describe();
  EXPECT_THAT(result.err, HasSubstr(archive + " cannot be unpacked next to it: the folder " + folder() +
                                    " is not writable"));
  EXPECT_THAT(listDirectory(folder()), ElementsAre("proj.tar.gz"));
  EXPECT_THAT(extractionDirectories(), IsEmpty());
}

}  // namespace
}  // namespace unfurl::test
