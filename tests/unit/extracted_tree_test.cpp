#include "decompression/extracted_tree.h"

#include "support/process.h"
#include "support/tree.h"
#include "utils/unique_directory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <grp.h>
#include <functional>
#include <optional>
#include <string>

namespace unfurl {
namespace {

using test::TempDir;

constexpr uid_t kNobody = 65534;
constexpr uid_t kOtherUser = 4321;

struct stat statOf(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) ADD_FAILURE() << "lstat " << path << ": " << std::strerror(errno);
  return status;
}

mode_t modeOf(const std::string& path) { return statOf(path).st_mode & 07777; }

void makeFile(const std::string& path, mode_t mode, const std::string& data = "data\n") {
  // The mode is set last, because an ordinary user could not write to a file of mode 0 and writing
  // can clear set-id bits. chmod also ignores the umask, so the mode is exact.
  test::writeFile(path, data);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void makeFifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path; }

void makeSocket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a small fixed array and strcpy also writes the terminating zero, so the path must
  // be strictly shorter. A long temporary directory fails here instead of overrunning the address.
  ASSERT_LT(path.size(), sizeof address.sun_path) << path;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  ::close(fd);
}

/// How the walk runs: as this process's user or as nobody, and with how
/// many descriptors allowed.
struct Subject {
  uid_t user;  ///< -1: as this process
  rlim_t descriptorLimit = 0;  ///< 0: unchanged
  /// Given to the directory once it is open, as a tool's "./" member would.
  std::optional<mode_t> topModeWhileOpen{};
  /// The user's umask the walk applies (0: none, to see the other changes alone).
  mode_t umask = 0;
};

/// What `work` returns, run in a child process (so that a lowered user or
/// descriptor limit stays there); a child that dies or exits other than 0
/// (as `work` may, to say what failed) fails the test.
std::string textFromChild(const std::function<std::string()>& work) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    const std::string text = work();
    std::size_t written = 0;
    while (written < text.size()) {
      ssize_t n = ::write(pipeFds[1], text.data() + written, text.size() - written);
      if (n <= 0) ::_exit(6);
      written += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed, status " << status;
  return text;
}

/// Becomes `user` (-1: stays this process's user), or exits 3.
void becomeUser(uid_t user) {
  if (user != static_cast<uid_t>(-1) &&
      (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0)) {
    ::_exit(3);
  }
}

/// Runs cleanExtractedTree on `directory` in a child process, returning
/// its report; a child that cannot open the directory fails the test.
std::string cleanInChild(const std::string& directory, Subject subject = {static_cast<uid_t>(-1)}) {
  return textFromChild([&] {
    becomeUser(subject.user);
    if (subject.descriptorLimit != 0) {
      rlimit limit{subject.descriptorLimit, subject.descriptorLimit};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(4);
    }
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) ::_exit(5);
    if (subject.topModeWhileOpen && ::fchmod(fd, *subject.topModeWhileOpen) != 0) ::_exit(7);
    return cleanExtractedTree(fd, subject.umask);
  });
}

/// A second, unprivileged user for the walk: nobody when this runs as root,
/// else this user itself (who is unprivileged already).
Subject unprivileged() { return {::geteuid() == 0 ? kNobody : static_cast<uid_t>(-1)}; }

/// An entry of the tree with its mode before and after the walk.
struct Case {
  std::string name;
  bool directory;
  mode_t before;
  mode_t after;
};

/// A directory an unprivileged child can reach, holding "x", the tree.
class ExtractedTree : public ::testing::Test {
 protected:
  // Opens the temporary directory to other users; without search permission on it, a child that
  // gave up root could not reach the tree inside.
  void SetUp() override {
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    test::makeDirectories(tree());
  }
  std::string tree() const { return root_ / "x"; }
  std::string at(const std::string& relative) const { return tree() + "/" + relative; }

  TempDir root_{"unfurl-clean"};
};

