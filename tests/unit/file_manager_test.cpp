/*
 * Runs the file functions of foundation/file_manager.h against a real file system, and checks the
 * Status and Result values they report through. Tests that need files build them in a
 * ScratchDirectory, which clears itself away at the end of the test. Root is not bound by mode
 * bits, so permission tests pass their body to runUnprivileged, which forks, lowers the user and
 * brings back a text, empty for success. The umask and the working directory belong to the whole
 * process, so the tests that change them put them back before they judge the result.
 */
#include "foundation/file_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/process.h"

namespace unfurl {
namespace {

// Used both as user and as group ID by runUnprivileged, so files in the scratch directory that
// stay root's are foreign to the child.
constexpr uid_t kNobody = 65534;

// A fresh directory under `base` ($TMPDIR or /tmp by default), removed with
// whatever is left in it, whatever its permissions and however deep.
class ScratchDirectory {
 public:
  // mkdtemp writes the chosen name over the six X characters in place, so path_ must already hold
  // the whole template. A constructor cannot use the ASSERT macros, so a failure is recorded and
  // the test goes on.
  explicit ScratchDirectory(const std::string& base = test::temporaryDirectoryBase()) {
    path_ = base + "/file-manager-test-XXXXXX";
    if (mkdtemp(path_.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  }
  ~ScratchDirectory() {
    // Directories without owner permissions cannot be emptied, so they are opened up first. The
    // complaints of chmod are dropped and its status is not looked at: the command's result is
    // that of rm alone.
    std::string command = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "could not clean up " << path_;
  }
  const std::string& path() const { return path_; }
  // Only joins the two with a slash and resolves nothing, so names with several parts, "." or ".."
  // reach the tested function as written.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A failing ASSERT leaves only this helper, not the test that called it: the failure is recorded
// and the test carries on without the file.
void makeFile(const std::string& path, const std::string& contents = "x") {
  ASSERT_TRUE(writeContentsToFile(path, contents).ok()) << path;
}

// The umask still takes its bits away from `mode`; a test that needs exact permissions calls chmod
// afterwards.
void makeDirectory(const std::string& path, mode_t mode = 0755) {
  ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path << ": " << std::strerror(errno);
}

// The system gives directory entries in no fixed order, so they are sorted to compare. A directory
// that cannot be read gives the one name "<unreadable>", which keeps it apart from an empty one.
std::vector<std::string> sortedContents(const std::string& path) {
  std::vector<std::string> names = contentsOfDirectory(path).value_or(std::vector<std::string>{"<unreadable>"});
  std::sort(names.begin(), names.end());
  return names;
}

// Looks at a link itself, not at its target. A path that cannot be examined gives 0, the same as a
// file of mode 000, so only a comparison with another mode also proves that the file exists.
mode_t modeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Runs `body` in a child process as the unprivileged user when the tests
// run as root, so that permission checks really apply; `owned` is handed to
// that user first. Returns what went wrong in the child, empty when nothing.
std::string runUnprivileged(const std::string& owned, const std::function<std::string()>& body) {
  int channel[2];
  if (pipe(channel) != 0) return "pipe failed";
  pid_t child = fork();
  if (child < 0) return "fork failed";
  // Test failures recorded in the child would be lost with it, which is why the body returns a
  // text and the parent does the checking.
  if (child == 0) {
    close(channel[0]);
    std::string failure;
    // The order matters: chown, setgroups and setresgid need root's rights, which setresuid gives
    // up for good, so it comes last. When the tests do not run as root, the first condition is
    // false and the body runs as the current user. The chown covers `owned` alone, not what is in
    // it.
    if (geteuid() == 0 && (chown(owned.c_str(), kNobody, kNobody) != 0 || setgroups(0, nullptr) != 0 ||
                           setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0)) {
      failure = std::string("could not become an unprivileged user: ") + std::strerror(errno);
    } else {
      failure = body();
    }
    ssize_t ignored = write(channel[1], failure.data(), failure.size());
    (void)ignored;
    // _exit skips destructors and exit handlers. A normal return would let the child's copy of the
    // ScratchDirectory delete the tree the parent is still using, and could write out buffered
    // test output twice.
    _exit(0);
  }
  // The read below ends only once no process holds the write end, so the parent has to close its
  // own copy or it would wait forever.
  close(channel[1]);
  std::string failure;
  char buffer[512];
  ssize_t got;
  while ((got = read(channel[0], buffer, sizeof buffer)) > 0) failure.append(buffer, static_cast<size_t>(got));
  close(channel[0]);
  int status = 0;
  // Waited for only after the pipe is drained: a child blocked on a full pipe would never exit.
  waitpid(child, &status, 0);
  // A child that crashes may have sent nothing, which would look like success, so its exit status
  // adds to the text.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failure += " (child did not exit cleanly)";
  return failure;
}

// A directory `depth` levels deep below `root`, each level named "d", with
// a file at the bottom; built through descriptors since the path would be
// far longer than PATH_MAX.
void makeDeepTree(const std::string& root, int depth) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // Each level is opened through its parent, which is then closed, so only one directory stays
  // open however large `depth` is.
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0) << "level " << i << ": " << std::strerror(errno);
    int child = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(child, 0) << "level " << i << ": " << std::strerror(errno);
    close(fd);
    fd = child;
  }
  int file = openat(fd, "bottom", O_WRONLY | O_CREAT, 0644);
  EXPECT_GE(file, 0);
  close(file);
  close(fd);
}

// --- Queries ----------------------------------------------------------------

TEST(FileManagerQueries, ExistenceAndKind) {
  ScratchDirectory scratch;
  makeFile(scratch / "file");
  makeDirectory(scratch / "dir");
  ASSERT_EQ(symlink("dir", (scratch / "link-to-dir").c_str()), 0);
  ASSERT_EQ(symlink("missing", (scratch / "dangling").c_str()), 0);

  // A link counts as existing by itself, so "dangling" exists although its target does not.
  // Whether it is a directory is asked of the target, so "link-to-dir" is one and "dangling" is
  // not.
  struct Case {
    const char* name;
    bool exists;
    bool isDirectory;
  };
  const Case cases[] = {
      {"file", true, false},        {"dir", true, true},        {"link-to-dir", true, true},
      {"dangling", true, false},    {"missing", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fileExistsAtPath(scratch / c.name), c.exists) << c.name;
    EXPECT_EQ(isDirectoryAtPath(scratch / c.name), c.isDirectory) << c.name;
  }
}

TEST(FileManagerQueries, CreateDirectoryOnlyWhenThisCallMadeIt) {
  ScratchDirectory scratch;
  EXPECT_TRUE(createDirectory(scratch / "new", 0750).ok());
  EXPECT_TRUE(isDirectoryAtPath(scratch / "new"));
  // A directory that is already there is a failure, so success tells the caller that the directory
  // is its own. Missing parents are not made either.
  EXPECT_FALSE(createDirectory(scratch / "new").ok());
  EXPECT_FALSE(createDirectory(scratch / "missing/new").ok());
}

TEST(FileManagerQueries, ListsEveryEntryIncludingHiddenOnes) {
  ScratchDirectory scratch;
  makeFile(scratch / ".hidden");
  makeFile(scratch / "visible");
  makeDirectory(scratch / "sub");
  makeFile(scratch / "sub/inner");
  ASSERT_EQ(symlink("/nonexistent", (scratch / "link").c_str()), 0);
  // The listing leaves out "." and "..", does not go down into "sub", and names a link whatever
  // its target.
  EXPECT_EQ(sortedContents(scratch.path()), (std::vector<std::string>{".hidden", "link", "sub", "visible"}));

  makeDirectory(scratch / "empty");
  // An empty directory gives an empty list, while a missing path or a plain file gives no value at
  // all; callers can tell the two apart.
  EXPECT_EQ(contentsOfDirectory(scratch / "empty").optional(), std::vector<std::string>{});
  EXPECT_EQ(contentsOfDirectory(scratch / "missing").optional(), std::nullopt);
  EXPECT_EQ(contentsOfDirectory(scratch / "visible").optional(), std::nullopt);
}

TEST(FileManagerQueries, PermissionsApplyToUnprivilegedUser) {
  ScratchDirectory scratch;
  // The child makes both directories itself, so it owns them: the checks show that missing owner
  // bits bind the owner too.
  std::string failure = runUnprivileged(scratch.path(), [&]() -> std::string {
    if (mkdir((scratch / "closed").c_str(), 0) != 0) return "mkdir closed failed";
    if (mkdir((scratch / "readonly").c_str(), 0555) != 0) return "mkdir readonly failed";
    if (contentsOfDirectory(scratch / "closed")) return "listed a directory without read permission";
    if (isWritableFileAtPath(scratch / "readonly")) return "0555 directory counted as writable";
    if (!isWritableFileAtPath(scratch.path())) return "own directory not writable";
    if (isWritableFileAtPath(scratch / "missing")) return "missing path counted as writable";
    return "";
  });
  EXPECT_EQ(failure, "");
}

// --- Removal ----------------------------------------------------------------

TEST(FileManagerRemoval, RemovesFilesLinksAndTrees) {
  ScratchDirectory scratch;
  makeFile(scratch / "file");
  EXPECT_TRUE(removeItem(scratch / "file").ok());
  EXPECT_FALSE(fileExistsAtPath(scratch / "file"));

  // The target does not exist, so a removal that looked through the link would find nothing to
  // remove.
  ASSERT_EQ(symlink("missing", (scratch / "dangling").c_str()), 0);
  EXPECT_TRUE(removeItem(scratch / "dangling").ok());
  EXPECT_FALSE(fileExistsAtPath(scratch / "dangling"));

  makeDirectory(scratch / "tree");
  makeDirectory(scratch / "tree/a");
  makeDirectory(scratch / "tree/a/b");
  makeDirectory(scratch / "tree/empty");
  makeFile(scratch / "tree/a/b/.hidden");
  makeFile(scratch / "tree/a/file");
  makeFile(scratch / "tree/top");
  // Removing a name needs write permission on its directory, not on the file, so mode 000 must not
  // get in the way.
  ASSERT_EQ(chmod((scratch / "tree/top").c_str(), 0), 0);
  // Opening a FIFO for reading blocks until a writer comes, so a removal that opened its entries
  // would hang here.
  ASSERT_EQ(mkfifo((scratch / "tree/a/fifo").c_str(), 0600), 0);
  EXPECT_TRUE(removeItem(scratch / "tree").ok());
  EXPECT_FALSE(fileExistsAtPath(scratch / "tree"));
  EXPECT_EQ(sortedContents(scratch.path()), std::vector<std::string>{});
}

TEST(FileManagerRemoval, MissingOrRefusedPathsGiveFalse) {
  ScratchDirectory scratch;
  makeDirectory(scratch / "dir");
  makeFile(scratch / "dir/keep");
  EXPECT_FALSE(removeItem(scratch / "missing").ok());
  EXPECT_FALSE(removeItem("").ok());
  EXPECT_FALSE(removeItem(scratch / "dir/.").ok());
  EXPECT_FALSE(removeItem(scratch / "dir/sub/..").ok());
  // Shows that the refused dot paths did not empty "dir" before they failed.
  EXPECT_TRUE(fileExistsAtPath(scratch / "dir/keep"));
}

TEST(FileManagerRemoval, NeverFollowsSymbolicLinks) {
  ScratchDirectory scratch;
  makeDirectory(scratch / "outside");
  makeFile(scratch / "outside/precious", "keep me");
  makeFile(scratch / "outside-file", "keep me too");

  makeDirectory(scratch / "tree");
  makeDirectory(scratch / "tree/sub");
  ASSERT_EQ(symlink((scratch / "outside").c_str(), (scratch / "tree/link-to-dir").c_str()), 0);
  ASSERT_EQ(symlink((scratch / "outside").c_str(), (scratch / "tree/sub/deeper-link").c_str()), 0);
  // The tree now holds links to a directory at its top and one level down, and one to a file. Each
  // must go as a link, with its target untouched.
  ASSERT_EQ(symlink((scratch / "outside-file").c_str(), (scratch / "tree/link-to-file").c_str()), 0);
  EXPECT_TRUE(removeItem(scratch / "tree").ok());
  EXPECT_FALSE(fileExistsAtPath(scratch / "tree"));

  // A link given as the path itself, also with a trailing slash (which
  // would otherwise resolve through it).
  ASSERT_EQ(symlink((scratch / "outside").c_str(), (scratch / "top-link").c_str()), 0);
  EXPECT_TRUE(removeItem(scratch / "top-link/").ok());
  EXPECT_FALSE(fileExistsAtPath(scratch / "top-link"));

  // Checked after both removals, the tree's and the link's, so either one following a link would
  // show here.
  EXPECT_EQ(contentsOfFile(scratch / "outside/precious").optional(), "keep me");
  EXPECT_EQ(contentsOfFile(scratch / "outside-file").optional(), "keep me too");
  EXPECT_EQ(sortedContents(scratch / "outside"), std::vector<std::string>{"precious"});
}

TEST(FileManagerRemoval, RemovesDirectoriesWithoutOwnerPermissions) {
  ScratchDirectory scratch;
  std::string failure = runUnprivileged(scratch.path(), [&]() -> std::string {
    // What an archive may unpack: read-only and closed directories with
    // contents, and a read-only top.
    const std::string tree = scratch / "unpacked";
    // The empty name makes the top itself, and each parent comes before its children.
    for (const char* dir : {"", "/readonly", "/readonly/inner", "/closed", "/closed/inner", "/noexec"}) {
      if (mkdir((tree + dir).c_str(), 0755) != 0) return std::string("mkdir failed: ") + dir;
    }
    for (const char* file : {"/readonly/a", "/readonly/inner/b", "/closed/c", "/closed/inner/d", "/noexec/e"}) {
      if (!writeContentsToFile(tree + file, "x").ok()) return std::string("write failed: ") + file;
    }
    // Inner directories are changed before the ones that hold them: once "closed" has mode 000, a
    // path through it no longer reaches "closed/inner".
    chmod((tree + "/readonly/inner").c_str(), 0555);
    chmod((tree + "/readonly").c_str(), 0555);
    chmod((tree + "/closed/inner").c_str(), 0);
    chmod((tree + "/closed").c_str(), 0);
    // Without execute permission the names in a directory can be read but its entries cannot be
    // reached, which is a different obstacle from the read-only and the closed ones.
    chmod((tree + "/noexec").c_str(), 0666);
    chmod(tree.c_str(), 0555);
    // The test means nothing if permissions do not bind this process.
    if (access((tree + "/readonly").c_str(), W_OK) == 0) return "permissions are not enforced";
    if (!removeItem(tree).ok()) return std::string("removeFileAtPath failed: ") + std::strerror(errno);
    if (fileExistsAtPath(tree)) return "the tree is still there";
    return "";
  });
  EXPECT_EQ(failure, "");
}

TEST(FileManagerRemoval, FailsOnWhatItMayNotRemove) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a directory that belongs to someone else";
  ScratchDirectory scratch;
  makeDirectory(scratch / "foreign");
  makeFile(scratch / "foreign/file");
  // "foreign" stays root's, because runUnprivileged hands over the scratch directory alone. The
  // child may therefore change the scratch directory, but neither empty "foreign" nor chmod it.
  ASSERT_EQ(chmod((scratch / "foreign").c_str(), 0555), 0);
  // As another user, a directory that is not its own cannot be opened up.
  std::string failure = runUnprivileged(scratch.path(), [&]() -> std::string {
    if (removeItem(scratch / "foreign").ok()) return "removed a directory it may not change";
    if (!fileExistsAtPath(scratch / "foreign/file")) return "removed a file it may not remove";
    return "";
  });
  EXPECT_EQ(failure, "");
}

TEST(FileManagerRemoval, RemovesVeryDeepTrees) {
  ScratchDirectory scratch(test::memoryTemporaryDirectoryBase());
  makeDirectory(scratch / "deep");
  // At two characters a level ("/d"), the path to the bottom is about 10000 characters long, well
  // past the 4096 of PATH_MAX, so the removal cannot work by full paths. Recursion or a descriptor
  // held per level would be put to the test too.
  makeDeepTree(scratch / "deep", 5000);
  EXPECT_TRUE(removeItem(scratch / "deep").ok());
  EXPECT_FALSE(fileExistsAtPath(scratch / "deep"));
}

TEST(FileManagerRemoval, RemovesSiblingsAtEveryLevelOfADeepTree) {
  // Deeper than the directories kept open at once, with entries beside the
  // way down at every level: the levels closed on the way down must be
  // picked up again on the way back.
  ScratchDirectory scratch;
  std::string level = scratch / "deep";
  makeDirectory(level);
  // Each level adds the five characters of "/next", so the path grows by only 500 and plain path
  // functions can still build this tree. Every level gets two files and a filled directory beside
  // the way down.
  for (int i = 0; i < 100; ++i) {
    makeFile(level + "/file-a");
    makeDirectory(level + "/leaf");
    makeFile(level + "/leaf/inner");
    makeFile(level + "/file-z");
    level += "/next";
    makeDirectory(level);
  }
  EXPECT_TRUE(removeItem(scratch / "deep").ok());
  EXPECT_FALSE(fileExistsAtPath(scratch / "deep"));
}

// --- Reading and writing files ------------------------------------------------

TEST(FileManagerFiles, WritesAndReadsBytesExactly) {
  ScratchDirectory scratch;
  std::string contents;
  // 7 and 256 have no common factor, so the values run through all 256 bytes, NUL and newline
  // included, before they repeat.
  for (int i = 0; i < 200000; ++i) contents += static_cast<char>(i * 7);
  ASSERT_TRUE(writeContentsToFile(scratch / "data", contents).ok());
  EXPECT_EQ(contentsOfFile(scratch / "data").optional(), contents);

  ASSERT_TRUE(writeContentsToFile(scratch / "data", "short").ok());  // truncates
  EXPECT_EQ(contentsOfFile(scratch / "data").optional(), "short");
  // An empty file is a success with an empty value, not a failure to read.
  ASSERT_TRUE(writeContentsToFile(scratch / "empty", "").ok());
  EXPECT_EQ(contentsOfFile(scratch / "empty").optional(), "");
}

TEST(FileManagerFiles, NewFileModeIsReducedByUmask) {
  ScratchDirectory scratch;
  mode_t old = umask(027);
  bool written = writeContentsToFile(scratch / "file", "x").ok();
  // Put back before the ASSERT, which may leave the test early and would pass the changed umask on
  // to later tests.
  umask(old);
  ASSERT_TRUE(written);
  // 0640 is 0666 without the bits of 027: the group loses write, others lose everything.
  EXPECT_EQ(modeOf(scratch / "file"), 0640u);
}

TEST(FileManagerFiles, UnreadableOrMissingGiveNothing) {
  ScratchDirectory scratch;
  const Result<std::string> missing = contentsOfFile(scratch / "missing");
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().errorNumber(), ENOENT);
  const Result<std::string> directory = contentsOfFile(scratch.path());
  EXPECT_FALSE(directory.ok());
  // The error number keeps a directory apart from a missing file, though neither gives contents.
  EXPECT_EQ(directory.status().errorNumber(), EISDIR);
  EXPECT_FALSE(writeContentsToFile(scratch / "missing/file", "x").ok());
  EXPECT_FALSE(writeContentsToFile(scratch.path(), "x").ok());
}

