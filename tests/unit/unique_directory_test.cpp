/*
 * Exercises, on a real temporary tree, how numbered working directories are made and which parent
 * directories are accepted for them. The main fixture supplies an empty parent; a test takes up
 * some names, calls a creating function and compares the returned path or error with what is on
 * disk. The earlier tests pass the parent as a string. The later ones open it with
 * openTrustedDirectory and hand its descriptor and path on, so results can be compared by inode as
 * well as by name. Checks that depend on missing permission run in a forked child, which reports
 * through its exit status because gtest failures recorded there would not reach this process.
 */
#include "utils/unique_directory.h"

#include "support/test_bundle.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace unfurl {
namespace {

namespace fs = std::filesystem;

// id_t can hold a user id or a group id, so one constant serves the setresuid and setresgid calls
// as well as chown.
constexpr id_t kNobody = 65534;

// Gives a test its own directory in parent_ and helpers that take names relative to it. gtest
// builds a new fixture object per test, so numbers used up in one test do not shift the numbers
// expected in another.
class CreateUniqueDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    parent_ = test::makeTempDirectory();
    // Open to everyone, so that an unprivileged child can reach what is inside.
    ::chmod(parent_.c_str(), 0755);
  }
  void TearDown() override {
    // Tests leave directories with modes such as 0555, from which an unprivileged user could not
    // delete entries. The iterator descends into a directory on the increment after the loop body,
    // so the chmod is already in force when the contents are read.
    for (const auto& entry : fs::recursive_directory_iterator(parent_))
      if (entry.is_directory()) ::chmod(entry.path().c_str(), 0755);
    fs::remove_all(parent_);
  }

  // A plain join that resolves nothing. If the temporary directory is reached through a link, this
  // differs from the path an opened handle reports, which is why later tests compare with
  // resolved(parent_).
  std::string path(const std::string& name) const { return parent_ + "/" + name; }
  // create_directory returns false for a directory that exists, so this also asserts that the name
  // was free. The ASSERT leaves this helper but not the calling test, which goes on with a failure
  // recorded. Missing levels are not created: "x" has to be made before "x/d".
  void makeDirectory(const std::string& name) const { ASSERT_TRUE(fs::create_directory(path(name))); }
  void makeFile(const std::string& name) const { std::ofstream(path(name)) << "x"; }
  // Counts direct children, not what lies deeper, so a stray directory beside the expected one
  // shows up here.
  std::size_t entryCount() const { return std::distance(fs::directory_iterator(parent_), fs::directory_iterator()); }

  std::string parent_;
};

TEST_F(CreateUniqueDirectory, MakesTheFirstNumberInAnEmptyParent) {
  const auto made = createUniqueDirectoryAtPath(parent_, "X_%@", {});
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(*made, parent_ + "/X_0");
  EXPECT_TRUE(fs::is_directory(*made));
  EXPECT_TRUE(fs::is_empty(*made));
  EXPECT_EQ(entryCount(), 1u);
}

// mkdir answers EEXIST for a file just as for a directory, so both use up their number and the
// search moves on from 0 and 1 to 2.
TEST_F(CreateUniqueDirectory, SkipsNamesTakenByDirectoriesOrFiles) {
  makeDirectory("X_0");
  makeFile("X_1");
  EXPECT_EQ(createUniqueDirectoryAtPath(parent_, "X_%@", {}).optional(), parent_ + "/X_2");
  EXPECT_TRUE(fs::is_empty(path("X_2")));
}

TEST_F(CreateUniqueDirectory, GivesUpAfterFiveHundredNumbers) {
  // Numbers 0 to 499 use up the default maximum of 500. X_500 stays free, so its absence
  // afterwards shows that the limit ended the search, not a lack of names.
  for (int i = 0; i < 500; ++i) makeDirectory("X_" + std::to_string(i));
  const Result<std::string> made = createUniqueDirectoryAtPath(parent_, "X_%@", {});
  EXPECT_FALSE(made.ok());
  EXPECT_EQ(made.status().errorNumber(), EEXIST);  // the last attempt's reason
  // The path-based function names the last candidate it tried. The descriptor-based one names the
  // parent when its numbers run out, so callers cannot treat the two error paths alike.
  EXPECT_EQ(made.status().path(), path("X_499"));
  EXPECT_FALSE(fs::exists(path("X_500")));
  EXPECT_EQ(entryCount(), 500u);
}

