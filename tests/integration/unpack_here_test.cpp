// Unpacking next to the archive (--here, or the setting
// UnpackNextToArchive) with the real binary, the shipped configuration and
// archives made by the real tools: one top-level item is that item itself,
// several go into a folder named after the archive, taken names get the
// next free number and are never overwritten, a run that fails leaves
// nothing beside the archive, and a folder that cannot be written to is
// named.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/path.h"
#include "foundation/property_list.h"

#include "support/process.h"
#include "support/tree.h"

namespace unfurl::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

// Used for chown in the last test, so it must equal the number in the `--reuid=65534` arguments
// there; otherwise the program would not own the directories prepared for it.
constexpr uid_t kNobody = 65534;

// Each test gets a root of its own. Archives go into folder(), while the trees they are packed
// from, the working directory and the settings sit beside it, so a listing of folder() shows just
// the archives, what the test put there and what the run made.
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
    // The source tree keeps the full archive name, so "proj.tar.gz" is packed from
    // "source-proj.tar.gz". It stays there after packing, and tests compare the unpacked result
    // with it.
    const std::string source = root_ / ("source-" + name);
    makeTree(source, tree);
    // The top-level names are passed one by one instead of ".", so members are stored as
    // "proj/main.c" and not "./proj/main.c". The "--" keeps a name that starts with a dash from
    // being read as an option.
    std::vector<std::string> argv{"tar", "-czf", in(name), "-C", source, "--"};
    for (const std::string& top : listDirectory(source)) argv.push_back(top);
    // runSampleTool throws when tar fails, so a test does not go on with a broken archive.
    runSampleTool(argv);
    return in(name);
  }

  // unfurl --terminal on `file` with `arguments` before it, under `prefix`.
  ProcessResult open(const std::string& file, const std::vector<std::string>& arguments = {"--here"},
                     const std::vector<std::string>& prefix = {}) {
    // The prefix has to come first because it is the program that is really started; it then runs
    // unfurl, for example under another umask or another user.
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {UNFURL_BINARY, "--terminal", "--on-quit", "keep", "-TempFilesDirectory", temp()});
    // A test's own arguments follow the defaults, so one that passes "--on-quit delete" produces a
    // command line with "keep" first and "delete" after it.
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.insert(argv.end(), {"--", file});
    ProcessOptions options = unfurlRunOptions(root_ / "scratch");
    options.deadlineSeconds = 120;
    return runProcess(argv, options);
  }

  // What the working directory holds below its unfurl_N directories.
  std::vector<std::string> extractionDirectories() {
    // Looks two levels down and yields names such as "unfurl_0/U_proj_0". A working directory with
    // nothing in it adds no entry, so an empty result means that nothing was extracted there, not
    // that no working directory was made.
    std::vector<std::string> made;
    for (const std::string& working : listDirectory(temp())) {
      for (const std::string& name : listDirectory(temp() + "/" + working)) made.push_back(working + "/" + name);
    }
    return made;
  }

  TempDir root_{"unfurl-here"};
};

// Exactly one top-level item, with a nested directory inside it. Each directory is listed before
// its contents.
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
  // An empty string from compareTrees counts as no difference, so a failure prints what differs.
  EXPECT_EQ(compareTrees(root_ / "source-proj.tar.gz/proj", in("proj")), "");
  EXPECT_THAT(extractionDirectories(), IsEmpty()) << "nothing was unpacked into the working directory";
}

// The shell sets the umask and then replaces itself with unfurl. The last "sh" of the prefix
// becomes $0, which leaves the whole unfurl command in "$@".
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
  // A directory asked for with 0777 under umask 027 ends up as 0750, whereas a private one would
  // show 0700. Masking with 07777 also catches stray setuid, setgid or sticky bits.
  EXPECT_EQ(status.st_mode & 07777, 0750u);
}