TEST(FileManagerFiles, AtomicWriteReplacesContentWithTheGivenMode) {
  ScratchDirectory scratch;
  const std::string path = scratch / "settings.plist";
  makeFile(path, "old contents that are longer");
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);

  // The old file has mode 0600 and this umask would cut 0644 down to 0600 as well, so the 0644
  // found below can only come from the mode passed in.
  mode_t old = umask(077);
  bool written = writeContentsToFileAtomically(path, "new", 0644).ok();
  umask(old);
  ASSERT_TRUE(written);
  EXPECT_EQ(contentsOfFile(path).optional(), "new");
  EXPECT_EQ(modeOf(path), 0644u);
  EXPECT_TRUE(writeContentsToFileAtomically(scratch / "fresh", "x").ok());
  // Without a mode argument, the new file is for its owner alone.
  EXPECT_EQ(modeOf(scratch / "fresh"), 0600u);
  // The full listing also shows that no temporary file stays behind.
  EXPECT_EQ(sortedContents(scratch.path()), (std::vector<std::string>{"fresh", "settings.plist"}));

  // Relative to the working directory, with no directory part.
  std::string cwd(4096, '\0');
  ASSERT_NE(getcwd(cwd.data(), cwd.size()), nullptr);
  ASSERT_EQ(chdir(scratch.path().c_str()), 0);
  bool relative = writeContentsToFileAtomically("relative", "r").ok();
  // The way back is taken before the result is judged, as later tests share the working directory.
  // The buffer is longer than the path, but c_str() ends at the first NUL that getcwd wrote.
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  EXPECT_TRUE(relative);
  EXPECT_EQ(contentsOfFile(scratch / "relative").optional(), "r");
}