TEST_F(CreateUniqueDirectory, MakesOneAttemptWhateverTheMaximum) {
  // With X_0 taken, one attempt fails, while a second would leave X_1 behind. Zero and negative
  // maximums therefore have to give the same result as 1.
  makeDirectory("X_0");
  for (const int maximum : {1, 0, -5}) {
    SCOPED_TRACE("maximum " + std::to_string(maximum));
    EXPECT_EQ(createUniqueDirectoryAtPath(parent_, "X_%@", {}, maximum).optional(), std::nullopt);
    EXPECT_FALSE(fs::exists(path("X_1")));
  }
}

TEST_F(CreateUniqueDirectory, TriesUpToTheMaximum) {
  makeDirectory("X_0");
  // The maximum counts candidates from 0, not directories made: 3 covers X_0, X_1 and X_2. X_0 is
  // taken, so X_1 is made; once X_2 is taken as well, the next call fails although X_3 is free.
  EXPECT_EQ(createUniqueDirectoryAtPath(parent_, "X_%@", {}, 3).optional(), parent_ + "/X_1");
  makeDirectory("X_2");
  EXPECT_EQ(createUniqueDirectoryAtPath(parent_, "X_%@", {}, 3).optional(), std::nullopt);
  EXPECT_FALSE(fs::exists(path("X_3")));
}

TEST_F(CreateUniqueDirectory, UsesAPatternWithoutNumberOnce) {
  // Without a placeholder the number has nowhere to go, so further attempts would repeat the same
  // name. The second call fails instead of appending a number.
  EXPECT_EQ(createUniqueDirectoryAtPath(parent_, "fixed", {}).optional(), parent_ + "/fixed");
  EXPECT_EQ(createUniqueDirectoryAtPath(parent_, "fixed", {}).optional(), std::nullopt);
  EXPECT_EQ(entryCount(), 1u);
}