TEST_F(UnpackHereTest, TheSettingMakesItTheDefaultAndTheWorkingDirectoryStaysTheDefaultWithoutIt) {
  const std::string archive = tarGz("proj.tar.gz", project());
  ProcessResult plain = open(archive, {});
  ASSERT_EQ(plain.exitStatus, 0) << plain.describe();
  EXPECT_THAT(listDirectory(folder()), ElementsAre("proj.tar.gz"));
  // "--on-quit keep" leaves this extraction directory in place, so the same count of 1 after the
  // second run shows that the second run added none.
  EXPECT_EQ(extractionDirectories().size(), 1u);

  ProcessResult set = open(archive, {"-UnpackNextToArchive", "YES"});
  ASSERT_EQ(set.exitStatus, 0) << set.describe();
  // The first run put nothing into the folder, so "proj" is still free and the result carries no
  // number.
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
  // Numbering starts at 2, and a file takes a name just as a folder does: "proj" and "proj (2)"
  // are both taken, which leaves "proj (3)".
  EXPECT_EQ(result.out, in("proj (3)") + "\n");
  EXPECT_EQ(readFile(in("proj/main.c")), "mine\n");
  // The archive also holds "docs", so its absence here shows that nothing was merged into the
  // user's folder.
  EXPECT_THAT(listDirectory(in("proj")), ElementsAre("main.c"));
  EXPECT_EQ(readFile(in("proj (2)")), "also mine\n");
  EXPECT_EQ(compareTrees(root_ / "source-proj.tar.gz/proj", in("proj (3)")), "");

  // The result of the first run now counts as taken too, so opening the same archive again moves
  // on to 4.
  ProcessResult again = open(archive);
  ASSERT_EQ(again.exitStatus, 0) << again.describe();
  EXPECT_EQ(again.out, in("proj (4)") + "\n");
}

// gzip reads from standard input and so stores no file name in its header; "notes.txt" can come
// only from the archive's own name without ".gz". The path is passed as $0 of the shell command.
TEST_F(UnpackHereTest, ASingleFileKeepsItsExtensionAfterTheNumber) {
  runSampleTool({"sh", "-c", "printf 'hello\\n' | gzip -c > \"$0\"", in("notes.txt.gz")});
  writeFile(in("notes.txt"), "older notes\n");
  ProcessResult result = open(in("notes.txt.gz"));
  ASSERT_EQ(result.exitStatus, 0) << result.describe();
  // The number goes before the extension, giving "notes (2).txt" and not "notes.txt (2)", so the
  // file keeps its type.
  EXPECT_EQ(result.out, in("notes (2).txt") + "\n");
  EXPECT_EQ(readFile(in("notes (2).txt")), "hello\n");
  EXPECT_EQ(readFile(in("notes.txt")), "older notes\n");
}

// Here the taken name comes from the archive, "multi.tar.gz" without its suffix, and not from an
// item inside it. The same numbering has to apply to it.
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

// An exception to the rule for one top-level item. The link's target is relative: inside "link" it
// resolves to "link/notes", which does not exist, but one level up it would resolve to the user's
// own "notes".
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

// Deleting on quit is about extraction directories in the working directory. A result placed
// beside the archive belongs to the user and has to survive it.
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
  // With one top-level item the result is the archive's own folder, which must stay as it was
  // packed. The second run has two items, so the folder around them is Unfurl's and may get the
  // file.
  EXPECT_FALSE(pathExists(in("proj/.dir5_0.wmd"))) << "the archive's own folder got a file of Unfurl's";
  ASSERT_EQ(open(several, {"--here", "-RhapsodyDirHack", "YES"}).exitStatus, 0);
  ASSERT_TRUE(pathExists(in("multi/.dir5_0.wmd")));
  EXPECT_THAT(readFile(in("multi/.dir5_0.wmd")), HasSubstr(in("multi")));
}