TEST(FileManagerFiles, FailedAtomicWriteLeavesEverythingAsItWas) {
  ScratchDirectory scratch;
  EXPECT_FALSE(writeContentsToFileAtomically(scratch / "missing/file", "x").ok());
  EXPECT_FALSE(fileExistsAtPath(scratch / "missing"));

  // The rename over a directory fails after the temporary file was written.
  makeDirectory(scratch / "occupied");
  makeFile(scratch / "occupied/inside", "kept");
  EXPECT_FALSE(writeContentsToFileAtomically(scratch / "occupied", "x").ok());
  EXPECT_EQ(contentsOfFile(scratch / "occupied/inside").optional(), "kept");
  EXPECT_EQ(sortedContents(scratch.path()), std::vector<std::string>{"occupied"});

  makeDirectory(scratch / "readonly");
  makeFile(scratch / "readonly/file", "old");
  // When run as root, "readonly" remains root's, and otherwise it is the user's own with the write
  // bit gone; either way the child cannot create a temporary file in it.
  ASSERT_EQ(chmod((scratch / "readonly").c_str(), 0555), 0);
  std::string failure = runUnprivileged(scratch.path(), [&]() -> std::string {
    if (writeContentsToFileAtomically(scratch / "readonly/file", "new").ok())
      return "wrote into a directory it may not write";
    return "";
  });
  EXPECT_EQ(failure, "");
  EXPECT_EQ(contentsOfFile(scratch / "readonly/file").optional(), "old");
  // Neither a changed file nor a temporary one may remain in the directory.
  EXPECT_EQ(sortedContents(scratch / "readonly"), std::vector<std::string>{"file"});
}

