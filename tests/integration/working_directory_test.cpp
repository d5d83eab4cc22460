// Where the real program makes its working directory: a TempFilesDirectory
// that someone else could redirect is refused, names squatted by others are
// stepped over, and a relative setting is resolved where Unfurl started.
// What needs a second user runs the program as nobody, or gives a directory
// to nobody and runs the program as root.
#include <climits>
#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/file_manager.h"
#include "support/process.h"

namespace unfurl {
namespace {

using test::ProcessOptions;
using test::ProcessResult;
using test::TempDir;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Runs the built program on a small tar.gz and checks where its working directory lands, who owns
// it and with which mode, or that the start is refused with nothing left behind. A shared fixture
// builds the sample and a private tree for each test; one helper launches the program, another
// matches the printed path and hands back the working directory. Parameter tables drive the
// refused, squatted and relative cases on top of it. Parts that need a second user are skipped
// unless the tests run as root, since they rely on chown and setpriv.
constexpr uid_t kNobody = 65534;
// Neither root nor nobody, so that a run as nobody can meet a directory owned by a stranger.
constexpr uid_t kThirdUser = 4321;

// Expected paths go through realpath because the program's output is compared with links resolved.
// On failure the result is a marker containing the path, so the comparison that uses it fails with
// the path in view.
std::string resolvedPath(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : "<unresolvable " + path + ">";
}

// Puts a backslash before every regex metacharacter, "$&" being the matched character: "/tmp/a.b"
// becomes "/tmp/a\.b". Without it a dot in a directory name would match any character.
std::string regexQuoted(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// Uses lstat so that a symbolic link is reported as a link, not as the directory it points to. On
// failure the zeroed status is returned after the failure is recorded, and its mode is not that of
// a directory.
struct stat statOf(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) ADD_FAILURE() << "lstat " << path;
  return status;
}

// The mode is set by a separate chmod because the umask would cut bits from one given at creation,
// and modes such as 01777 must be exact. An owner of -1 leaves the ownership alone; any other is
// used as uid and gid alike, and giving a directory away needs root. A failed ASSERT leaves only
// this helper, not the calling test.
void makeDirectory(const std::string& path, mode_t mode, uid_t owner = static_cast<uid_t>(-1)) {
  ASSERT_TRUE(createDirectory(path).ok()) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  if (owner != static_cast<uid_t>(-1)) {
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
  }
}

class WorkingDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Open to everyone, so that a run as nobody reaches what is inside.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    makeDirectory(dir_ / "content", 0755);
    ASSERT_TRUE(writeContentsToFile(dir_ / "content/file.txt", "hello\n").ok());
    // With -C the archive holds plain "file.txt", which is why the checks look for it directly
    // inside U_sample_0.
    ProcessResult tar = test::runProcess({"tar", "-czf", sample(), "-C", dir_ / "content", "file.txt"});
    ASSERT_EQ(tar.exitStatus, 0) << tar.describe();
    // Readable by everyone whatever the umask, since a run as nobody has to open it.
    ASSERT_EQ(::chmod(sample().c_str(), 0644), 0);
  }
  // The program is run with "--on-quit keep", so working directories made outside dir_ stay until
  // they are removed here.
  void TearDown() override {
    for (const std::string& made : madeElsewhere_) test::removeTree(made);
  }

  std::string sample() const { return dir_ / "sample.tar.gz"; }

