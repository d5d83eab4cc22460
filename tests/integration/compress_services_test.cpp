// Making archives with every shipped service through the real binary, then
// opening them with the shipped configuration: the tree must come back byte
// for byte, no hostile name may be executed, saving over an archive must
// leave exactly the new selection (and a failed save the old archive), and
// the single-file compressors must refuse several files or a folder.
#include <gtest/gtest.h>

#include <grp.h>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/property_list.h"
#include "support/process.h"
#include "utils/string_utils.h"
#include "support/tree.h"

namespace unfurl::test {
namespace {

using Opened = OpenedArchive;

// Only the checks of the shipped configuration at the end read from here, straight from the source
// tree; the tests that run the program do not use this path.
const std::string kResources = std::string(UNFURL_SOURCE_DIR) + "/resources";

// Quotes, $, a backquote, glob characters, placeholders, a leading dash,
// bytes that are not UTF-8 and a newline.
const std::string kHostileFileName = "-one 'q' \"d\" $x `b` *?[x] %%FILE%% %%DESTINATION_FILE_WITH_PATH%% \xff\xfe\nend";

// One row per shipped service, used as the parameter of the suites below. The key also gives the
// archive's name: "tar.gz" makes "out.tar.gz". `singleFile` decides what a test may select, since
// such a service takes one file and no folder.
struct ServiceCase {
  std::string key;  ///< the servicesConfig key, also the extension without its dot
  bool singleFile;
};

// The one table the three suites and the selection test draw on. It must match
// servicesConfig.plist in both directions: EveryServiceIsWellFormedAndOpenable compares the two
// sets of keys, so a service added to or dropped from the configuration needs the same change
// here. The list is built on the first call and handed out by reference.
const std::vector<ServiceCase>& serviceCases() {
  static const std::vector<ServiceCase> cases{
      {"tar.gz", false}, {"tar.bz2", false}, {"tar.xz", false}, {"tar.zst", false}, {"tar", false},
      {"zip", false},    {"7z", false},      {"gz", true},      {"xz", true},       {"zst", true},
  };
  return cases;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ServiceCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const ServiceCase& c, std::ostream* out) { *out << c.key; }

// GoogleTest accepts only letters, digits and underscores in a parameter's name and wants each
// name once per suite. "tar.gz" becomes "tar_gz" and "7z" becomes "SevenZip"; a new key with other
// punctuation would need a mapping of its own here.
std::string testName(const ServiceCase& c) {
  std::string name;
  for (char ch : c.key) name += (ch == '.') ? '_' : ch;
  return name == "7z" ? "SevenZip" : name;
}

// Gives the direct children, not the whole tree: a subfolder appears as one path, the way a user
// would select it. All the paths share one parent, which the program demands of a selection.
std::vector<std::string> pathsIn(const std::string& directory) {
  std::vector<std::string> paths;
  for (const std::string& name : listDirectory(directory)) paths.push_back(directory + "/" + name);
  return paths;
}

/// `unfurl --terminal --service KEY --save-as DESTINATION -- SOURCES`,
/// started from a directory of its own so that nothing leans on the
/// program's working directory.
ProcessResult compress(const std::string& root, const std::string& key, const std::string& destination,
                       const std::vector<std::string>& sources) {
  // The "--" ends the options, so whatever follows is taken as a source. The destination goes in
  // as the value of --save-as, and each source is an argument of its own, so no quoting is
  // involved on the way to the program.
  std::vector<std::string> arguments{"--terminal", "--service", key, "--save-as", destination, "--"};
  arguments.insert(arguments.end(), sources.begin(), sources.end());
  // The start directory lies beside "source" and "out", not in them, so it cannot disturb the
  // listings the tests compare. Tests that save several times with one root use the same directory
  // again.
  std::string start = root + "/started-here";
  makeDirectories(start);
  return runUnfurl(arguments, root, start);
}


/// The same request as `compress`, run by `prefix` (a setpriv) with the
/// settings in `home`.
ProcessResult compressAs(const std::vector<std::string>& prefix, const std::string& home, const std::string& key,
                         const std::string& destination, const std::vector<std::string>& sources) {
  // `prefix` comes first because setpriv takes the rest of the line as the command to run with the
  // changed identity.
  std::vector<std::string> argv = prefix;
  argv.insert(argv.end(), {UNFURL_BINARY, "--terminal", "--service", key, "--save-as", destination, "--"});
  argv.insert(argv.end(), sources.begin(), sources.end());
  ProcessOptions options;
  // The environment is spelled out so that the settings land in `home`. That directory must be
  // writable by the user `prefix` switches to, and it serves as the working directory too.
  options.environment = {{"HOME", home}, {"XDG_CONFIG_HOME", home + "/config"}};
  options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "UNFURL_BUNDLE"};
  options.workingDirectory = home;
  return runProcess(argv, options);
}

// Uses lstat, so a symbolic link is reported as the link and not as the file it names; the
// symbolic link test depends on that. If the call fails, the failure is recorded and a zeroed
// struct comes back, so the caller carries on with mode 0 and inode 0.
struct stat statusOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

// The mask drops the file type but keeps the set-ID and sticky bits along with the permissions:
// 0100640 gives 0640, while a leftover set-user-ID bit on 0600 gives 04600 and fails a comparison
// with 0600.
mode_t modeOf(const std::string& path) { return statusOf(path).st_mode & 07777; }

/// Sets the process's umask for the life of the object; the child
/// processes of the test inherit it.
class ScopedUmask {
 public:
  // umask(2) returns the previous mask while setting the new one, so one call does both. The mask
  // belongs to the whole process: files the test itself makes during the object's life are subject
  // to it as well.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  // A copy would put the old mask back when it ends, while the original is still meant to be in
  // force.
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

/// Opens `archive` with unfurl and compares what it gives with `expected`.
void expectArchiveHolds(const std::string& root, const std::string& archive, const std::string& expected) {
  // The ASSERT lines below return from this helper alone. The calling test goes on after a failure
  // here, so later checks in it must not take for granted that the archive was opened.
  Opened opened = openWithUnfurl(root, archive);
  ASSERT_EQ(opened.result.exitStatus, 0) << "opening " << printable(archive) << "\n" << opened.result.describe();
  ASSERT_TRUE(isDirectory(opened.directory)) << opened.result.describe();
  // compareTrees describes the differences as text, so an empty string means equal trees, and a
  // failure prints what differs.
  EXPECT_EQ(compareTrees(expected, opened.directory), "") << "opening " << printable(archive);
}

// The markers are names of files that come into being if a shell runs part of a hostile name. The
// search covers the whole of `root`, wherever the command would have been started, and should come
// after both making and opening so that one call covers the two runs.
void expectNothingExecuted(const std::string& root) {
  std::set<std::string> markers;
  for (const std::string& marker : executionMarkers()) markers.insert(marker);
  for (const std::string& path : listTree(root)) {
    // For a path without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole
    // path is taken as the name.
    std::string name = path.substr(path.find_last_of('/') + 1);
    EXPECT_FALSE(markers.count(name)) << "a file name was executed: " << printable(root + "/" + path) << " exists";
  }
}

/// Makes what a service is given: the hostile tree for archivers, one
/// hostile-named file for compressors. Returns the selected paths; the
/// directory <root>/expected then holds what opening the result must give
/// when the archive is called `archiveName`.
std::vector<std::string> makeSelection(const ServiceCase& c, const std::string& root, const std::string& archiveName) {
  // `archiveName` must end in "." plus the service's key, because that many characters are cut
  // from its end further down; a shorter name would make the subtraction wrap around.
  std::string source = root + "/source";
  if (!c.singleFile) {
    makeTree(source, hostileTree());
    // The expected tree is made afresh and not copied from the source, so a run that damaged its
    // own source files would still be noticed.
    makeTree(root + "/expected", hostileTree());
    return pathsIn(source);
  }
  makeDirectories(source);
  std::string data = binaryContent(30000);
  writeFile(source + "/" + kHostileFileName, data);
  makeDirectories(root + "/expected");
  // A single-file compressor's result opens to a file named after the archive, not after the
  // source. For "a.gz" the suffix ".gz" is three characters, so the expected file is called "a",
  // whatever the selected file was called.
  std::string suffix = "." + c.key;
  writeFile(root + "/expected/" + archiveName.substr(0, archiveName.size() - suffix.size()), data);
  return {source + "/" + kHostileFileName};
}

// Holds no state: it carries the ServiceCase parameter, and each test builds its own TempDir, so
// the cases do not depend on one another's files.
class CompressService : public ::testing::TestWithParam<ServiceCase> {};

TEST_P(CompressService, RoundTripsTheSelectionWithoutRunningAnyName) {
  TempDir root;
  const ServiceCase& c = GetParam();
  // For compressors the archive is named after the source file, as a user would expect of
  // "name.gz", which puts the hostile name in the destination as well as in the selection.
  // Archivers get a plain name here and meet a hostile one in the next test.
  std::string name = c.singleFile ? kHostileFileName + "." + c.key : "out." + c.key;
  std::vector<std::string> selection = makeSelection(c, root.path(), name);
  makeDirectories(root / "out");
  std::string destination = root / "out/" + name;

  ProcessResult made = compress(root.path(), c.key, destination, selection);
  ASSERT_EQ(made.exitStatus, 0) << made.describe();
  EXPECT_EQ(made.out, stringEscapedAsOneLine(destination) + "\n");  // one line, whatever the name holds
  ASSERT_TRUE(pathExists(destination)) << made.describe();
  // "out" receives nothing but the archive, so comparing its whole listing catches any extra file,
  // whatever it is called.
  EXPECT_EQ(listDirectory(root / "out"), std::vector<std::string>{name}) << "temporary files were left behind";

  expectArchiveHolds(root.path(), destination, root / "expected");
  expectNothingExecuted(root.path());
}

TEST_P(CompressService, SavesUnderAHostileDestinationName) {
  TempDir root;
  const ServiceCase& c = GetParam();
  // The name holds one of the placeholders of the service commands and a newline. If a name
  // already put into the command were searched for placeholders again, or reached a shell
  // unquoted, the archive would end up under another name or a marker file would appear.
  std::string name = "-saved 'q' \"d\" $x `b` *?[x] %%SOURCE_FILES_PATH%%\nend." + c.key;
  std::vector<std::string> selection = makeSelection(c, root.path(), name);
  // The folder has its own quotes, dollar sign and glob characters, so the path is hostile before
  // its last component too.
  std::string directory = root / "a $dir 'with' \"quotes\" and *?";
  makeDirectories(directory);
  std::string destination = directory + "/" + name;

  ProcessResult made = compress(root.path(), c.key, destination, selection);
  ASSERT_EQ(made.exitStatus, 0) << made.describe();
  EXPECT_EQ(listDirectory(directory), std::vector<std::string>{name});
  expectArchiveHolds(root.path(), destination, root / "expected");
  expectNothingExecuted(root.path());
}

// Archivers such as zip and 7z add to an archive that already exists. The first save therefore
// holds a file the second selection lacks, "old only.txt", and one with the same name but other
// contents; neither old version may be left after the second save.
TEST_P(CompressService, SavingOverAnArchiveLeavesExactlyTheNewSelection) {
  TempDir root;
  const ServiceCase& c = GetParam();
  std::string name = "replaced." + c.key;
  makeDirectories(root / "out");
  std::string destination = root / "out/" + name;
  // Takes off the key and the dot before it: "replaced.tar.gz" has 15 characters, and 15 - 6 - 1
  // leaves the 8 of "replaced". Naming the source files after this stem lets the compressors'
  // result be compared with the same "second" folder as the archivers'.
  std::string stem = name.substr(0, name.size() - c.key.size() - 1);
  makeTree(root / "first", {{TreeEntry::Kind::File, stem, "old\n"}, {TreeEntry::Kind::File, "old only.txt", "old\n"}});
  makeTree(root / "second", {{TreeEntry::Kind::File, stem, "new\n"}});

  // "first" holds two files, which a compressor would refuse, so it gets just the one named after
  // the stem. "second" holds one file and can be passed whole to either kind.
  std::vector<std::string> first = c.singleFile ? std::vector<std::string>{root / "first/" + stem}
                                                : pathsIn(root / "first");
  ProcessResult made = compress(root.path(), c.key, destination, first);
  ASSERT_EQ(made.exitStatus, 0) << made.describe();
  made = compress(root.path(), c.key, destination, pathsIn(root / "second"));
  ASSERT_EQ(made.exitStatus, 0) << made.describe();

  EXPECT_EQ(listDirectory(root / "out"), std::vector<std::string>{name}) << "temporary files were left behind";
  expectArchiveHolds(root.path(), destination, root / "second");
}

TEST_P(CompressService, AFailedSaveKeepsTheOldArchive) {
  TempDir root;
  const ServiceCase& c = GetParam();
  std::string name = "kept." + c.key;
  makeDirectories(root / "out");
  std::string destination = root / "out/" + name;
  makeTree(root / "first", {{TreeEntry::Kind::File, "kept", "the old contents\n"}});
  ProcessResult made = compress(root.path(), c.key, destination, pathsIn(root / "first"));
  ASSERT_EQ(made.exitStatus, 0) << made.describe();
  // The complete bytes are kept, not just the size or time, so that a rewritten archive with other
  // contents cannot pass for the old one.
  std::string before = readFile(destination);

  // An archiver that skips what it cannot read and carries on would lose
  // a file without a word: one item of the selection is missing.
  std::vector<std::string> broken{root / "first/there is no such file"};
  // The archivers get a readable item ahead of the missing one, so they have something to write
  // before the failure. A compressor may be given one item only, and a second would be refused for
  // the number of items and not for the missing file.
  if (!c.singleFile) broken.insert(broken.begin(), root / "first/kept");
  made = compress(root.path(), c.key, destination, broken);
  EXPECT_EQ(made.exitStatus, 1) << made.describe();
  EXPECT_FALSE(made.err.empty()) << "a failure must say why";
  EXPECT_EQ(readFile(destination), before) << "the old archive was changed";
  EXPECT_EQ(listDirectory(root / "out"), std::vector<std::string>{name}) << "temporary files were left behind";
}

TEST_P(CompressService, ANewArchiveHasTheUmasksModeAndAReplacedOneKeepsItsOwn) {
  TempDir root;
  const ServiceCase& c = GetParam();
  makeTree(root / "source", {{TreeEntry::Kind::File, "data.txt", "some data\n"}});
  makeDirectories(root / "out");
  std::string destination = root / "out/archive." + c.key;
  // Set after the source and "out" are made, so it does not affect those. With mask 027 a new file
  // of 0666 becomes 0640, a mode that the usual mask 022 would not give (0644).
  ScopedUmask mask(027);

  ProcessResult made = compress(root.path(), c.key, destination, {root / "source/data.txt"});
  ASSERT_EQ(made.exitStatus, 0) << made.describe();
  EXPECT_EQ(modeOf(destination), 0640u) << "a new archive takes 0666 less the umask";

  // A private archive stays private, a shared one shared, whatever the
  // umask; set-ID bits are never carried over to the new file.
  for (mode_t before : {0600u, 0644u, 0604u, 0750u}) {
    // The set-user-ID bit is added on purpose and is missing from the expected mode, so 04600
    // before must become 0600 after.
    ASSERT_EQ(::chmod(destination.c_str(), before | S_ISUID), 0);
    ino_t old = statusOf(destination).st_ino;
    made = compress(root.path(), c.key, destination, {root / "source/data.txt"});
    ASSERT_EQ(made.exitStatus, 0) << made.describe();
    // A different inode shows that a new file took the name, where writing into the old file would
    // have kept the number. The old file still exists while its successor is being made, so the
    // number cannot be handed out again for it.
    EXPECT_NE(statusOf(destination).st_ino, old) << "the archive was not replaced";
    EXPECT_EQ(modeOf(destination), before) << "saved over a file of mode " << std::oct << before;
  }
  EXPECT_EQ(listDirectory(root / "out"), std::vector<std::string>{"archive." + c.key});
}

TEST_P(CompressService, ASymbolicLinkAtTheDestinationIsReplacedNotFollowed) {
  TempDir root;
  const ServiceCase& c = GetParam();
  // The link's target lies in a folder of its own with a private mode, so both of its properties
  // can be checked: its contents must stay, and its 0600 must be passed on to the new archive.
  makeTree(root / "source", {{TreeEntry::Kind::File, "data.txt", "some data\n"}});
  makeDirectories(root / "out");
  makeDirectories(root / "elsewhere");
  std::string target = root / "elsewhere/private";
  writeFile(target, "left alone\n");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  std::string destination = root / "out/link." + c.key;
  ASSERT_EQ(::symlink(target.c_str(), destination.c_str()), 0);

  ProcessResult made = compress(root.path(), c.key, destination, {root / "source/data.txt"});
  ASSERT_EQ(made.exitStatus, 0) << made.describe();
  // statusOf does not follow links, so this would fail if the link were still there, even though
  // it names a regular file.
  EXPECT_TRUE(S_ISREG(statusOf(destination).st_mode)) << "the link itself is replaced by the archive";
  EXPECT_EQ(readFile(target), "left alone\n");
  EXPECT_EQ(modeOf(target), 0600u);
  EXPECT_EQ(modeOf(destination), 0600u) << "the archive takes the mode of the file the link named";
}

// Root may give a file to any group, so the refusal that half of the rows need can only be seen
// from an ordinary user. The test itself stays root, since it has to set up groups that user could
// not.
TEST_P(CompressService, AReplacedArchiveKeepsItsGroupWhereTheUserMayGiveIt) {
  // Only another user shows whose group the new file may get: the program
  // runs as nobody, a member of one extra group.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as nobody with a group of the test's choosing";
  constexpr uid_t kNobody = 65534;
  // Plain numbers are enough: neither group has to exist in the system's group database, because
  // chown and setpriv accept numeric IDs.
  constexpr gid_t kMember = 4322, kOther = 4323;
  const ServiceCase& c = GetParam();
  TempDir root;
  // The other user must be able to pass through the temporary directory to reach the source and
  // its own two folders.
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  makeTree(root / "source", {{TreeEntry::Kind::File, "data.txt", "some data\n"}});
  std::string home = root / "home", out = root / "out";
  // The program needs to write its settings in one folder and make the archive in the other, so
  // both are handed to the user it runs as. The source stays root's and is merely read.
  for (const std::string& mine : {home, out}) {
    makeDirectories(mine);
    ASSERT_EQ(::chown(mine.c_str(), kNobody, kNobody), 0);
  }
  // --groups replaces the supplementary groups inherited from root, which leaves kMember as the
  // only one besides the primary group 65534.
  std::vector<std::string> asNobody{"setpriv", "--reuid=65534", "--regid=65534",
                                    "--groups=" + std::to_string(kMember)};
  // Tries the change of user on a harmless command first, so that a system where setpriv does not
  // work is reported as such and not as a wrong group or mode.
  ProcessResult who = runProcess({asNobody[0], asNobody[1], asNobody[2], asNobody[3], "id", "-u"});
  ASSERT_EQ(who.exitStatus, 0) << "cannot run as nobody: " << who.describe();
  ASSERT_EQ(who.out, "65534\n");

  std::string destination = out + "/shared." + c.key;
  ProcessResult made = compressAs(asNobody, home, c.key, destination, {root / "source/data.txt"});
  ASSERT_EQ(made.exitStatus, 0) << made.describe();

  // A row gives the archive's group and mode before the save and those it must have afterwards. In
  // the rows with kOther the new file falls to the user's primary group: from 0640 the others' 0
  // becomes the group's digit, giving 0600, and from 0664 the others' 4 does, giving 0644.
  struct Case {
    gid_t group;
    mode_t before;
    gid_t groupAfter;
    mode_t after;
  };
  // A group the user is not in cannot be kept: the new group then gets no
  // more than everyone else had.
  for (const Case& row : {Case{kMember, 0640, kMember, 0640}, Case{kMember, 0660, kMember, 0660},
                          Case{kOther, 0640, kNobody, 0600}, Case{kOther, 0664, kNobody, 0644}}) {
    SCOPED_TRACE(::testing::Message() << "group " << row.group << ", mode " << std::oct << row.before);
    // The owner is changed before the mode, because chown may clear set-ID bits and because the
    // mode set last is the one the row names. Each round starts from the file the previous one
    // left, so both are set again.
    ASSERT_EQ(::chown(destination.c_str(), kNobody, row.group), 0);
    ASSERT_EQ(::chmod(destination.c_str(), row.before), 0);
    made = compressAs(asNobody, home, c.key, destination, {root / "source/data.txt"});
    ASSERT_EQ(made.exitStatus, 0) << made.describe();
    struct stat after = statusOf(destination);
    EXPECT_EQ(after.st_uid, kNobody);
    EXPECT_EQ(after.st_gid, row.groupAfter);
    EXPECT_EQ(after.st_mode & 07777, row.after);
  }
}

/// A library for LD_PRELOAD under which changing the mode of a file in a
/// private ".unfurl-" directory fails with EPERM, as on a file system that
/// keeps no modes; every other change goes through.
std::string modeRefusingLibrary(const TempDir& root) {
  // The library stands in front of the C library's fchmod, fchmodat and chmod. It looks at the
  // path, or for a descriptor at what /proc/self/fd says it is open on, and refuses when that
  // contains "/.unfurl-". Other calls are passed on through dlsym(RTLD_NEXT), so programs that
  // change modes elsewhere behave as usual.
  const std::string source = root / "refuse_mode.c";
  writeFile(source,
            "#define _GNU_SOURCE\n#include <dlfcn.h>\n#include <errno.h>\n#include <fcntl.h>\n"
            "#include <stdio.h>\n#include <string.h>\n#include <sys/stat.h>\n#include <unistd.h>\n"
            "static int refused(const char* path) { return path != NULL && strstr(path, \"/.unfurl-\") != NULL; }\n"
            "static int refusedFd(int fd) { char link[64], path[4096]; snprintf(link, sizeof link, "
            "\"/proc/self/fd/%d\", fd); ssize_t n = readlink(link, path, sizeof path - 1); if (n <= 0) return 0; "
            "path[n] = 0; return refused(path); }\n"
            "int fchmod(int fd, mode_t mode) { if (refusedFd(fd)) { errno = EPERM; return -1; } "
            "int (*real)(int, mode_t) = (int (*)(int, mode_t))dlsym(RTLD_NEXT, \"fchmod\"); return real(fd, mode); }\n"
            "int fchmodat(int dir, const char* path, mode_t mode, int flags) { char full[4096]; "
            "if (path[0] != '/' && dir != AT_FDCWD) { if (refusedFd(dir)) { errno = EPERM; return -1; } } "
            "else if (refused(path) || (path[0] != '/' && getcwd(full, sizeof full) && refused(strcat(full, \"/\")))) "
            "{ errno = EPERM; return -1; } "
            "int (*real)(int, const char*, mode_t, int) = (int (*)(int, const char*, mode_t, int))dlsym(RTLD_NEXT, "
            "\"fchmodat\"); return real(dir, path, mode, flags); }\n"
            "int chmod(const char* path, mode_t mode) { return fchmodat(AT_FDCWD, path, mode, 0); }\n");
  const std::string library = root / "refuse_mode.so";
  ProcessResult built = runProcess({"cc", "-shared", "-fPIC", "-o", library, source, "-ldl"});
  // ASSERT macros need a function that returns void, so a failed build is recorded with
  // ADD_FAILURE and the path is returned all the same. The test then goes on and its later checks
  // are likely to fail as well; this message is the one to read first.
  if (built.exitStatus != 0) ADD_FAILURE() << "building the test library (cc is needed): " << built.describe();
  return library;
}

TEST_P(CompressService, AModeThatCannotBeGivenFailsTheSave) {
  // A mode that cannot be given must not leave a world-readable copy in
  // place of a private file.
  TempDir root;
  const ServiceCase& c = GetParam();
  const std::string library = modeRefusingLibrary(root);
  makeTree(root / "source", {{TreeEntry::Kind::File, "data.txt", "some data\n"}});
  makeDirectories(root / "out");
  std::string destination = root / "out/private." + c.key;
  // The old "archive" is plain text, which is enough here: the save must leave its bytes and mode
  // as they are, and nothing opens it.
  writeFile(destination, "the old archive\n");
  ASSERT_EQ(::chmod(destination.c_str(), 0600), 0);

  std::vector<std::string> argv{UNFURL_BINARY, "--terminal", "--service", c.key, "--save-as", destination, "--",
                                root / "source/data.txt"};
  ProcessOptions options = unfurlRunOptions(root.path());
  // Child processes inherit the variable, so the refusal also holds in the helper and the tools
  // the program starts, not just in the program itself.
  options.environment["LD_PRELOAD"] = library;
  // Under AddressSanitizer its runtime must come first among the libraries;
  // the preloaded one is harmless to it, so let it start anyway.
  const char* sanitizerOptions = ::getenv("ASAN_OPTIONS");
  // Options already set are kept and the new one is joined with a colon: "a=1" becomes
  // "a=1:verify_asan_link_order=0", while an unset variable gives the new option alone with no
  // leading colon.
  options.environment["ASAN_OPTIONS"] =
      std::string(sanitizerOptions ? sanitizerOptions : "") + (sanitizerOptions ? ":" : "") + "verify_asan_link_order=0";
  ProcessResult made = runProcess(argv, options);
  EXPECT_EQ(made.exitStatus, 1) << made.describe();
  // This is the system's text for EPERM, so the failure is shown to come from the refused mode and
  // not from some other error that also ends with status 1.
  EXPECT_NE(made.err.find("Operation not permitted"), std::string::npos) << made.describe();
  EXPECT_EQ(readFile(destination), "the old archive\n");
  EXPECT_EQ(modeOf(destination), 0600u);
  EXPECT_EQ(listDirectory(root / "out"), std::vector<std::string>{"private." + c.key});
}

INSTANTIATE_TEST_SUITE_P(ShippedServices, CompressService, ::testing::ValuesIn(serviceCases()),
                         [](const ::testing::TestParamInfo<ServiceCase>& test) { return testName(test.param); });

// A fixture of its own lets the refusal test run for the compressors alone; an archiver would
// rightly accept the same selections.
class SingleFileService : public ::testing::TestWithParam<ServiceCase> {};

TEST_P(SingleFileService, RefusesSeveralFilesAndFolders) {
  TempDir root;
  const ServiceCase& c = GetParam();
  makeTree(root / "source", {{TreeEntry::Kind::File, "one.txt", "1\n"},
                             {TreeEntry::Kind::File, "two.txt", "2\n"},
                             {TreeEntry::Kind::Directory, "a folder", ""},
                             {TreeEntry::Kind::File, "a folder/inside.txt", "3\n"}});
  makeDirectories(root / "out");
  std::string destination = root / "out/refused." + c.key;

  // Both files exist and can be read, so the number of items is the only ground for refusing. The
  // message has to name the rule and the count.
  ProcessResult two = compress(root.path(), c.key, destination, {root / "source/one.txt", root / "source/two.txt"});
  EXPECT_EQ(two.exitStatus, 1) << two.describe();
  EXPECT_NE(two.err.find("single file"), std::string::npos) << two.describe();
  EXPECT_NE(two.err.find("2 items"), std::string::npos) << two.describe();

  ProcessResult folder = compress(root.path(), c.key, destination, {root / "source/a folder"});
  EXPECT_EQ(folder.exitStatus, 1) << folder.describe();
  EXPECT_NE(folder.err.find("a folder: is a folder"), std::string::npos) << folder.describe();

  // Checked after both requests, so neither may leave a destination or a temporary file.
  EXPECT_TRUE(listDirectory(root / "out").empty()) << "a refused request left a file behind";
}

// Filtered from the full table, so a new row with `singleFile` set joins the refusal test by
// itself. At present it gives gz, xz and zst.
std::vector<ServiceCase> singleFileCases() {
  std::vector<ServiceCase> cases;
  for (const ServiceCase& c : serviceCases()) {
    if (c.singleFile) cases.push_back(c);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(ShippedServices, SingleFileService, ::testing::ValuesIn(singleFileCases()),
                         [](const ::testing::TestParamInfo<ServiceCase>& test) { return testName(test.param); });

/// The names `archive` holds, as the archiver's own lister prints them,
/// without a directory's trailing slash (names without newlines only).
std::set<std::string> archiveListing(const std::string& key, const std::string& archive) {
  // The tar command serves every tar kind, since GNU tar recognises the compression when it reads
  // a file. Literal quoting prints names as they are; the default style would escape some
  // characters and the names would not match the tree.
  std::vector<std::string> argv{"tar", "--quoting-style=literal", "-t", "-f", archive};
  if (key == "zip") argv = {"unzip", "-Z1", archive};
  // The -slt listing prints properties line by line, one of them "Path = NAME" for each item; the
  // loop below keeps those lines and skips the rest.
  if (key == "7z") argv = {"7z", "l", "-slt", "-ba", "--", archive};
  ProcessResult listed = runProcess(argv);
  EXPECT_EQ(listed.exitStatus, 0) << listed.describe();
  // A set, because each archiver has its own order and the callers compare which names are
  // present.
  std::set<std::string> names;
  std::size_t start = 0;
  // Takes the text up to each newline, so a name holding a newline would be split in two. Text
  // after the last newline is not read.
  for (std::size_t end; (end = listed.out.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = listed.out.substr(start, end - start);
    if (key == "7z") {
      if (line.rfind("Path = ", 0) != 0) continue;
      // "Path = " is seven characters long, so "Path = docs/a.txt" gives "docs/a.txt".
      line = line.substr(7);
    }
    while (line.size() > 1 && line.back() == '/') line.pop_back();
    if (!line.empty()) names.insert(line);
  }
  return names;
}

// The counterpart of singleFileCases: the five tar kinds, zip and 7z.
std::vector<ServiceCase> multiFileCases() {
  std::vector<ServiceCase> cases;
  for (const ServiceCase& c : serviceCases()) {
    if (!c.singleFile) cases.push_back(c);
  }
  return cases;
}

// Kept apart from CompressService because the test selects a folder, which the compressors refuse.
class MultiFileService : public ::testing::TestWithParam<ServiceCase> {};

// The archive is written into the very folder that is being read, so the archiver could come
// across its own unfinished output and store it. The folder's name starts with a dash and holds
// glob characters and quotes, so leaving the output out has to work by exact name and not by
// pattern.
TEST_P(MultiFileService, AnArchiveSavedInsideTheSelectedFolderHoldsExactlyTheFolder) {
  const ServiceCase& c = GetParam();
  const std::string folder = "-photos *?[a] 'q' \"d\" $x";
  // The first round saves directly in the selected folder, the second two levels further down,
  // where the path to leave out has several components with special characters in them.
  for (const std::string& inside : {std::string(), std::string("/sub *?[b]/-deeper")}) {
    SCOPED_TRACE("saved in the folder" + inside);
    TempDir root;
    makeTree(root / "parent", {{TreeEntry::Kind::Directory, folder, ""},
                               {TreeEntry::Kind::File, folder + "/a.txt", "a\n"},
                               {TreeEntry::Kind::Directory, folder + "/sub *?[b]", ""},
                               {TreeEntry::Kind::Directory, folder + "/sub *?[b]/-deeper", ""},
                               {TreeEntry::Kind::File, folder + "/sub *?[b]/-deeper/b.txt", "b\n"}});
    // Listed before the save, so the set holds the folder as it was, without the archive. The
    // listing starts at "parent", which makes the names begin with the folder's own name, as they
    // do in the archive.
    std::vector<std::string> entries = listTree(root / "parent");
    std::set<std::string> expected(entries.begin(), entries.end());
    std::string destination = root / "parent/" + folder + inside + "/inside." + c.key;

    ProcessResult made = compress(root.path(), c.key, destination, {root / "parent/" + folder});
    ASSERT_EQ(made.exitStatus, 0) << made.describe();
    EXPECT_EQ(archiveListing(c.key, destination), expected);
    // Counts the archive itself: the folder holds a.txt, the subfolder and the archive, which
    // makes 3, while the deepest one holds b.txt and the archive, which makes 2.
    EXPECT_EQ(listDirectory(root / "parent/" + folder + inside).size(), inside.empty() ? 3u : 2u)
        << "temporary files were left behind";
  }
}

INSTANTIATE_TEST_SUITE_P(ShippedServices, MultiFileService, ::testing::ValuesIn(multiFileCases()),
                         [](const ::testing::TestParamInfo<ServiceCase>& test) { return testName(test.param); });

// ---- a selection is one folder's items ---------------------------------------

TEST(CompressServiceSelection, ItemsOfTwoFoldersAreRefusedAndNothingRuns) {
  // Run in one folder, the names of the other would pick up its namesakes
  // there: other/report.txt in place of docs/report.txt.
  TempDir root;
  makeTree(root / "work", {{TreeEntry::Kind::Directory, "docs", ""},
                           {TreeEntry::Kind::File, "docs/report.txt", "the report\n"},
                           {TreeEntry::Kind::Directory, "other", ""},
                           {TreeEntry::Kind::File, "other/notes.txt", "notes\n"},
                           {TreeEntry::Kind::File, "other/report.txt", "an unrelated report\n"}});
  std::vector<std::string> before = listTree(root / "work");
  for (const ServiceCase& c : serviceCases()) {
    SCOPED_TRACE(c.key);
    // The sources are relative to the working directory, so the message below also shows that the
    // program resolves them before comparing their folders. With -Debug on, further output would
    // appear in `err`, and the exact comparison would fail.
    ProcessResult made = runUnfurl({"--terminal", "-Debug", "YES", "--service", c.key, "--save-as", "OUT", "--",
                                    "docs/report.txt", "other/notes.txt"},
                                   root.path(), root / "work");
    EXPECT_EQ(made.exitStatus, 1) << made.describe();
    EXPECT_EQ(made.out, "");
    // The slash binds tighter than the plus, so each `root / "..."` yields the path together with
    // the words that follow it, and the pieces are then joined.
    EXPECT_EQ(made.err, "Unfurl: The selected items lie in different folders (" + root / "work/docs and " +
                            root / "work/other). Select items of one folder to make an archive of them.\n");
    // The complete listing must be the same after each service, which also covers an "OUT" with
    // any extension.
    EXPECT_EQ(listTree(root / "work"), before) << "something was made";
  }
}

TEST(CompressServiceSelection, ItemsOfOneFolderAreArchivedTrailingSlashOrNot) {
  TempDir root;
  makeTree(root / "work", {{TreeEntry::Kind::Directory, "docs", ""},
                           {TreeEntry::Kind::File, "docs/report.txt", "the report\n"},
                           {TreeEntry::Kind::Directory, "docs/sub", ""},
                           {TreeEntry::Kind::File, "docs/sub/inner.txt", "inner\n"},
                           {TreeEntry::Kind::File, "report.txt", "an unrelated report\n"}});
  // "docs/sub/" must count as an item of "docs": if the trailing slash were taken to mean the
  // inside of "sub", the two items would seem to lie in different folders and be refused.
  ProcessResult made = runUnfurl({"--terminal", "--service", "tar.gz", "--save-as", "../OUT", "--", "docs/report.txt",
                                  "docs/sub/"},
                                 root.path(), root / "work");
  ASSERT_EQ(made.exitStatus, 0) << made.describe();
  // The relative destination is joined to the working directory and gets the extension, but the
  // ".." stays in the printed path.
  EXPECT_EQ(made.out, root / "work/../OUT.tar.gz\n");
  // The names start at the items and carry no "docs/" in front, since the archive is made from
  // within their common folder.
  EXPECT_EQ(archiveListing("tar.gz", root / "OUT.tar.gz"),
            (std::set<std::string>{"report.txt", "sub", "sub/inner.txt"}));
  // A second report.txt lies in the working directory itself. The contents tell which of the two
  // was stored, which the listing cannot.
  ProcessResult content = runProcess({"tar", "-x", "-O", "-f", root / "OUT.tar.gz", "report.txt"});
  EXPECT_EQ(content.out, "the report\n");
}

// ---- unfurl-save, which every service's command runs ---------------------------

const std::string kSaveHelper = std::string(UNFURL_BUNDLE_DIR) + "/Resources/unfurl-save";

// The items' names are passed to the archiver as they are: the helper's own
// markers in them are never replaced, dropped or read as the end.
TEST(SaveHelper, NamesThatLookLikeItsMarkersAreArchivedAsTheyAre) {
  TempDir root;
  const std::vector<std::string> names = {"{archive}", "{?}{exclude}", "{end}", "x{archive}y"};
  std::vector<TreeEntry> tree;
  // Each file contains its own name, and all four names look like markers or hold one inside a
  // longer word.
  for (const std::string& name : names) tree.push_back({TreeEntry::Kind::File, name, name + "\n"});
  makeTree(root / "source", tree);
  // The helper takes the destination, a name for the working copy and, after "--", the command to
  // run. Markers up to "{end}" belong to the helper; what comes after it is the list of items,
  // which must reach tar untouched.
  std::vector<std::string> argv{kSaveHelper, root / "made.tar", "archive", "--", "tar", "-c", "-f", "{archive}",
                                "--anchored", "--no-wildcards", "{?}--exclude={exclude}", "--", "{end}"};
  argv.insert(argv.end(), names.begin(), names.end());
  ProcessOptions options;
  options.workingDirectory = root / "source";
  ProcessResult made = runProcess(argv, options);
  ASSERT_EQ(made.exitStatus, 0) << made.describe();
  ProcessResult listed = runProcess({"tar", "-t", "-f", root / "made.tar"});
  // tar lists the members in the order they were given, so the exact text proves that no name was
  // dropped, changed or moved.
  EXPECT_EQ(listed.out, "{archive}\n{?}{exclude}\n{end}\nx{archive}y\n");
  EXPECT_EQ(listDirectory(root.path()), (std::vector<std::string>{"made.tar", "source"}));
}

// The markers in the archive's own path (a folder named after one) are not
// read again once the path is put in.
TEST(SaveHelper, AMarkerInTheDestinationsFolderIsPartOfThePath) {
  TempDir root;
  makeTree(root / "source", {{TreeEntry::Kind::File, "data.txt", "data\n"}});
  makeDirectories(root / "{exclude}");
  const std::string destination = root / "{exclude}/made.tar";
  ProcessOptions options;
  options.workingDirectory = root / "source";
  ProcessResult made = runProcess({kSaveHelper, destination, "archive", "--", "tar", "-c", "-f", "{archive}",
                                   "{?}--exclude={exclude}", "--", "{end}", "data.txt"},
                                  options);
  ASSERT_EQ(made.exitStatus, 0) << made.describe();
  ProcessResult listed = runProcess({"tar", "-t", "-f", destination});
  EXPECT_EQ(listed.out, "data.txt\n");
  // The folder named like a marker holds just the finished archive, so the path was used as it
  // stands and the helper cleaned up beside it.
  EXPECT_EQ(listDirectory(root / "{exclude}"), std::vector<std::string>{"made.tar"});
}

// A stopped run (Cancel sends the process group SIGTERM) keeps the old
// archive and leaves no private directory behind.
TEST(SaveHelper, AStoppedRunKeepsTheOldArchiveAndLeavesNothingBehind) {
  TempDir root;
  writeFile(root / "old.tar", "the old archive\n");
  // Here $0 is the helper, $1 the old archive and $2 the "started" file. setsid gives the helper a
  // process group of its own, so the signal to -$p reaches it and its tool but not the test. The
  // tool writes part of an archive before it makes "started", and the loop waits for that file, so
  // the signal arrives in the middle of the work and not before it.
  const std::string script =
      "setsid \"$0\" \"$1\" archive -- sh -c 'echo partial > \"$0\"; : > \"$1\"; exec sleep 60' '{archive}' \"$2\" "
      "'{end}' & p=$!; while [ ! -e \"$2\" ]; do sleep 0.05; done; env kill -s TERM -- -$p; wait $p; echo $?";
  ProcessResult run = runProcess({"sh", "-c", script, kSaveHelper, root / "old.tar", root / "started"});
  // 143 is 128 + 15, the shell's way of reporting an end by SIGTERM.
  EXPECT_EQ(run.out, "143\n") << run.describe();
  EXPECT_EQ(readFile(root / "old.tar"), "the old archive\n");
  EXPECT_EQ(listDirectory(root.path()), (std::vector<std::string>{"old.tar", "started"}));
}

TEST(SaveHelper, ADirectoryAtTheDestinationIsRefusedAndKept) {
  TempDir root;
  // The directory has something in it, so its contents as well as its existence can be checked
  // after the refusal.
  makeDirectories(root / "dest.tar/inside");
  writeFile(root / "data.txt", "data\n");
  ProcessOptions options;
  options.workingDirectory = root.path();
  ProcessResult made = runProcess(
      {kSaveHelper, root / "dest.tar", "archive", "--", "tar", "-c", "-f", "{archive}", "--", "{end}", "data.txt"},
      options);
  EXPECT_EQ(made.exitStatus, 1) << made.describe();
  EXPECT_NE(made.err.find("Is a directory"), std::string::npos) << made.describe();
  EXPECT_EQ(listDirectory(root / "dest.tar"), std::vector<std::string>{"inside"});
  // The destination's parent is compared as a whole, which would also show a private directory
  // left beside it.
  EXPECT_EQ(listDirectory(root.path()), (std::vector<std::string>{"data.txt", "dest.tar"}));
}

// With --volumes SIZE the tool writes NAME.001 ...; each part goes in
// place, also through --finish after a confined run, and the later parts
// of the set replaced go. Without a size, '{v?}' arguments are left out.
TEST(SaveHelper, VolumesGoInPlacePartByPartAndTheOldSetsLaterPartsGo) {
  for (bool confined : {false, true}) {
    SCOPED_TRACE(confined ? "left for --finish" : "in place at once");
    TempDir root;
    std::string bytes(150 * 1024, '\0');
    // A fixed pattern that varies along the file, so parts joined in the wrong order would not
    // give the same bytes, while every run tests the same data.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919u) ^ (i >> 7));
    makeDirectories(root / "source");
    writeFile(root / "source/data.bin", bytes);
    // Five old parts against three new ones: 001 to 003 are replaced, and 004 and 005 have to be
    // removed, or a reader would find parts of two different sets.
    for (const char* part : {"made.7z.001", "made.7z.002", "made.7z.003", "made.7z.004", "made.7z.005"}) {
      writeFile(root / part, "old");
    }
    ProcessOptions options;
    options.workingDirectory = root / "source";
    if (confined) {
      makeDirectories(root / "private");
      // With this variable set the result waits in the given directory, and the second call with
      // --finish moves it to the destination.
      options.environment["UNFURL_SAVE_DIRECTORY"] = root / "private";
    }
    // Level 0 stores the data unpacked, which makes the number of parts predictable: 150 KiB in
    // parts of 64 KiB gives 64, 64 and a last one of 22 KiB and a little more for the headers.
    // "{v?}-v{size}" reaches 7z as "-v64k".
    ProcessResult made = runProcess({kSaveHelper, "--volumes", "64k", root / "made.7z", "archive.7z", "--", "7z", "a",
                                     "-t7z", "-mx=0", "-bso0", "-bsp0", "{v?}-v{size}", "--", "{archive}", "{end}",
                                     "data.bin"},
                                    options);
    ASSERT_EQ(made.exitStatus, 0) << made.describe();
    if (confined) {
      ProcessResult finished = runProcess({kSaveHelper, "--finish", "--volumes", root / "private", root / "made.7z"});
      ASSERT_EQ(finished.exitStatus, 0) << finished.describe();
    }
    // "private" is missing from the expected list in both rounds, so --finish must also remove the
    // directory it emptied.
    EXPECT_EQ(listDirectory(root.path()),
              (std::vector<std::string>{"made.7z.001", "made.7z.002", "made.7z.003", "source"}));
    // Given the first part, 7z reads on through the others, so the bytes come back whole only if
    // all three are in place and belong together.
    ProcessResult listed = runProcess({"7z", "x", "-so", root / "made.7z.001"});
    EXPECT_EQ(listed.out, bytes) << listed.describe();
  }
  TempDir root;
  writeFile(root / "data.txt", "data\n");
  ProcessOptions options;
  options.workingDirectory = root.path();
  // The empty string stands for no size. If the "{v?}" argument were kept, tar would stop at an
  // option it does not know, so success shows that it was left out.
  ProcessResult whole = runProcess({kSaveHelper, "--volumes", "", root / "whole.tar", "archive", "--", "tar", "-c",
                                    "{v?}--this-would-fail", "-f", "{archive}", "--", "{end}", "data.txt"},
                                   options);
  ASSERT_EQ(whole.exitStatus, 0) << whole.describe();
  EXPECT_EQ(listDirectory(root.path()), (std::vector<std::string>{"data.txt", "whole.tar"}));
}

TEST(CompressServiceLimits, TenThousandFilesGoIntoOneTarGz) {
  // Some 500 KiB of quoted names: far more than one argument of a shell
  // command line may hold (128 KiB).
  TempDir root;
  std::vector<TreeEntry> entries;
  for (int i = 0; i < 10000; ++i) {
    // Adding 100000 and cutting the first digit pads with zeros to five places: 42 becomes 100042
    // and then "00042". All the names have the same length, and the number is also the file's
    // content, so mixed-up files would show.
    std::string number = std::to_string(100000 + i).substr(1);
    entries.push_back({TreeEntry::Kind::File, "file number " + number + " with a long 'quoted' name.txt", number + "\n"});
  }
  makeTree(root / "source", entries);
  makeDirectories(root / "out");
  std::string destination = root / "out/many.tar.gz";

  // The test passes each path as an argument of its own; the limit concerns the program's side,
  // where the names go into a command for a shell.
  ProcessResult made = compress(root.path(), "tar.gz", destination, pathsIn(root / "source"));
  ASSERT_EQ(made.exitStatus, 0) << made.describe();
  expectArchiveHolds(root.path(), destination, root / "source");
}

// The other tests name the destination with its extension and expect it back unchanged; here it is
// missing and has to be added once, both in the file's name and in the path that is printed.
TEST(CompressServiceLimits, AppendsTheTypeToADestinationWithoutIt) {
  TempDir root;
  makeTree(root / "source", {{TreeEntry::Kind::File, "a.txt", "a\n"}});
  makeDirectories(root / "out");
  ProcessResult made = compress(root.path(), "tar.gz", root / "out/archive", pathsIn(root / "source"));
  ASSERT_EQ(made.exitStatus, 0) << made.describe();
  EXPECT_EQ(made.out, root / "out/archive.tar.gz\n");
  expectArchiveHolds(root.path(), root / "out/archive.tar.gz", root / "source");
}

// ---- the shipped configuration itself ---------------------------------------

std::string upper(std::string text) {
  // Changes ASCII letters alone and does not depend on the locale: "7z" becomes "7Z". The
  // placeholders in the commands spell the program names this way.
  for (char& ch : text) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return text;
}

// Lets a key hold either one string or an array of them. A null pointer, which stands for a
// missing key, and values of other types give an empty list, and array items that are not strings
// are passed over.
std::vector<std::string> stringsOf(const PlistValue* value) {
  std::vector<std::string> out;
  if (value != nullptr && value->isString()) out.push_back(value->string());
  if (value != nullptr && value->isArray()) {
    for (const PlistValue& item : value->array()) {
      if (item.isString()) out.push_back(item.string());
    }
  }
  return out;
}

TEST(ShippedServicesConfig, EveryServiceIsWellFormedAndOpenable) {
  Result<PlistValue> services = readPropertyListFile(kResources + "/servicesConfig.plist");
  ASSERT_TRUE(services) << services.status().describe();
  ASSERT_TRUE(services->isDictionary());
  Result<PlistValue> files = readPropertyListFile(kResources + "/filesConfig.plist");
  ASSERT_TRUE(files && files->isArray()) << files.status().describe();

  std::set<std::string> keys, tested;
  for (const auto& [key, entry] : services->dictionary()) keys.insert(key);
  for (const ServiceCase& c : serviceCases()) tested.insert(c.key);
  // Compared as whole sets, so a service without a row fails just as a row without a service does.
  EXPECT_EQ(keys, tested) << "every shipped service needs a row in serviceCases(), and only those";

  for (const auto& [key, entry] : services->dictionary()) {
    const std::string* extension = entry.stringForKey("file_extension");
    ASSERT_NE(extension, nullptr) << key;
    // makeSelection and the tests build archive names from the key alone, so they rely on the
    // extension being exactly the key with a dot in front.
    EXPECT_EQ(*extension, "." + key);
    const std::string* command = entry.stringForKey("command");
    ASSERT_NE(command, nullptr) << key;
    EXPECT_NE(command->find("%%DESTINATION_FILE_WITH_PATH%%"), std::string::npos) << key;
    EXPECT_NE(command->find("%%SOURCE_FILES_WITHOUT_PATHS%%"), std::string::npos) << key;
    std::set<std::string> declared;
    // A program may run only with a password (7z for zip).
    const std::string* passwordCommand = entry.stringForKey("password_command");
    // Both commands are joined for the check below, so a program that only the password command
    // runs still counts as used.
    const std::string both = *command + (passwordCommand != nullptr ? *passwordCommand : std::string());
    for (const std::string& program : stringsOf(entry.objectForKey("wrapped_programs"))) {
      declared.insert(upper(program));
      EXPECT_NE(both.find("%%WRAPPED_PROGRAM_" + upper(program) + "%%"), std::string::npos)
          << key << " declares " << program << " but never runs it";
      // A helper the bundle carries runs from there.
      const bool bundled = pathExists(std::string(UNFURL_BUNDLE_DIR) + "/Resources/" + program);
      EXPECT_TRUE(bundled || !findOnPath(program).empty()) << key << ": " << program << " is not installed";
    }
    const std::string prefix = "%%WRAPPED_PROGRAM_";
    for (std::size_t at = command->find(prefix); at != std::string::npos; at = command->find(prefix, at + 1)) {
      // The search starts behind the prefix, because the prefix itself begins with "%%". In
      // "%%WRAPPED_PROGRAM_TAR%%" it finds the closing pair, and the text between is "TAR", which
      // must be among the declared names in capitals.
      std::size_t end = command->find("%%", at + prefix.size());
      ASSERT_NE(end, std::string::npos) << key;
      EXPECT_TRUE(declared.count(command->substr(at + prefix.size(), end - at - prefix.size())))
          << key << " runs an undeclared program";
    }

    // The entry that opens "archive.<key>" must match this very extension
    // (not a shorter one such as ".gz" for ".tar.gz").
    std::string matched;
    // Entries are tried in the order of the file and the first that fits wins. For
    // "archive.tar.gz" an entry with ".gz" ahead of the one with ".tar.gz" would be found first,
    // and the comparison after the loop would fail.
    for (const PlistValue& open : files->array()) {
      for (const std::string& candidate : stringsOf(open.objectForKey("file_extension"))) {
        std::string name = "archive" + *extension;
        // The length is tested first, since for a candidate longer than the name the subtraction
        // would wrap around and compare would throw.
        if (name.size() >= candidate.size() && name.compare(name.size() - candidate.size(), candidate.size(), candidate) == 0) {
          matched = candidate;
          break;
        }
      }
      // The inner break leaves just the list of extensions, so the outer loop needs its own exit
      // to keep a later entry from replacing the first match.
      if (!matched.empty()) break;
    }
    EXPECT_EQ(matched, *extension) << "filesConfig.plist does not open what the " << key << " service makes";
  }
}

}  // namespace
}  // namespace unfurl::test