// --- Failures say why, with the path ------------------------------------------

TEST(FileManagerStatus, EachFailureCarriesTheSystemsReasonAndThePath) {
  ScratchDirectory scratch;
  makeFile(scratch / "file");
  makeDirectory(scratch / "directory");
  ASSERT_EQ(mkfifo((scratch / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* what;
    // Kept as a function so that the operation runs inside the loop, under the trace that names
    // its case.
    std::function<Status()> run;
    int errorNumber;
    std::string path;
  };
  // Each case fixes both the error number and the path reported. The path is the one the caller
  // gave, also for the atomic writes, where a temporary name would mean nothing to the user.
  // Reading the FIFO must fail with EINVAL and not wait for a writer.
  const std::vector<Case> cases = {
      {"make an existing directory", [&] { return createDirectory(scratch / "directory"); }, EEXIST,
       scratch / "directory"},
      {"make a directory below a file", [&] { return createDirectory(scratch / "file/sub"); }, ENOTDIR,
       scratch / "file/sub"},
      {"list a missing directory", [&] { return contentsOfDirectory(scratch / "missing").status(); }, ENOENT,
       scratch / "missing"},
      {"list a file", [&] { return contentsOfDirectory(scratch / "file").status(); }, ENOTDIR, scratch / "file"},
      {"read a directory", [&] { return contentsOfFile(scratch / "directory").status(); }, EISDIR,
       scratch / "directory"},
      {"read a FIFO", [&] { return contentsOfFile(scratch / "fifo").status(); }, EINVAL, scratch / "fifo"},
      {"remove a missing path", [&] { return removeItem(scratch / "missing"); }, ENOENT, scratch / "missing"},
      {"write into a missing directory", [&] { return writeContentsToFile(scratch / "missing/x", "x"); }, ENOENT,
       scratch / "missing/x"},
      {"write atomically into a missing directory",
       [&] { return writeContentsToFileAtomically(scratch / "missing/x", "x"); }, ENOENT, scratch / "missing/x"},
      {"write atomically over a directory",
       [&] { return writeContentsToFileAtomically(scratch / "directory", "x"); }, EISDIR, scratch / "directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Status status = c.run();
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.errorNumber(), c.errorNumber) << std::strerror(status.errorNumber());
    EXPECT_EQ(status.path(), c.path);
    EXPECT_EQ(status.describe(), c.path + ": " + std::strerror(c.errorNumber));
  }
  // Nothing of a failed atomic write is left beside its target.
  EXPECT_EQ(sortedContents(scratch.path()), (std::vector<std::string>{"directory", "fifo", "file"}));
}

TEST(FileManagerStatus, RemovingTheRootOrADotPathIsRefusedWithAReason) {
  // These are the real root and the real working directory and its parent, so the refusal has to
  // come before anything is touched. The error number is 0 because no system call failed: the
  // reason is in the text alone.
  for (const char* path : {"/", ".", "..", "a/.", "a/..", ""}) {
    Status status = removeItem(path);
    EXPECT_FALSE(status.ok()) << path;
    EXPECT_EQ(status.errorNumber(), 0) << path;
    EXPECT_NE(status.describe().find("is not removed"), std::string::npos) << status.describe();
  }
}

TEST(FileManagerStatus, SuccessIsOkAndCarriesTheValue) {
  ScratchDirectory scratch;
  EXPECT_TRUE(createDirectory(scratch / "made", 0700).ok());
  // Only the owner's bits are compared, so that the umask the tests run under does not matter for
  // the rest.
  EXPECT_EQ(modeOf(scratch / "made") & 0700, 0700u);
  // The length is given because a string built from the bare literal would end at the NUL; all
  // three bytes must survive writing and reading.
  EXPECT_TRUE(writeContentsToFileAtomically(scratch / "made/file", std::string("a\0b", 3), 0640).ok());
  Result<std::string> read = contentsOfFile(scratch / "made/file");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, std::string("a\0b", 3));
  Result<std::vector<std::string>> names = contentsOfDirectory(scratch / "made");
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, std::vector<std::string>{"file"});
  EXPECT_EQ(Status::OK().describe(), "OK");
  EXPECT_TRUE(removeItem(scratch / "made").ok());
  EXPECT_FALSE(fileExistsAtPath(scratch / "made"));
}