  // `unfurl --terminal --on-quit keep` with TempFilesDirectory `parent`
  // (none given when empty) opening the sample, as this user or as nobody.
  ProcessResult open(const std::string& parent, bool asNobody = false, const std::string& workingDirectory = {}) {
    std::vector<std::string> argv{UNFURL_BINARY, "--terminal", "--on-quit", "keep"};
    if (!parent.empty()) argv.insert(argv.end(), {"-TempFilesDirectory", parent});
    argv.insert(argv.end(), {"--", sample()});
    ProcessOptions options;
    options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY"};
    options.workingDirectory = workingDirectory;
    // Without root asNobody has no effect and the program runs as the current user, so callers
    // check for root before they ask for it.
    if (asNobody && ::geteuid() == 0) {
      std::string home = dir_ / "nobody-home";
      // Owned by nobody and closed to others, so that run has a home it can write to. It is made
      // once and reused by later calls in the same test.
      if (!isDirectoryAtPath(home)) makeDirectory(home, 0700, kNobody);
      options.environment = {{"HOME", home}, {"XDG_CONFIG_HOME", home + "/config"}};
      // Goes in front of the whole command, so the program itself starts with the new ids. The
      // numbers must agree with kNobody, and --clear-groups drops root's supplementary groups,
      // which would otherwise be kept.
      argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    } else {
      options.environment = test::isolatedEnvironment(dir_ / "scratch");
    }
    return test::runProcess(argv, options);
  }

  // The run unpacked the sample into <parent>/<working directory>/U_sample_0
  // and printed that path; `name` matches the working directory's name.
  // Returns the working directory.
  std::string expectUnpackedUnder(const ProcessResult& r, const std::string& parent, const std::string& name,
                                  uid_t owner) {
    EXPECT_EQ(r.exitStatus, 0) << r.describe();
    std::smatch match;
    const std::string printed = r.out;
    // The whole output has to match, so any extra line fails. The parent is quoted, while `name`
    // stays a pattern: with "/tmp" and "unfurl_[0-9]+", the output "/tmp/unfurl_3/U_sample_0"
    // gives "/tmp/unfurl_3" as the first group. `match` points into `printed`, which must outlive
    // it.
    if (!std::regex_match(printed, match,
                          std::regex("(" + regexQuoted(resolvedPath(parent)) + "/" + name + ")/U_sample_0\n"))) {
      ADD_FAILURE() << "not unpacked under " << parent << "\n" << r.describe();
      // Empty tells the caller that there is no directory to remove later.
      return {};
    }
    const std::string working = match[1];
    EXPECT_EQ(contentsOfFile(working + "/U_sample_0/file.txt").optional(), "hello\n") << r.describe();
    const struct stat status = statOf(working);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_uid, owner);
    // The mask also keeps the setuid, setgid and sticky bits, so the mode must be 0700 exactly.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    return working;
  }

  TempDir dir_{"unfurl-wd"};
  std::vector<std::string> madeElsewhere_;
};

// --- refused ---

struct RefusedCase {
  // Becomes part of the test's name, where gtest takes only letters, digits and underscores.
  const char* name;
  /// The directories to make under the test's directory, in order.
  struct Directory {
    const char* path;
    mode_t mode;
    uid_t owner = static_cast<uid_t>(-1);  ///< -1: the user the test runs as
  };
  std::vector<Directory> tree;
  const char* parent;  ///< the TempFilesDirectory
  bool asNobody;
  /// "@" stands for the test's directory.
  const char* reason;
};

// Takes WithParamInterface, not TestWithParam, because the fixture already derives from Test and a
// second Test base would clash.
class RefusedParentTest : public WorkingDirectoryTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedParentTest, StopsTheStartWithThePathAndTheReason) {
  const RefusedCase& c = GetParam();
  bool anotherUser = c.asNobody;
  // A single directory with an explicit owner is enough to need root, even when the program runs
  // as the current user.
  for (const auto& d : c.tree) anotherUser = anotherUser || d.owner != static_cast<uid_t>(-1);
  if (anotherUser && ::geteuid() != 0) GTEST_SKIP() << "a directory of another user needs root to make";
  for (const auto& d : c.tree) makeDirectory(dir_ / d.path, d.mode, d.owner);
  const std::string parent = dir_ / c.parent;

  ProcessResult r = open(parent, c.asNobody);
  EXPECT_EQ(r.exitStatus, 3) << r.describe();
  // The directory above is reported by its resolved path, whereas the parent itself appears in the
  // message just as it was passed in.
  const std::string reason = std::regex_replace(c.reason, std::regex("@"), resolvedPath(dir_.path()));
  EXPECT_THAT(r.err, HasSubstr("will not make its working directory in " + parent + ": " + reason + "."))
      << r.describe();
  EXPECT_THAT(r.out, IsEmpty());
  // A refusal must come before anything is created in the parent.
  EXPECT_THAT(*contentsOfDirectory(parent), IsEmpty());
}