TEST_F(CreateUniqueDirectory, ReadsThePatternLeftToRight) {
  struct Case {
    std::string pattern, expected;
  };
  // A double percent sign is consumed as a pair and gives one literal sign before the next
  // character is looked at. So "%%@%@" reads as "%%", a plain "@" and "%@", giving "%@0", and
  // "%%%@" gives "%0". A percent sign followed by something else, or by nothing, stays as it is,
  // and a repeated placeholder gets the same number in both places.
  const Case cases[] = {
      {"X_50%%_%@", "X_50%_0"},
      {"%%@%@", "%@0"},
      {"%%%@", "%0"},
      {"%@%@", "00"},
      {"X%d_%@", "X%d_0"},
      {"X_%@%", "X_0%"},
      {"U_my_data_%@", "U_my_data_0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    // The expected names all differ, so number 0 is free for each pattern although the cases share
    // one parent.
    EXPECT_EQ(createUniqueDirectoryAtPath(parent_, c.pattern, {}).optional(), parent_ + "/" + c.expected);
    EXPECT_TRUE(fs::is_directory(path(c.expected)));
  }
}

TEST_F(CreateUniqueDirectory, MakesTheDirectoryWithTheGivenMode) {
  // The mask is fixed so that the result does not depend on the environment: under 022, 0777
  // becomes 0755 and 0700 stays 0700. It belongs to the whole process, so it is put back before an
  // ASSERT can leave the test.
  const mode_t oldMask = ::umask(022);
  const auto restricted = createUniqueDirectoryAtPath(parent_, "private_%@", {0700});
  const auto standard = createUniqueDirectoryAtPath(parent_, "standard_%@", {});
  ::umask(oldMask);
  ASSERT_TRUE(restricted && standard);
  struct stat status {};
  ASSERT_EQ(::stat(restricted->c_str(), &status), 0);
  // 07777 keeps the permission bits together with setuid, setgid and sticky, and drops the file
  // type that st_mode also holds.
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(standard->c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755u);
}

TEST_F(CreateUniqueDirectory, JoinsTheParentAsGiven) {
  // A trailing slash is not doubled, but "/." is kept in the returned path: the parent is joined,
  // not normalized. Both spellings mean the same directory, so the second call finds X_0 taken and
  // makes X_1.
  EXPECT_EQ(createUniqueDirectoryAtPath(parent_ + "/", "X_%@", {}).optional(), parent_ + "/X_0");
  EXPECT_EQ(createUniqueDirectoryAtPath(parent_ + "/.", "X_%@", {}).optional(), parent_ + "/./X_1");
}

TEST_F(CreateUniqueDirectory, RefusesAMissingParent) {
  const Result<std::string> inMissing = createUniqueDirectoryAtPath(path("missing"), "X_%@", {});
  EXPECT_FALSE(inMissing.ok());
  EXPECT_EQ(inMissing.status().errorNumber(), ENOENT);
  // The error names the parent rather than a candidate inside it, and the missing parent is not
  // created on the way.
  EXPECT_EQ(inMissing.status().path(), path("missing"));
  EXPECT_FALSE(fs::exists(path("missing")));
}

TEST_F(CreateUniqueDirectory, RefusesAParentThatIsNotWritableWithoutTrying) {
  makeDirectory("read-only");
  ::chmod(path("read-only").c_str(), 0555);
  // The superuser may write anywhere. The check runs in a child whose real
  // ids (which access(2) judges by) are unprivileged while its effective ids
  // (which mkdir uses) stay the superuser's: any attempt would succeed. The
  // exit status says what the call returned.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit so that it neither runs TearDown, which would delete the tree
  // this process still needs, nor flushes inherited output buffers a second time. Without root it
  // keeps its own ids, and the mode 0555 alone does the refusing.
  if (pid == 0) {
    if (::geteuid() == 0 && (::setresgid(kNobody, 0, 0) != 0 || ::setresuid(kNobody, 0, 0) != 0)) ::_exit(2);
    ::_exit(createUniqueDirectoryAtPath(path("read-only"), "X_%@", {}).ok() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // WEXITSTATUS has a meaning only after a normal exit, so a child killed by a signal has to be
  // ruled out first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a directory was made; 2: could not change the real ids";
  EXPECT_TRUE(fs::is_empty(path("read-only")));
}

// --- making directories through a descriptor, and trusting the parent ---

std::string resolved(const std::string& path) {
  // realpath needs a buffer of PATH_MAX bytes. On failure the text returned cannot equal an
  // absolute path, so a comparison fails with a readable message instead of working on an unset
  // buffer.
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : "<unresolvable " + path + ">";
}

// Device and inode together identify a file whatever it is called. lstat is used for the name, so
// a symbolic link there does not count as the file it points to. A failure of either call gives
// false.
bool sameFile(int descriptor, const std::string& path) {
  struct stat open {}, named {};
  return ::fstat(descriptor, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

TEST_F(CreateUniqueDirectory, AParentHeldOpenCannotBeRedirectedByASwap) {
  makeDirectory("work");
  makeDirectory("elsewhere");
  // From here on the handle refers to the directory itself, so renaming it does not change what
  // the descriptor leads to.
  Result<DirectoryHandle> parent = openTrustedDirectory(path("work"));
  ASSERT_TRUE(parent.ok());
  // Someone renames the parent away and puts a link to their own directory
  // in its place.
  ASSERT_EQ(::rename(path("work").c_str(), path("work.moved").c_str()), 0);
  ASSERT_EQ(::symlink(path("elsewhere").c_str(), path("work").c_str()), 0);

  Result<DirectoryHandle> made = createUniqueDirectoryAt(parent->descriptor(), parent->path(), "unfurl_%@", {0700});
  ASSERT_TRUE(made.ok());
  // The returned path is built from the parent path passed in, so it still says "work" although
  // the new directory lies in work.moved. After such a swap the descriptor is right and the path
  // is not, which is why the next checks go by inode.
  EXPECT_EQ(made->path(), resolved(parent_) + "/work/unfurl_0");
  EXPECT_TRUE(fs::is_directory(path("work.moved/unfurl_0")));
  EXPECT_TRUE(sameFile(made->descriptor(), path("work.moved/unfurl_0")));
  EXPECT_TRUE(fs::is_empty(path("elsewhere")));

  // The random names go through the descriptor just the same.
  Result<DirectoryHandle> random =
      createUniqueOrRandomDirectoryAt(parent->descriptor(), parent->path(), "unfurl_%@", {0700}, 1);
  ASSERT_TRUE(random.ok());
  // Only the last component of the path is used, because the part before it still names "work",
  // which now leads elsewhere. The maximum of 1 is used up by unfurl_0, which forces the random
  // name.
  EXPECT_TRUE(sameFile(random->descriptor(), path("work.moved/" + fs::path(random->path()).filename().string())));
  EXPECT_TRUE(fs::is_empty(path("elsewhere")));
}

TEST_F(CreateUniqueDirectory, ThroughADescriptorMakesAPrivateDirectoryOpenForReading) {
  makeDirectory("X_0");
  Result<DirectoryHandle> parent = openTrustedDirectory(parent_);
  ASSERT_TRUE(parent.ok());
  Result<DirectoryHandle> made = createUniqueDirectoryAt(parent->descriptor(), parent->path(), "X_%@", {0700});
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made->path(), resolved(parent_) + "/X_1");
  struct stat status {};
  // Mode and owner are read through the returned descriptor, so they describe the directory that
  // was opened, not whatever its name may lead to.
  ASSERT_EQ(::fstat(made->descriptor(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  EXPECT_EQ(status.st_uid, ::geteuid());
  EXPECT_TRUE(sameFile(made->descriptor(), path("X_1")));
  // Readable: its entries can be listed through it.
  EXPECT_EQ(::faccessat(made->descriptor(), ".", R_OK, 0), 0);
}

TEST_F(CreateUniqueDirectory, WhenEveryNumberIsTakenARandomNameIsMade) {
  std::string outside = path("outside");
  makeDirectory("outside");
  makeFile("X_0");
  // mkdirat reports EEXIST for a name held by a link, wherever the link points, so X_1 counts as
  // taken and nothing appears in "outside".
  ASSERT_EQ(::symlink(outside.c_str(), path("X_1").c_str()), 0);  // a link is never followed
  makeDirectory("X_2");
  ::chmod(path("X_2").c_str(), 0777);  // anyone's to use, but not new
  Result<DirectoryHandle> parent = openTrustedDirectory(parent_);
  ASSERT_TRUE(parent.ok());

  const Result<DirectoryHandle> allTaken =
      createUniqueDirectoryAt(parent->descriptor(), parent->path(), "X_%@", {0700}, 3);
  EXPECT_FALSE(allTaken.ok());
  EXPECT_EQ(allTaken.status().errorNumber(), EEXIST);  // every name taken
  EXPECT_EQ(allTaken.status().path(), parent->path());
  Result<DirectoryHandle> made =
      createUniqueOrRandomDirectoryAt(parent->descriptor(), parent->path(), "X_%@", {0700}, 3);
  ASSERT_TRUE(made.ok());
  const std::string name = fs::path(made->path()).filename().string();
  // The random name keeps the pattern and puts six letters or digits where the number would go.
  EXPECT_TRUE(std::regex_match(name, std::regex("X_[A-Za-z0-9]{6}"))) << name;
  EXPECT_EQ(made->path(), resolved(parent_) + "/" + name);
  EXPECT_TRUE(sameFile(made->descriptor(), path(name)));
  EXPECT_TRUE(fs::is_empty(path(name)));
  struct stat status {};
  ASSERT_EQ(::lstat(path(name).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(fs::is_empty(path("X_2")));
  // X_3 would be the next number, but the maximum of 3 ends at X_2; the fallback goes to a random
  // name rather than further up.
  EXPECT_FALSE(fs::exists(path("X_3")));
  // A free number is still preferred.
  ASSERT_TRUE(fs::remove(path("X_0")));
  Result<DirectoryHandle> numbered =
      createUniqueOrRandomDirectoryAt(parent->descriptor(), parent->path(), "X_%@", {0700}, 3);
  ASSERT_TRUE(numbered.ok());
  EXPECT_EQ(numbered->path(), resolved(parent_) + "/X_0");
}

// Runs `body` in a child as nobody (real and effective ids), or as this
// unprivileged user itself; its exit status is returned.
template <typename Body>
int runUnprivileged(Body body) {
  // The result is -1 if the fork or the wait fails or a signal ends the child, and 100 if the ids
  // cannot be changed. A body should therefore return small values other than 100 to stay
  // distinguishable.
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Groups go first: once the user id is given up, the process may no longer change them. A
    // supplementary group left over from root could otherwise still grant access that nobody
    // should lack.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                             ::setresuid(kNobody, kNobody, kNobody) != 0)) {
      ::_exit(100);
    }
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A parent full of earlier working directories: the first free number is
// still the one made, whether the names around it are directories, files
// or links, and whether the parent can be listed or not.
TEST_F(CreateUniqueDirectory, AmongHundredsOfTakenNamesTheFirstFreeNumberIsMade) {
  for (int number = 0; number < 300; ++number) {
    // Two gaps are left. The link made below fills 40, so the first free number is 41; after that
    // has been made, the next is 300.
    if (number == 40 || number == 41) continue;
    if (number % 3 == 0) {
      makeFile("X_" + std::to_string(number));
    } else {
      makeDirectory("X_" + std::to_string(number));
    }
  }
  ASSERT_EQ(::symlink(path("X_1").c_str(), path("X_40").c_str()), 0);
  makeDirectory("unlistable");
  for (int number = 0; number < 20; ++number) makeDirectory("unlistable/X_" + std::to_string(number));
  // When the suite runs as root, the child is nobody and falls under the last digit, 3. Names 0 to
  // 19 are taken, so it has to arrive at X_20 without being able to read the directory.
  ASSERT_EQ(::chmod(path("unlistable").c_str(), 0733), 0);  // others may enter and write, not list

  Result<DirectoryHandle> parent = openTrustedDirectory(parent_);
  ASSERT_TRUE(parent.ok());
  Result<DirectoryHandle> made = createUniqueDirectoryAt(parent->descriptor(), parent->path(), "X_%@", {0700});
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made->path(), resolved(parent_) + "/X_41");
  made = createUniqueDirectoryAt(parent->descriptor(), parent->path(), "X_%@", {0700});
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made->path(), resolved(parent_) + "/X_300");
  // A maximum of 300 covers 0 to 299, which are all taken by now, X_41 included.
  const Result<DirectoryHandle> tooFew = createUniqueDirectoryAt(parent->descriptor(), parent->path(), "X_%@", {0700}, 300);
  EXPECT_EQ(tooFew.status().errorNumber(), EEXIST);

  const std::string unlistable = path("unlistable");
  const int status = runUnprivileged([&unlistable] {
    // O_PATH needs no read permission on the directory itself, whereas an ordinary O_RDONLY open
    // would be refused under mode 0733.
    const int descriptor = ::open(unlistable.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return 3;
    const Result<DirectoryHandle> inside = createUniqueDirectoryAt(descriptor, unlistable, "X_%@", {0700});
    if (!inside) return 1;
    return inside->path() == unlistable + "/X_20" ? 0 : 2;
  });
  EXPECT_EQ(status, 0) << "1: nothing was made; 2: another name was made; 3: the parent could not be opened; "
                          "100: could not become nobody";
}

TEST_F(CreateUniqueDirectory, AParentTheUserMayNotWriteToEndsTheAttemptsWithNothingMade) {
  makeDirectory("shut");
  ASSERT_EQ(::chmod(path("shut").c_str(), 0555), 0);
  const std::string shut = path("shut");
  const int status = runUnprivileged([&shut] {
    // Opening has to succeed, since the directory belongs to this user or to root and nobody else
    // may write to it. Whether the caller can write there comes out later, when mkdirat is tried.
    Result<DirectoryHandle> parent = openTrustedDirectory(shut);
    if (!parent) return 3;
    const Result<DirectoryHandle> made =
        createUniqueOrRandomDirectoryAt(parent->descriptor(), parent->path(), "X_%@", {0700}, 2);
    // The maximum of 2 would allow X_1 and then a random name, yet the status must speak of X_0: a
    // refusal other than a taken name ends the search at once. The path is the bare name because
    // mkdirat was given it relative to the descriptor.
    if (made) return 1;
    // The failure is mkdirat's refusal, not "every name was taken".
    if (made.status().errorNumber() != EACCES || made.status().path() != "X_0") return 2;
    return 0;
  });
  EXPECT_EQ(status, 0) << "1: a directory was made; 2: the failure does not say permission denied for X_0; "
                          "3: the parent was refused; 100: could not become nobody";
  EXPECT_TRUE(fs::is_empty(shut));
}

// What openTrustedDirectory makes of a directory: each case builds a small
// tree under the test's directory and asks about one path in it.
struct TrustCase {
  const char* name;
  struct Directory {
    const char* path;
    mode_t mode;
    uid_t owner = static_cast<uid_t>(-1);  ///< -1: this user
    gid_t group = static_cast<gid_t>(-1);  ///< -1: as made; or kOtherGroup
  };
  // Listed from the outside in, because the test creates them in this order and makes one level at
  // a time.
  std::vector<Directory> tree;
  const char* asked;
  /// Empty when the directory is to be accepted; "@" stands for the test's
  /// directory, "#" for the other group.
  const char* reason;
};

constexpr uid_t kOtherUser = kNobody;
/// Stands for a group that is not this process's effective group.
constexpr gid_t kOtherGroup = static_cast<gid_t>(-2);

// Chosen at run time, since the process may itself have 65534 as its effective group; 4321 is used
// then. The table holds kOtherGroup in its place, and the test swaps in this value both for chown
// and for the expected text.
gid_t otherGroup() { return ::getegid() != 65534 ? 65534 : 4321; }

// Combines the fixture's temporary tree and helpers with GetParam, which supplies the case.
class TrustedDirectory : public CreateUniqueDirectory, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(TrustedDirectory, IsJudgedByEveryDirectoryOnTheWay) {
  const TrustCase& c = GetParam();
  bool needsAnotherId = false;
  for (const TrustCase::Directory& d : c.tree) {
    needsAnotherId = needsAnotherId || d.owner != static_cast<uid_t>(-1) || d.group == kOtherGroup;
  }
  // The group case with getegid() needs no privilege and is not counted here, so it also runs for
  // an ordinary user.
  if (needsAnotherId && ::geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
  // The whole tree is made before modes and owners change, so that a restrictive parent cannot get
  // in the way of its children. An explicit chmod also sets bits that the umask would have removed
  // at creation.
  for (const TrustCase::Directory& d : c.tree) makeDirectory(d.path);
  for (const TrustCase::Directory& d : c.tree) {
    ASSERT_EQ(::chmod(path(d.path).c_str(), d.mode), 0) << d.path;
    const gid_t group = d.group == kOtherGroup ? otherGroup() : d.group;
    if (d.owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) {
      // chown leaves an id alone when it is given as -1, so a case may change the owner, the group
      // or both.
      ASSERT_EQ(::chown(path(d.path).c_str(), d.owner, group), 0) << d.path << ": " << std::strerror(errno);
    }
  }

  Result<DirectoryHandle> opened = openTrustedDirectory(path(c.asked));
  // Refusals name directories by their resolved path, so "@/x" has to be filled in with the
  // resolved parent, not with parent_ as it stands.
  const std::string expected = std::regex_replace(
      std::regex_replace(c.reason, std::regex("@"), resolved(parent_)), std::regex("#"), std::to_string(otherGroup()));
  if (expected.empty()) {
    ASSERT_TRUE(opened.ok()) << opened.status().describe();
    EXPECT_EQ(opened->path(), resolved(path(c.asked)));
    EXPECT_TRUE(sameFile(opened->descriptor(), path(c.asked)));
  } else {
    EXPECT_FALSE(opened.ok());
    EXPECT_TRUE(refusedAsUnsafe(opened.status()));
    EXPECT_EQ(opened.status().describe(), expected);
  }
}

// The sticky bit makes up for write permission, as 01777 against 0777 shows, but not for a foreign
// owner of the directory asked about. Writing by the user's own group is accepted, by another
// group not. A flaw further up counts as well and is reported with the directory concerned. In
// ThroughDotDot the writable "x" drops out when "x/../d" is resolved, so it is not judged.
INSTANTIATE_TEST_SUITE_P(
    Trees, TrustedDirectory,
    ::testing::Values(
        TrustCase{"OwnPrivate", {{"d", 0700}}, "d", ""},
        TrustCase{"OwnShared", {{"d", 0755}}, "d", ""},
        TrustCase{"OwnWithStickyBit", {{"d", 01777}}, "d", ""},
        TrustCase{"GroupWritableByTheOwnGroup", {{"d", 0770, static_cast<uid_t>(-1), ::getegid()}}, "d", ""},
        TrustCase{"WritableByOthers", {{"d", 0777}}, "d", "others may write to it and it has no sticky bit"},
        TrustCase{"WritableByOthersOnly", {{"d", 0703}}, "d", "others may write to it and it has no sticky bit"},
        TrustCase{"GroupWritableByAnotherGroup",
                  {{"d", 0770, static_cast<uid_t>(-1), kOtherGroup}},
                  "d",
                  "members of group # may write to it and it has no sticky bit"},
        TrustCase{"OwnedByAnotherUser", {{"d", 0755, kOtherUser}}, "d", "it belongs to another user (uid 65534)"},
        TrustCase{"OwnedByAnotherUserWithStickyBit",
                  {{"d", 01777, kOtherUser}},
                  "d",
                  "it belongs to another user (uid 65534)"},
        TrustCase{"InsideADirectoryOfAnotherUser",
                  {{"x", 0755, kOtherUser}, {"x/d", 0700}},
                  "x/d",
                  "the directory @/x above it belongs to another user (uid 65534)"},
        TrustCase{"DeepInsideAWritableDirectory",
                  {{"x", 0777}, {"x/y", 0755}, {"x/y/d", 0700}},
                  "x/y/d",
                  "others may write to the directory @/x above it, which has no sticky bit"},
        TrustCase{"InsideADirectoryWritableByAnotherGroup",
                  {{"x", 0775, static_cast<uid_t>(-1), kOtherGroup}, {"x/d", 0700}},
                  "x/d",
                  "members of group # may write to the directory @/x above it, which has no sticky bit"},
        TrustCase{"InsideASharedDirectoryWithStickyBit", {{"x", 01777, 0}, {"x/d", 0700}}, "x/d", ""},
        TrustCase{"ThroughDotDot", {{"x", 0777}, {"d", 0700}}, "x/../d", ""}),
    [](const auto& test) { return std::string(test.param.name); });

// Others may write to /tmp, but its sticky bit keeps them from renaming or deleting entries that
// are not theirs, and root owns it. The path comparison also expects /tmp to be a real directory,
// since a link would come back resolved.
TEST_F(CreateUniqueDirectory, TheSystemTemporaryDirectoryAndTheRootAreTrusted) {
  struct stat status {};
  ASSERT_EQ(::stat("/tmp", &status), 0);
  ASSERT_EQ(status.st_uid, 0u) << "this machine's /tmp is not root's";
  ASSERT_NE(status.st_mode & S_ISVTX, 0u) << "this machine's /tmp has no sticky bit";
  for (const char* directory : {"/tmp", "/"}) {
    Result<DirectoryHandle> opened = openTrustedDirectory(directory);
    ASSERT_TRUE(opened.ok()) << directory << ": " << opened.status().describe();
    EXPECT_EQ(opened->path(), directory);
  }
}

TEST_F(CreateUniqueDirectory, ALinkOrARelativePathIsResolvedOnce) {
  makeDirectory("real");
  ASSERT_EQ(::symlink("real", path("link").c_str()), 0);
  Result<DirectoryHandle> viaLink = openTrustedDirectory(path("link"));
  ASSERT_TRUE(viaLink.ok());
  EXPECT_EQ(viaLink->path(), resolved(parent_) + "/real");

  char previous[PATH_MAX];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(parent_.c_str()), 0);
  // The working directory belongs to the whole process, so it is restored before the result is
  // asserted. The handle must have stored an absolute path by then, or it would mean something
  // else after the chdir.
  Result<DirectoryHandle> relative = openTrustedDirectory("real");
  ASSERT_EQ(::chdir(previous), 0);
  ASSERT_TRUE(relative.ok());
  EXPECT_EQ(relative->path(), resolved(parent_) + "/real");
  EXPECT_TRUE(sameFile(relative->descriptor(), path("real")));
}

// Callers can tell a directory refused for its owner or mode from one that could not be reached,
// which carries an errno. The value varies, ENOENT for a missing name and ENOTDIR below a file, so
// only a nonzero one is asked for.
TEST_F(CreateUniqueDirectory, AMissingDirectoryOrAFileIsUnreachableNotUnsafe) {
  makeFile("file");
  for (const char* name : {"missing", "file", "missing/below", "file/below"}) {
    SCOPED_TRACE(name);
    const Result<DirectoryHandle> opened = openTrustedDirectory(path(name));
    EXPECT_FALSE(opened.ok());
    EXPECT_FALSE(refusedAsUnsafe(opened.status()));
    EXPECT_NE(opened.status().errorNumber(), 0);
    EXPECT_FALSE(opened.status().describe().empty());
  }
}

// Doubling is the inverse of how a pattern is read, so a file name containing "%@" can be put into
// a pattern without being taken for the number. In "%@%%" the three signs become six.
TEST(EscapePercentForPattern, DoublesEveryPercentSign) {
  EXPECT_EQ(escapePercentForPattern(""), "");
  EXPECT_EQ(escapePercentForPattern("a.tar"), "a.tar");
  EXPECT_EQ(escapePercentForPattern("50%"), "50%%");
  EXPECT_EQ(escapePercentForPattern("%@%%"), "%%@%%%%");
}

}  // namespace
}  // namespace unfurl