TEST(FileManagerStatus, MakesADirectoryInsideAnOpenDirectory) {
  ScratchDirectory scratch;
  // An O_PATH descriptor cannot be read or listed, but it can serve as the starting point for
  // making a directory, so the function must not need more of it than that.
  const int fd = ::open(scratch.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(createDirectoryAt(fd, "inside", 0700).ok());
  EXPECT_TRUE(isDirectoryAtPath(scratch / "inside"));
  Status again = createDirectoryAt(fd, "inside", 0700);
  EXPECT_EQ(again.errorNumber(), EEXIST);
  // The status carries the name as it was passed, relative to the descriptor.
  EXPECT_EQ(again.path(), "inside");
  ::close(fd);
}

TEST(FileManagerStatus, AWriteTheUserMayNotMakeSaysPermissionDenied) {
  ScratchDirectory scratch;
  std::string failure = runUnprivileged(scratch.path(), [&]() -> std::string {
    // The child owns this directory, but 0555 denies writing to its owner as well.
    if (mkdir((scratch / "readonly").c_str(), 0555) != 0) return "mkdir readonly failed";
    Status written = writeContentsToFileAtomically(scratch / "readonly/settings", "x");
    if (written.errorNumber() != EACCES) return "atomic write: " + written.describe();
    Status made = createDirectory(scratch / "readonly/sub");
    if (made.errorNumber() != EACCES) return "mkdir: " + made.describe();
    // The slash binds tighter than the comparison, so the scratch path and the whole text after it
    // are joined first, then compared.
    if (made.describe() != scratch / "readonly/sub: Permission denied") return "described as " + made.describe();
    return "";
  });
  EXPECT_EQ(failure, "");
}

TEST(FileManagerStatus, OperationsThroughADescriptorSayWhyTheyFailed) {
  ScratchDirectory scratch;
  makeFile(scratch / "taken", "theirs");
  makeFile(scratch / "mine", "ours");
  const int fd = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);

  // A new file is never written over what is there.
  const Status written = writeNewFileAt(fd, "taken", "ours");
  EXPECT_EQ(written.errorNumber(), EEXIST);
  EXPECT_EQ(written.path(), "taken");
  EXPECT_EQ(contentsOfFile(scratch / "taken").optional(), "theirs");
  EXPECT_TRUE(writeNewFileAt(fd, "new", "x").ok());
  EXPECT_EQ(contentsOfFile(scratch / "new").optional(), "x");

  // A taken name is EEXIST, naming the name asked for; both stay as they were.
  for (bool isDirectory : {false, true}) {
    SCOPED_TRACE(isDirectory ? "directory" : "file");
    if (isDirectory) {
      makeDirectory(scratch / "folder");
      // Left empty on purpose of the check: a plain rename silently replaces an empty directory,
      // so only a rename that refuses to replace gives EEXIST here.
      makeDirectory(scratch / "other");
    }
    const std::string from = isDirectory ? "folder" : "mine";
    const std::string to = isDirectory ? "other" : "taken";
    const Status renamed = renameAtWithoutReplacing(fd, from, fd, to, isDirectory);
    EXPECT_EQ(renamed.errorNumber(), EEXIST);
    EXPECT_EQ(renamed.path(), to);
    EXPECT_TRUE(fileExistsAtPath(scratch / from));
  }
  EXPECT_EQ(contentsOfFile(scratch / "taken").optional(), "theirs");
  EXPECT_TRUE(renameAtWithoutReplacing(fd, "mine", fd, "free", false).ok());
  EXPECT_EQ(contentsOfFile(scratch / "free").optional(), "ours");
  const Status missing = renameAtWithoutReplacing(fd, "missing", fd, "elsewhere", false);
  EXPECT_EQ(missing.errorNumber(), ENOENT);
  ::close(fd);

  // -1 is never an open descriptor, so the write fails with EBADF. writeAll knows no path, so the
  // description is the system's reason alone, without a "path: " in front.
  const Status closed = writeAll(-1, "x");
  EXPECT_EQ(closed.errorNumber(), EBADF);
  EXPECT_EQ(closed.describe(), std::strerror(EBADF));
  EXPECT_TRUE(writeAll(-1, "").ok());  // nothing to write
}