TEST_F(UnpackHereTest, HereGoesWithFilesToOpenNotWithAService) {
  // "x" is never created, so the expected error is about the combination of arguments. Its exit
  // status is 2, where a failed unpacking gives 1.
  ProcessResult result = runUnfurl({"--terminal", "--here", "--service", "zip", "--", in("x")}, root_ / "scratch");
  EXPECT_EQ(result.exitStatus, 2) << result.describe();
  EXPECT_THAT(result.err, HasSubstr("--here goes with files to open"));
}

TEST_F(UnpackHereTest, AFolderThatCannotBeWrittenToIsNamedAndNothingIsMade) {
  // Root is needed for chown and for switching user, and the program itself must not run as root,
  // because root may write to a folder whatever its mode bits say.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder that nobody may not write to";
  // Reachable by nobody: the archive in a root-owned 0755 folder, its own
  // settings and working directory its own.
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  const std::string archive = tarGz("proj.tar.gz", project());
  // Modes are set explicitly because the umask of the test run could have made them tighter.
  // Nobody must be able to enter the folder and read the archive, or the run would fail for
  // another reason than the one tested.
  ASSERT_EQ(::chmod(folder().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(archive.c_str(), 0644), 0);
  // Called for its side effect: the home and config directories have to exist before they can be
  // given away below. open() asks for the same paths again later.
  isolatedEnvironment(root_ / "scratch");
  // chown is not recursive, so each directory is named. The download folder is left out on purpose
  // and stays root's.
  for (const std::string& own : {temp(), root_ / "scratch", root_ / "scratch/home", root_ / "scratch/config"}) {
    ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0) << own;
  }
  const std::vector<std::string> asNobody{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  // Tried with a harmless command first, so that a system where switching user does not work is
  // reported as that and not as a wrong error message from unfurl.
  ProcessResult who = runProcess({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "id", "-u"});
  ASSERT_EQ(who.out, "65534\n") << "cannot run as nobody: " << who.describe();

  ProcessResult result = open(archive, {"--here"}, asNobody);
  EXPECT_EQ(result.exitStatus, 1) << result.describe();
  EXPECT_THAT(result.err, HasSubstr(archive + " cannot be unpacked next to it: the folder " + folder() +
                                    " is not writable"));
  EXPECT_THAT(listDirectory(folder()), ElementsAre("proj.tar.gz"));
  // The refusal must not turn into a quiet fallback to the working directory.
  EXPECT_THAT(extractionDirectories(), IsEmpty());
}

// Another user who may rename entries of the archive's folder swaps the
// private directory for one of their own while the tool runs. The bundle's
// one type, ".swap", writes two files and then waits on a FIFO, so that the
// other user acts at a known moment.
class SwappedPrivateDirectoryTest : public UnpackHereTest {
 protected:
  static constexpr uid_t kVictim = 4001;
  static constexpr uid_t kOther = 4002;

  void SetUp() override {
    UnpackHereTest::SetUp();
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    ProcessResult copy = runProcess({"cp", "-R", UNFURL_BUNDLE_DIR, bundle()});
    ASSERT_EQ(copy.exitStatus, 0) << copy.describe();
    makeDirectories(signals());
    ASSERT_EQ(::mkfifo(go().c_str(), 0666), 0);
    ASSERT_EQ(::chmod(go().c_str(), 0666), 0);
  }

  std::string bundle() const { return root_ / "Unfurl.app"; }
  std::string signals() const { return root_ / "signals"; }
  std::string ready() const { return signals() + "/ready"; }
  std::string go() const { return signals() + "/go"; }

  // The ".swap" type: two files in the extraction directory, then the
  // wait, then `after` once released.
  void configure(const std::string& after = "true") {
    const std::string command = "echo mine > a && echo mine > b && : > '" + ready() + "' && cat '" + go() +
                                "' > /dev/null && " + after;
    PlistDictionary entry{{"file_extension", ".swap"}, {"command", command}};
    writeFile(bundle() + "/Resources/filesConfig.plist", writePropertyList(PlistArray{entry}));
  }

  // Runs unfurl --here on `archive` (as `user` when given) until the tool
  // waits, then `meanwhile`, then lets the tool finish.
  ProcessResult openAndMeanwhile(const std::string& archive, const std::vector<std::string>& asUser,
                                 const std::function<void()>& meanwhile) {
    std::vector<std::string> argv = asUser;
    // The stand-in tool is the test's clock: it signals and waits through
    // files outside its directory, so it runs unconfined. The swap is the
    // other user's doing, which no confinement of the tool could stop.
    argv.insert(argv.end(), {UNFURL_BINARY, "--terminal", "--on-quit", "keep", "-TempFilesDirectory", temp(), "--here",
                             "-ConfineTools", "NO", "--", archive});
    ProcessOptions options = unfurlRunOptions(root_ / "scratch");
    options.environment["UNFURL_BUNDLE"] = bundle();
    options.deadlineSeconds = 60;
    ProcessResult result;
    std::thread run([&] { result = runProcess(argv, options); });
    bool waiting = false;
    for (int i = 0; i < 2000 && !(waiting = pathExists(ready())); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (waiting) {
      meanwhile();
      // Blocks until the tool has opened its end, then gives it end of file.
      const int fd = ::open(go().c_str(), O_WRONLY | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
    run.join();
    EXPECT_TRUE(waiting) << "the tool never got to its wait\n" << result.describe();
    return result;
  }

  // The folder `shared` of mode `mode` holding the archive "x.swap", and
  // the user's own settings, working directory and signals.
  void shareWithTheUser(const std::string& shared, mode_t mode) {
    makeDirectories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), mode), 0);
    writeFile(shared + "/x.swap", "");
    ASSERT_EQ(::chmod((shared + "/x.swap").c_str(), 0644), 0);
    isolatedEnvironment(root_ / "scratch");
    for (const std::string& own :
         {temp(), signals(), root_ / "scratch", root_ / "scratch/home", root_ / "scratch/config"}) {
      ASSERT_EQ(::chown(own.c_str(), kVictim, kVictim), 0) << own;
    }
  }

  // The user's unfurl --here on `archive`; while its tool waits, the other
  // user puts a folder of their own in the place of each private directory
  // beside it and keeps the user's as "stolen", saying "swapped".
  ProcessResult openWhileTheOtherUserSwaps(const std::string& archive, ProcessResult* other) {
    const std::string swap = "cd '" + stringByDeletingLastPathComponent(archive) +
                             "' || exit 1; for d in .unfurl-*; do test -d \"$d\" || continue; mv \"$d\" stolen && "
                             "mkdir \"$d\" && echo theirs > \"$d/a\" && echo theirs > \"$d/b\" && echo swapped; "
                             "done; exit 0";
    return openAndMeanwhile(archive, as(kVictim),
                            [&] { *other = runProcess(withArguments(as(kOther), {"sh", "-c", swap})); });
  }

  static std::vector<std::string> as(uid_t user) {
    const std::string id = std::to_string(user);
    return {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
  }
};

TEST_F(SwappedPrivateDirectoryTest, AFolderOthersMayRenameInIsNotUnpackedInAndTheWorkingDirectoryIsUsedInstead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the user and the other user";
  configure();
  // Shared and not sticky: anyone may rename anything in it.
  const std::string shared = root_ / "shared";
  const std::string archive = shared + "/x.swap";
  ASSERT_NO_FATAL_FAILURE(shareWithTheUser(shared, 0777));
  ProcessResult other;
  ProcessResult result = openWhileTheOtherUserSwaps(archive, &other);
  ASSERT_EQ(other.exitStatus, 0) << other.describe();

  EXPECT_EQ(result.exitStatus, 0) << result.describe();
  EXPECT_THAT(result.err, HasSubstr(archive + " was unpacked into the working directory, not next to it: in " + shared +
                                    ", others may write to it and it has no sticky bit"));
  std::string printed = result.out;
  if (!printed.empty() && printed.back() == '\n') printed.pop_back();
  EXPECT_EQ(printed.rfind(temp() + "/", 0), 0u) << result.describe();
  EXPECT_EQ(readFile(printed + "/a"), "mine\n") << result.describe();
  EXPECT_EQ(readFile(printed + "/b"), "mine\n") << result.describe();
  // Nothing of the user's was beside the archive for the other user to take.
  EXPECT_THAT(other.out, IsEmpty());
  EXPECT_THAT(listDirectory(shared), ElementsAre("x.swap"));
}

// A shared folder with the sticky bit, as /tmp: the other user may take
// names (the result gets the next free one) but cannot rename the user's.
TEST_F(SwappedPrivateDirectoryTest, InASharedStickyFolderTheOtherUserCanTakeNamesButNotSwapTheResult) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the user and the other user";
  configure();
  const std::string shared = root_ / "sticky";
  const std::string archive = shared + "/x.swap";
  ASSERT_NO_FATAL_FAILURE(shareWithTheUser(shared, 01777));
  ProcessResult taken = runProcess(withArguments(as(kOther), {"ln", "-s", "/nowhere", shared + "/x"}));
  ASSERT_EQ(taken.exitStatus, 0) << taken.describe();
  ProcessResult other;
  ProcessResult result = openWhileTheOtherUserSwaps(archive, &other);

  EXPECT_EQ(result.exitStatus, 0) << result.describe();
  EXPECT_EQ(result.out, shared + "/x (2)\n") << result.describe();
  EXPECT_THAT(other.out, IsEmpty()) << other.describe();
  EXPECT_THAT(other.err, HasSubstr("Operation not permitted")) << "the other user found no private directory";
  EXPECT_EQ(readFile(shared + "/x (2)/a"), "mine\n");
  EXPECT_EQ(readFile(shared + "/x (2)/b"), "mine\n");
  struct stat status {};
  ASSERT_EQ(::lstat((shared + "/x (2)").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, kVictim);
  EXPECT_EQ(status.st_mode & (S_IWGRP | S_IWOTH), 0u);
  ASSERT_EQ(::lstat((shared + "/x").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the other user's name was replaced";
  EXPECT_THAT(listDirectory(shared), UnorderedElementsAre("x", "x (2)", "x.swap"));
}

// In a folder of the user's own only the user (or root) can swap the
// private directory: the move finds it replaced, moves nothing, removes
// nothing that is not Unfurl's, and empties Unfurl's own where it went.
TEST_F(SwappedPrivateDirectoryTest, APrivateDirectoryReplacedByNameIsNeitherMovedNorRemoved) {
  configure("d=$(pwd) && mv \"$d\" \"$d.moved\" && mkdir \"$d\" && echo other > \"$d/c\" && echo other > \"$d/d\"");
  const std::string archive = in("x.swap");
  writeFile(archive, "");
  ProcessResult result = openAndMeanwhile(archive, {}, [] {});

  EXPECT_EQ(result.exitStatus, 1) << result.describe();
  EXPECT_THAT(result.err, HasSubstr(archive + " was unpacked, but it was not moved into " + folder() +
                                    ": the private directory Unfurl made there was replaced by someone else"));
  std::vector<std::string> beside = listDirectory(folder());
  ASSERT_EQ(beside.size(), 3u) << ::testing::PrintToString(beside);
  std::string replaced;
  for (const std::string& name : beside) {
    if (name != "x.swap" && name.find(".moved") == std::string::npos) replaced = name;
  }
  ASSERT_EQ(replaced.rfind(".unfurl-", 0), 0u) << ::testing::PrintToString(beside);
  EXPECT_THAT(beside, UnorderedElementsAre("x.swap", replaced, replaced + ".moved"));
  EXPECT_THAT(listDirectory(in(replaced)), UnorderedElementsAre("c", "d")) << "what was put there is not Unfurl's";
  EXPECT_THAT(listDirectory(in(replaced + ".moved")), IsEmpty()) << "Unfurl's own files are left nowhere";
}

}  // namespace
}  // namespace unfurl::test