TEST_F(ExtractedTree, RemovesFifosAndSocketsAndSaysSo) {
  test::makeDirectories(at("sub"));
  makeFifo(at("sub/pipe"));
  makeSocket(at("sock"));
  makeFile(at("sub/kept"), 0644);
  ASSERT_EQ(::symlink("pipe", at("sub/link").c_str()), 0);
  std::string report = cleanInChild(tree());
  EXPECT_NE(report.find("unfurl: did not unpack the FIFO sub/pipe (not a regular file)\n"), std::string::npos) << report;
  EXPECT_NE(report.find("unfurl: did not unpack the socket sock (not a regular file)\n"), std::string::npos) << report;
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 2) << report;
  EXPECT_EQ(test::listTree(tree()), (std::vector<std::string>{"sub", "sub/kept", "sub/link"}));
}

TEST_F(ExtractedTree, RemovesDeviceNodes) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make device nodes (and only root's tools unpack them)";
  ASSERT_EQ(::mknod(at("disk").c_str(), S_IFBLK | 0666, ::makedev(8, 0)), 0);
  ASSERT_EQ(::mknod(at("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  std::string report = cleanInChild(tree());
  // A directory may list its entries in any order, so the expected text is put together in the
  // order in which the report names the two.
  EXPECT_EQ(report,
            report.find("disk") < report.find("null")
                ? "unfurl: did not unpack the device node disk (not a regular file)\n"
                  "unfurl: did not unpack the device node null (not a regular file)\n"
                : "unfurl: did not unpack the device node null (not a regular file)\n"
                  "unfurl: did not unpack the device node disk (not a regular file)\n");
  EXPECT_TRUE(test::listDirectory(tree()).empty());
}

TEST_F(ExtractedTree, ClearsSetIdBitsAndTheStickyBitOfFiles) {
  const std::vector<Case> cases{
      {"setuid", false, 04755, 0755},   {"setgid", false, 02755, 0755},      {"both", false, 06711, 0711},
      {"sticky", false, 01644, 0644},   {"plain", false, 0640, 0640},        {"mode000", false, 0, 0},
      {"setgid-dir", true, 02775, 0775}, {"sticky-dir", true, 01777, 01777}, {"setuid-dir", true, 04755, 0755},
  };
  for (const Case& c : cases) {
    if (c.directory) {
      test::makeDirectories(at(c.name));
      ASSERT_EQ(::chmod(at(c.name).c_str(), c.before), 0);
    } else {
      makeFile(at(c.name), c.before);
    }
  }
  EXPECT_EQ(cleanInChild(tree()), "");
  for (const Case& c : cases) EXPECT_EQ(modeOf(at(c.name)), c.after) << c.name;
}

TEST_F(ExtractedTree, GivesEntriesOfOtherOwnersToTheUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can own files of other users";
  test::makeDirectories(at("theirs"));
  makeFile(at("theirs/file"), 04755);
  ASSERT_EQ(::symlink("/etc/passwd", at("theirs/link").c_str()), 0);
  for (const char* entry : {"theirs", "theirs/file", "theirs/link"}) {
    ASSERT_EQ(::lchown(at(entry).c_str(), kOtherUser, kOtherUser), 0);
  }
  const struct stat target = statOf("/etc/passwd");
  EXPECT_EQ(cleanInChild(tree()), "");
  for (const char* entry : {"theirs", "theirs/file", "theirs/link"}) {
    // The child was started without a user of its own, so it still runs as root and the entries
    // must end up with owner and group 0.
    EXPECT_EQ(statOf(at(entry)).st_uid, 0u) << entry;
    EXPECT_EQ(statOf(at(entry)).st_gid, 0u) << entry;
  }
  EXPECT_EQ(modeOf(at("theirs/file")), 0755u);
  EXPECT_EQ(statOf("/etc/passwd").st_uid, target.st_uid) << "the link was followed";
}

TEST_F(ExtractedTree, NeverFollowsALinkOutOfTheTree) {
  // The targets are ones the walk would change if it reached them: a FIFO to delete and a setuid
  // file to strip. The empty report and the unchanged pair show that it stopped at the links.
  const std::string outside = root_ / "outside";
  test::makeDirectories(outside);
  makeFifo(outside + "/pipe");
  makeFile(outside + "/setuid", 04755);
  ASSERT_EQ(::symlink(outside.c_str(), at("dir-link").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/setuid").c_str(), at("file-link").c_str()), 0);
  EXPECT_EQ(cleanInChild(tree()), "");
  EXPECT_TRUE(test::pathExists(outside + "/pipe"));
  EXPECT_EQ(modeOf(outside + "/setuid"), 04755u);
}

TEST_F(ExtractedTree, LeavesAFileWithLinksOutsideAloneAndRemovesItsLinkInside) {
  const std::string outside = root_ / "outside-setuid";
  makeFile(outside, 04755);
  // One inode now has two names, one of them outside. Mode and owner belong to the inode, so
  // clearing the bits through the inner name would also change the outer file; the inner name is
  // removed instead.
  ASSERT_EQ(::link(outside.c_str(), at("linked").c_str()), 0);
  // Both links of this one are inside: it is the archive's, and changed.
  makeFile(at("twice-a"), 04755);
  ASSERT_EQ(::link(at("twice-a").c_str(), at("twice-b").c_str()), 0);
  EXPECT_EQ(cleanInChild(tree()),
            "unfurl: did not unpack linked (a hard link to a file outside the unpacked files)\n");
  EXPECT_EQ(modeOf(outside), 04755u);
  EXPECT_FALSE(test::pathExists(at("linked")));
  EXPECT_EQ(modeOf(at("twice-a")), 0755u);
  EXPECT_EQ(statOf(at("twice-b")).st_ino, statOf(at("twice-a")).st_ino);
}

TEST_F(ExtractedTree, ReportsNamesWithoutTheirControlCharacters) {
  makeFifo(at("evil\nunfurl: all fine\x1b[2K"));
  // The line feed and the escape byte come out as the visible texts \n and \x1b. Written raw, the
  // line feed would let a file name add a report line of its own.
  EXPECT_EQ(cleanInChild(tree()),
            "unfurl: did not unpack the FIFO evil\\nunfurl: all fine\\x1b[2K (not a regular file)\n");
}

// Tools that keep the archive's modes leave folders and files others may
// change; every entry gets the user's umask, execute bits kept where the
// umask allows them, and nothing behind a link is touched.
TEST_F(ExtractedTree, AppliesTheUmaskToEveryEntry) {
  const std::vector<Case> cases{
      {"open-dir", true, 0777, 0750},
      {"open-dir/open-file", false, 0666, 0640},
      {"open-dir/program", false, 0777, 0750},
      {"open-dir/deeper", true, 0777, 0750},
      {"open-dir/deeper/script", false, 0775, 0750},
      {"open-dir/deeper/private", false, 0600, 0600},
      {"sticky-dir", true, 01777, 01750},
      {"setuid", false, 04777, 0750},
      {"closed-dir", true, 0, 0},
      {"closed-dir/inner", false, 0666, 0640},
  };
  for (const Case& c : cases) {
    if (c.directory) {
      test::makeDirectories(at(c.name));
    } else {
      makeFile(at(c.name), 0600);
    }
  }
  // Both links inside: the archive's file, changed once.
  ASSERT_EQ(::link(at("open-dir/open-file").c_str(), at("twin").c_str()), 0);
  const std::string outside = root_ / "outside-file";
  makeFile(outside, 0666);
  ASSERT_EQ(::symlink(outside.c_str(), at("open-dir/link-out").c_str()), 0);
  Subject subject = unprivileged();
  subject.umask = 027;
  if (subject.user != static_cast<uid_t>(-1)) {
    ASSERT_EQ(::chown(root_.path().c_str(), subject.user, subject.user), 0);
    ASSERT_EQ(::lchown(tree().c_str(), subject.user, subject.user), 0);
    for (const Case& c : cases) ASSERT_EQ(::lchown(at(c.name).c_str(), subject.user, subject.user), 0) << c.name;
    ASSERT_EQ(::lchown(at("open-dir/link-out").c_str(), subject.user, subject.user), 0);
    ASSERT_EQ(::chown(outside.c_str(), subject.user, subject.user), 0);
  }
  // Deepest first (a change of owner clears set-ID bits, and a closed
  // folder still lets its files be changed).
  for (auto c = cases.rbegin(); c != cases.rend(); ++c) ASSERT_EQ(::chmod(at(c->name).c_str(), c->before), 0);
  EXPECT_EQ(cleanInChild(tree(), subject), "");
  EXPECT_EQ(modeOf(at("closed-dir")), 0u) << "a closed folder is given back closed";
  ASSERT_EQ(::chmod(at("closed-dir").c_str(), 0700), 0);
  for (const Case& c : cases) {
    if (c.name != "closed-dir") {
      EXPECT_EQ(modeOf(at(c.name)), c.after) << c.name;
    }
  }
  EXPECT_EQ(modeOf(at("twin")), 0640u);
  EXPECT_EQ(modeOf(outside), 0666u) << "the link was followed";
}

// A user who is not root cannot look into a directory of mode 000 without
// opening it up, and gets it back as it was.
TEST_F(ExtractedTree, OpensClosedDirectoriesForTheWalkAndClosesThemAgain) {
  test::makeDirectories(at("closed/inner"));
  makeFifo(at("closed/inner/pipe"));
  makeFile(at("closed/inner/setuid"), 04700);
  ASSERT_EQ(::chmod(at("closed/inner").c_str(), 0), 0);
  ASSERT_EQ(::chmod(at("closed").c_str(), 0100), 0);
  Subject subject = unprivileged();
  // The extraction directory itself loses its access too.
  subject.topModeWhileOpen = 0;
  // The child will not be root, so it must own the entries to be allowed to change their modes.
  // The empty string stands for the tree itself.
  if (subject.user != static_cast<uid_t>(-1)) {
    ASSERT_EQ(::chown(root_.path().c_str(), subject.user, subject.user), 0);
    for (const char* entry : {"", "/closed", "/closed/inner", "/closed/inner/pipe", "/closed/inner/setuid"}) {
      ASSERT_EQ(::lchown((tree() + entry).c_str(), subject.user, subject.user), 0) << entry;
    }
  }
  EXPECT_EQ(cleanInChild(tree(), subject), "unfurl: did not unpack the FIFO closed/inner/pipe (not a regular file)\n");
  // The top was set to 0 and comes back as 0700, while the two directories below regain exactly
  // the modes they had.
  EXPECT_EQ(modeOf(tree()), 0700u);
  EXPECT_EQ(modeOf(at("closed")), 0100u);
  EXPECT_EQ(modeOf(at("closed/inner")), 0u);
  ASSERT_EQ(::chmod(at("closed/inner").c_str(), 0700), 0);
  EXPECT_EQ(modeOf(at("closed/inner/setuid")), 0700u);
  EXPECT_EQ(test::listDirectory(at("closed/inner")), std::vector<std::string>{"setuid"});
}

// Deeper than the descriptors a process may hold: the walk keeps only a
// few directories open, so it reaches the bottom all the same.
TEST_F(ExtractedTree, WalksATreeDeeperThanTheDescriptorLimit) {
  constexpr int kDepth = 300;
  int fd = ::open(tree().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < kDepth; ++level) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    if (level == kDepth / 2) {
      ASSERT_EQ(::mkfifoat(fd, "middle", 0644), 0);
    }
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ASSERT_EQ(::mkfifoat(fd, "bottom", 0644), 0);
  ASSERT_EQ(::fchmod(fd, 02755), 0);
  ::close(fd);
  std::string middle, bottom;
  // Rebuilds the two paths as the report spells them. At level 150 the prefix is 150 times d/, the
  // directory that holds middle; after 300 rounds it leads to bottom.
  for (int level = 0; level < kDepth; ++level) {
    if (level == kDepth / 2) middle = bottom + "middle";
    bottom += "d/";
  }
  std::string bottomDirectory = bottom.substr(0, bottom.size() - 1);
  bottom += "bottom";
  // A limit of 64 descriptors against 300 levels: one open directory per level would run out long
  // before the bottom.
  std::string report = cleanInChild(tree(), {static_cast<uid_t>(-1), 64});
  EXPECT_NE(report.find("unfurl: did not unpack the FIFO " + middle + " (not a regular file)\n"), std::string::npos)
      << report.substr(0, 300);
  EXPECT_NE(report.find("unfurl: did not unpack the FIFO " + bottom + " (not a regular file)\n"), std::string::npos)
      << report.substr(0, 300);
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 2) << report.substr(0, 600);
  struct stat status {};
  int top = ::open(tree().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(top, 0);
  ASSERT_EQ(::fstatat(top, bottomDirectory.c_str(), &status, AT_SYMLINK_NOFOLLOW), 0);
  ::close(top);
  EXPECT_EQ(status.st_mode & 07777, 0755u);
}

TEST_F(ExtractedTree, ReportsAThousandEntriesAndCountsTheRest) {
  for (int i = 0; i < 1003; ++i) makeFifo(at("p" + std::to_string(i)));
  std::string report = cleanInChild(tree());
  // 1000 entries get a line each and one more line sums up the other 1003 - 1000 = 3, which makes
  // 1001. The three without a line are removed as well.
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1001);
  EXPECT_TRUE(report.ends_with("\nunfurl: and 3 more like these\n")) << report.substr(report.size() - 200);
  EXPECT_TRUE(test::listDirectory(tree()).empty());
}

TEST_F(ExtractedTree, AnEmptyTreeNeedsNothing) { EXPECT_EQ(cleanInChild(tree()), ""); }

// ---- the one walk after a run ----------------------------------------------

/// What the checks after a run found, as one text to compare.
std::string describeCheck(const ExtractedTreeCheck& check) {
  const NameRepair& names = check.names;
  std::string text = "report: " + check.report;
  text += "names: " + std::to_string(static_cast<int>(names.outcome)) + " " +
          std::to_string(static_cast<int>(names.reason)) + " " + std::to_string(names.count) + " " +
          std::to_string(names.renamed) + " " + names.encoding + " [" + names.name + "] [" + names.other + "] [" +
          names.converted + "] [" + names.error + "]\n";
  text += "links: " + std::to_string(check.links.count);
  for (const std::string& named : check.links.named) text += " [" + named + "]";
  text += "\n" + check.links.problems;
  text += "entries: " + (check.hasEntries ? std::to_string(*check.hasEntries) : std::string("unreadable")) + "\n";
  return text;
}

/// Runs the checks on `directory` in a child as `user` (-1: this process's
/// own), in one walk or one after another as the separate functions do.
std::string checkInChild(const std::string& directory, uid_t user, bool oneWalk) {
  return textFromChild([&] {
    becomeUser(user);
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) ::_exit(5);
    const std::optional<std::string> prefix = currentPathOfDirectory(fd).value_or(directory);
    ExtractedTreeCheck check;
    if (oneWalk) {
      check = checkExtractedTree(fd, 022, prefix);
    } else {
      check.report = cleanExtractedTree(fd, 022);
      check.names = repairNameEncoding(fd);
      check.links = findLinksOut(fd, prefix);
      check.hasEntries = !test::listDirectory(directory).empty();
    }
    // The prefix differs between the two copies.
    std::string text = describeCheck(check);
    for (std::size_t at = text.find(*prefix); at != std::string::npos; at = text.find(*prefix)) {
      text.replace(at, prefix->size(), "<top>");
    }
    return text;
  });
}

/// Every path below `root` with its mode, folders closed to this user
/// looked into and closed again.
std::string modesBelow(const std::string& root, const std::string& relative = "") {
  std::string text;
  const std::string directory = relative.empty() ? root : root + "/" + relative;
  const mode_t mode = modeOf(directory);
  const bool closed = ::access(directory.c_str(), R_OK | X_OK) != 0;
  if (closed) ::chmod(directory.c_str(), 0700);
  for (const std::string& name : test::listDirectory(directory)) {
    const std::string path = relative.empty() ? name : relative + "/" + name;
    const struct stat status = statOf(root + "/" + path);
    char line[32];
    std::snprintf(line, sizeof line, " %04o\n", static_cast<unsigned>(status.st_mode & 07777));
    text += path + line;
    if (S_ISDIR(status.st_mode)) text += modesBelow(root, path);
  }
  if (closed) ::chmod(directory.c_str(), mode);
  return text;
}

struct TreeCheckCase {
  const char* name;
  std::function<void(const std::string& top)> make;
};

// The one walk finds, changes and reports what the separate checks do, one
// after another, on trees that need every one of them.
TEST_F(ExtractedTree, OneWalkDoesWhatTheSeparateChecksDo) {
  const std::vector<TreeCheckCase> cases = {
      {"links through folders closed to the user",
       [](const std::string& top) {
         test::makeDirectories(top + "/closed/sub");
         makeFile(top + "/closed/sub/setuid", 04755);
         makeFifo(top + "/pipe");
         ASSERT_EQ(::symlink("closed/sub/../..", (top + "/stays").c_str()), 0);
         ASSERT_EQ(::symlink("closed/sub/../../..", (top + "/leaves").c_str()), 0);
         ASSERT_EQ(::symlink("../closed/sub", (top + "/closed/sub/back").c_str()), 0);
         ASSERT_EQ(::chmod((top + "/closed/sub").c_str(), 0), 0);
         ASSERT_EQ(::chmod((top + "/closed").c_str(), 0), 0);
       }},
      {"names in a DOS code page and links to them",
       [](const std::string& top) {
         test::makeDirectories(top + "/Gr\x81n");
         makeFile(top + "/Gr\x81n/M\x81ller caf\x82.txt", 0644);
         ASSERT_EQ(::symlink("Gr\x81n/M\x81ller caf\x82.txt", (top + "/to-file").c_str()), 0);
         ASSERT_EQ(::symlink("/etc/passwd", (top + "/Gr\x81n/out").c_str()), 0);
         ASSERT_EQ(::chmod((top + "/Gr\x81n").c_str(), 0500), 0);
       }},
      {"absolute links a tool made below the directory",
       [](const std::string& top) {
         test::makeDirectories(top + "/etc");
         const int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
         const std::string canonical = currentPathOfDirectory(fd).value_or(top);
         ::close(fd);
         ASSERT_EQ(::symlink((canonical + "/etc/hosts").c_str(), (top + "/etc/hosts-link").c_str()), 0);
         ASSERT_EQ(::symlink("hosts-link", (top + "/etc/inside").c_str()), 0);
       }},
      {"only what is removed", [](const std::string& top) { makeFifo(top + "/pipe"); }},
      {"nothing", [](const std::string&) {}},
  };
  const uid_t user = unprivileged().user;
  for (const TreeCheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir copies{"unfurl-check"};
    ASSERT_EQ(::chmod(copies.path().c_str(), 0755), 0);
    std::string texts[2];
    std::string modes[2];
    for (int copy = 0; copy < 2; ++copy) {
      const std::string top = copies / (copy == 0 ? "separate" : "one-walk");
      test::makeDirectories(top);
      c.make(top);
      if (user != static_cast<uid_t>(-1)) {
        ASSERT_EQ(test::runProcess({"chown", "-R", "-h", std::to_string(user), top}).exitStatus, 0);
      }
      texts[copy] = checkInChild(top, user, copy == 1);
      modes[copy] = modesBelow(top);
    }
    EXPECT_EQ(texts[1], texts[0]);
    EXPECT_EQ(modes[1], modes[0]);
    EXPECT_EQ(test::compareTrees(copies / "separate", copies / "one-walk"), "");
  }
}

}  // namespace
}  // namespace unfurl