TEST(StatusResult, AValueOrTheStatusThatSaysWhyThereIsNone) {
  const Result<std::string> value(std::string("contents"));
  EXPECT_TRUE(value.ok());
  EXPECT_EQ(*value, "contents");
  EXPECT_EQ(value.value_or("fallback"), "contents");
  EXPECT_TRUE(value.status().ok());

  // A failed Result is made from the Status that explains it. Here the status joins path and
  // reason, as in "/x: No such file or directory", while the one from Status::Error below has only
  // its text, error number 0 and an empty path.
  const Result<std::string> failure(Status::IOError("/x", ENOENT));
  EXPECT_FALSE(failure.ok());
  EXPECT_FALSE(failure);
  EXPECT_EQ(failure.value_or("fallback"), "fallback");
  EXPECT_EQ(failure.optional(), std::nullopt);
  EXPECT_EQ(failure.status().errorNumber(), ENOENT);
  EXPECT_EQ(failure.status().describe(), std::string("/x: ") + std::strerror(ENOENT));

  const Status error = Status::Error("what went wrong");
  EXPECT_FALSE(error.ok());
  EXPECT_EQ(error.errorNumber(), 0);
  EXPECT_EQ(error.path(), "");
  EXPECT_EQ(error.describe(), "what went wrong");
}

#ifndef NDEBUG
// A Result holds either a value or a failure, so an OK status without a value breaks its rule and
// must abort. The check is compiled only without NDEBUG, the macro that turns assert off.
// EXPECT_DEATH runs the block in a child process, so the abort does not end the test run.
TEST(StatusResultDeathTest, AResultMadeFromSuccessIsAMistakeOfTheCaller) {
  EXPECT_DEATH(
      {
        Result<int> nothing(Status::OK());
        (void)nothing;
      },
      "");
}
#endif

}  // namespace
}  // namespace unfurl