// Each case breaks one rule. A sticky bit does not help under a foreign owner, who may still
// rename or delete entries there; the 0777 directory of nobody passes on ownership and fails on
// its mode alone; in the last two the parent is the user's own with 0700, and only the directory
// above it is at fault.
INSTANTIATE_TEST_SUITE_P(
    Parents, RefusedParentTest,
    ::testing::Values(
        RefusedCase{"OwnedByAnotherUser", {{"theirs", 0755, kNobody}}, "theirs", false,
                    "it belongs to another user (uid 65534)"},
        RefusedCase{"SharedButOwnedByAnotherUser", {{"theirs", 01777, kThirdUser}}, "theirs", true,
                    "it belongs to another user (uid 4321)"},
        RefusedCase{"WritableByOthersWithoutStickyBit", {{"open", 0777}}, "open", false,
                    "others may write to it and it has no sticky bit"},
        RefusedCase{"WritableByOthersForNobody", {{"open", 0777, kNobody}}, "open", true,
                    "others may write to it and it has no sticky bit"},
        RefusedCase{"InsideADirectoryOfAnotherUser", {{"theirs", 0755, kNobody}, {"theirs/mine", 0700}},
                    "theirs/mine", false, "the directory @/theirs above it belongs to another user (uid 65534)"},
        RefusedCase{"InsideADirectoryOthersMayWriteTo", {{"open", 0777}, {"open/mine", 0700}}, "open/mine", false,
                    "others may write to the directory @/open above it, which has no sticky bit"}),
    [](const auto& test) { return std::string(test.param.name); });

// --- accepted ---

TEST_F(WorkingDirectoryTest, TheSystemTemporaryDirectoryIsAccepted) {
  for (bool asNobody : {false, true}) {
    SCOPED_TRACE(asNobody ? "as nobody" : "as this user");
    if (asNobody && ::geteuid() != 0) continue;  // this user is the unprivileged one then
    // Other entries may already sit in /tmp, so any number is accepted here, unlike the fixed
    // unfurl_0 expected in a fresh directory.
    ProcessResult r = open("/tmp", asNobody);
    std::string working = expectUnpackedUnder(r, "/tmp", "unfurl_[0-9]+", asNobody ? kNobody : ::geteuid());
    if (!working.empty()) madeElsewhere_.push_back(working);
  }
}

TEST_F(WorkingDirectoryTest, APrivateDirectoryOfTheUsersOwnIsAccepted) {
  makeDirectory(dir_ / "mine", 0700);
  expectUnpackedUnder(open(dir_ / "mine"), dir_ / "mine", "unfurl_0", ::geteuid());
  if (::geteuid() != 0) return;  // nobody's own run is this one then
  makeDirectory(dir_ / "nobodys", 0700, kNobody);
  expectUnpackedUnder(open(dir_ / "nobodys", true), dir_ / "nobodys", "unfurl_0", kNobody);
}

// --- squatted names ---

struct SquattedCase {
  const char* name;
  bool asNobody;  ///< the names are then root's, the run nobody's
};

class SquattedNamesTest : public WorkingDirectoryTest, public ::testing::WithParamInterface<SquattedCase> {};

TEST_P(SquattedNamesTest, AreSteppedOverForAFreshPrivateDirectory) {
  const bool asNobody = GetParam().asNobody;
  if (asNobody && ::geteuid() != 0) GTEST_SKIP() << "running as nobody needs root";
  // A shared directory like /tmp, in which someone made every numbered name
  // first: links, files and directories that anyone may write to.
  const std::string shared = dir_ / "shared";
  makeDirectory(shared, 01777);
  // Open to everyone, so a program that followed one of the links could write here and would leave
  // a trace.
  makeDirectory(dir_ / "bait", 0777);
  for (int i = 0; i < 500; ++i) {
    const std::string name = shared + "/unfurl_" + std::to_string(i);
    // Of each 50 names one is a link and one a file: 1, 51 ... 451 and 2, 52 ... 452, ten of each,
    // which leaves 480 directories.
    if (i % 50 == 1) {
      ASSERT_EQ(::symlink((dir_ / "bait").c_str(), name.c_str()), 0);
    } else if (i % 50 == 2) {
      ASSERT_TRUE(writeContentsToFile(name, "").ok());
    } else {
      // When root runs the program as itself, even numbers belong to nobody and odd ones to root,
      // so 4 is a stranger's and 3 the user's own. Both must be passed over, as an existing
      // directory is not a fresh one even with the right owner.
      const bool theirs = !asNobody && ::geteuid() == 0 && i % 2 == 0;
      makeDirectory(name, 0777, theirs ? kNobody : static_cast<uid_t>(-1));
    }
  }

  ProcessResult r = open(shared, asNobody);
  // Six characters after the underscore cannot be a squatted name, as those end in at most three
  // digits.
  expectUnpackedUnder(r, shared, "unfurl_[A-Za-z0-9]{6}", asNobody ? kNobody : ::geteuid());
  for (int i = 0; i < 500; ++i) {
    const std::string name = shared + "/unfurl_" + std::to_string(i);
    // Links and files are left out because only directories can be listed as empty; the links are
    // covered by the check of the bait.
    if (i % 50 != 1 && i % 50 != 2) {
      EXPECT_THAT(*contentsOfDirectory(name), IsEmpty()) << name;
    }
  }
  EXPECT_THAT(*contentsOfDirectory(dir_ / "bait"), IsEmpty());
  // The 500 squatted names plus the one new directory: none was removed and no failed attempt was
  // left behind.
  EXPECT_EQ(contentsOfDirectory(shared)->size(), 501u);
}

INSTANTIATE_TEST_SUITE_P(Runs, SquattedNamesTest,
                         ::testing::Values(SquattedCase{"ByOthersAndByTheUser", false},
                                           SquattedCase{"ByAnotherUserForNobody", true}),
                         [](const auto& test) { return std::string(test.param.name); });

// --- a relative setting ---

struct RelativeCase {
  const char* name;
  bool inSettingsFile;
};

class RelativeParentTest : public WorkingDirectoryTest, public ::testing::WithParamInterface<RelativeCase> {};

TEST_P(RelativeParentTest, IsResolvedAgainstTheDirectoryUnfurlStartedIn) {
  const std::string start = dir_ / "start";
  makeDirectory(start, 0755);
  makeDirectory(start + "/wd", 0700);
  std::string parent = "wd";
  if (GetParam().inSettingsFile) {
    // The result is dropped; the call is made for what it does to the scratch directory, the same
    // one open() uses for its environment, before the settings are written below it.
    test::isolatedEnvironment(dir_ / "scratch");
    ASSERT_TRUE(createDirectory(dir_ / "scratch/config/unfurl").ok());
    ASSERT_TRUE(
        writeContentsToFile(dir_ / "scratch/config/unfurl/settings.plist", "{ TempFilesDirectory = wd; }\n").ok());
    // An empty parent makes open() leave the option out, so the value can come only from the
    // settings file.
    parent.clear();
  }
  // The program starts in `start`, not in the test's own directory, so "wd" leads to start/wd only
  // if it is resolved from there.
  ProcessResult r = open(parent, false, start);
  // tar ran inside U_sample_0 and still found its archive and its directory.
  expectUnpackedUnder(r, start + "/wd", "unfurl_0", ::geteuid());
  EXPECT_THAT(r.err, Not(HasSubstr("tar:"))) << r.describe();
}

INSTANTIATE_TEST_SUITE_P(Settings, RelativeParentTest,
                         ::testing::Values(RelativeCase{"OnTheCommandLine", false},
                                           RelativeCase{"InTheSettingsFile", true}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace unfurl
