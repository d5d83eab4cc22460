// Archives split into parts, made by 7-Zip (-v) and Info-ZIP (zip -s),
// opened by the real `unfurl --terminal` from their first part or from a
// later one: either way the set is unpacked whole. A part missing, first,
// in the middle or last, fails before any tool runs, naming the part; so
// does a part that is no regular file. What an end record claims is
// bounded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/tree.h"

namespace unfurl::test {

// Every extension this file covers: the shipped-configuration check in
// open_formats_test.cpp asks for it.
std::vector<std::string> splitVolumeExtensions();

namespace {

// Leading dash, quotes, $, a backquote, glob characters and a placeholder
// (no newline: the parts' names are printed in the report).
const std::string kStem = "-dash 'single' \"double\" $HOME `b` *?[x] %%FILE%%";

// Bytes that do not compress, so that the set has several parts.
std::string noise(std::size_t size) {
  std::string data(size, '\0');
  std::uint32_t state = 12345;
  for (char& byte : data) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  return data;
}

struct SplitSet {
  std::string source;             ///< what the set holds
  std::vector<std::string> parts; ///< paths, in order
};

// Made under a plain name (ARCHIVE in `writer`), then every part renamed to kStem + its ending.
// Names that are not UTF-8 are left out: what becomes of them after
// unpacking is the legacy-encoding tests' subject.
SplitSet makeSet(const std::string& root, const std::vector<std::string>& writer, const std::string& plainName) {
  TreeFeatures features;
  features.nonUtf8 = false;
  SplitSet set;
  set.source = root + "/source";
  std::vector<TreeEntry> tree = hostileTree(features);
  tree.push_back({TreeEntry::Kind::File, "noise.bin", noise(300000)});
  makeTree(set.source, tree);
  const std::string build = root + "/build";
  makeDirectories(build);
  std::vector<std::string> argv;
  for (const std::string& word : writer) argv.push_back(word == "ARCHIVE" ? build + "/" + plainName : word);
  runSampleTool(withArguments(argv, listDirectory(set.source)), set.source);
  makeDirectories(root + "/archives");
  const std::string plainStem = plainName.substr(0, plainName.find('.'));
  for (const std::string& part : listDirectory(build)) {
    const std::string renamed = root + "/archives/" + kStem + part.substr(plainStem.size());
    if (::rename((build + "/" + part).c_str(), renamed.c_str()) != 0) throw std::runtime_error("rename failed");
    set.parts.push_back(renamed);
  }
  return set;
}

void expectOpensTo(const std::string& root, const std::string& part, const std::string& expected) {
  OpenedArchive opened = openWithUnfurl(root, part);
  ASSERT_EQ(opened.result.exitStatus, 0) << "opening " << printable(part) << "\n" << opened.result.describe();
  ASSERT_TRUE(isDirectory(opened.directory)) << opened.result.describe();
  EXPECT_EQ(compareTrees(expected, opened.directory), "") << "opening " << printable(part);
}

void expectMissing(const std::string& root, const std::string& opened, const std::string& missing) {
  OpenedArchive result = openWithUnfurl(root, opened);
  EXPECT_EQ(result.result.exitStatus, 1) << result.result.describe();
  const std::string missingName = missing.substr(missing.find_last_of('/') + 1);
  EXPECT_NE(result.result.err.find(missingName), std::string::npos)
      << "the report should name the missing part " << missingName << "\n" << result.result.describe();
  // Checked before anything was made or run.
  EXPECT_TRUE(listDirectory(root + "/unfurl-temp").empty()) << result.result.describe();
}

const std::vector<std::string> k7zWriter{"7z", "a", "-t7z", "-snl", "-spd", "-v100k", "-bso0", "-bsp0", "--", "ARCHIVE"};
const std::vector<std::string> kZipBy7z{"7z", "a", "-tzip", "-snl", "-spd", "-v100k", "-bso0", "-bsp0", "--", "ARCHIVE"};
const std::vector<std::string> kInfoZip{"zip", "-q", "-r", "-y", "-nw", "-s", "100k", "ARCHIVE", "--"};

TEST(SplitVolumes, SevenZipSetOpensFromAnyPart) {
  TempDir root;
  SplitSet set = makeSet(root.path(), k7zWriter, "set.7z");
  ASSERT_GE(set.parts.size(), 3u);
  EXPECT_EQ(set.parts.front(), root / "archives/" + kStem + ".7z.001");
  expectOpensTo(root.path(), set.parts.front(), set.source);
  expectOpensTo(root.path(), set.parts.back(), set.source);
}

TEST(SplitVolumes, SevenZipSplitZipOpensFromAnyPart) {
  TempDir root;
  SplitSet set = makeSet(root.path(), kZipBy7z, "set.zip");
  ASSERT_GE(set.parts.size(), 3u);
  expectOpensTo(root.path(), set.parts.front(), set.source);
  expectOpensTo(root.path(), set.parts[1], set.source);
}

TEST(SplitVolumes, InfoZipSetOpensFromTheZipAndFromAPart) {
  TempDir root;
  SplitSet set = makeSet(root.path(), kInfoZip, "set.zip");
  ASSERT_GE(set.parts.size(), 3u);
  const std::string zip = root / "archives/" + kStem + ".zip";
  expectOpensTo(root.path(), zip, set.source);
  expectOpensTo(root.path(), root / "archives/" + kStem + ".z01", set.source);
  expectOpensTo(root.path(), root / "archives/" + kStem + ".z02", set.source);
}

TEST(SplitVolumes, AMissingPartIsNamedBeforeAnythingRuns) {
  struct Gap {
    std::vector<std::string> writer;
    std::string plainName;
    std::string removed;  ///< the ending of the part taken away
    std::string opened;   ///< the ending of the part opened
  };
  const std::vector<Gap> gaps{
      {k7zWriter, "set.7z", ".7z.002", ".7z.001"},   // in the middle
      {k7zWriter, "set.7z", ".7z.001", ".7z.003"},   // the first, opening a later one
      {kZipBy7z, "set.zip", ".zip.002", ".zip.003"},
      {kInfoZip, "set.zip", ".z01", ".zip"},
      {kInfoZip, "set.zip", ".z02", ".z01"},
      {kInfoZip, "set.zip", ".zip", ".z01"},          // the last part of an Info-ZIP set
  };
  for (const Gap& gap : gaps) {
    SCOPED_TRACE(gap.plainName + " without " + gap.removed + ", opening " + gap.opened);
    TempDir root;
    SplitSet set = makeSet(root.path(), gap.writer, gap.plainName);
    const std::string removed = root / "archives/" + kStem + gap.removed;
    ASSERT_EQ(::unlink(removed.c_str()), 0) << removed;
    makeDirectories(root / "unfurl-temp");
    expectMissing(root.path(), root / "archives/" + kStem + gap.opened, removed);
  }
}

// The last part of an Info-ZIP set is its .zip, whose end record tells how
// many came before: a cut-off .zNN at the end is found too.
TEST(SplitVolumes, TheLastNumberedPartOfAnInfoZipSetIsKnownFromTheZip) {
  TempDir root;
  SplitSet set = makeSet(root.path(), kInfoZip, "set.zip");
  std::string last;
  for (const std::string& part : set.parts) {
    if (part.size() > 4 && part.compare(part.size() - 4, 4, ".zip") != 0) last = part;
  }
  ASSERT_FALSE(last.empty());
  ASSERT_EQ(::unlink(last.c_str()), 0);
  makeDirectories(root / "unfurl-temp");
  expectMissing(root.path(), root / "archives/" + kStem + ".zip", last);
}

// In a directory its user may search but not list (mode 0311), the parts
// are looked for by their names: a complete set is not taken for one with
// parts missing (7-Zip itself then fails, as it lists the directory), and a
// missing part is still named. Root reads any directory: the program then
// runs as nobody.
TEST(SplitVolumes, PartsAreLookedForInADirectoryThatCannotBeListed) {
  TempDir root;
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  SplitSet set = makeSet(root.path(), k7zWriter, "set.7z");
  ASSERT_GE(set.parts.size(), 3u);
  const bool asRoot = ::geteuid() == 0;
  std::vector<std::string> prefix;
  if (asRoot) {
    prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    ProcessResult who = runProcess(withArguments(prefix, {"id", "-u"}));
    ASSERT_EQ(who.exitStatus, 0) << "cannot run as nobody: " << who.describe();
    ASSERT_EQ(who.out, "65534\n");
  }
  const std::string temp = root / "unfurl-temp";
  for (const std::string& own : {temp, root / "home", root / "config"}) {
    makeDirectories(own);
    if (asRoot) {
      ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0) << own;
    }
  }
  ASSERT_EQ(::chmod(set.source.c_str(), 0755), 0);
  const std::string archives = root / "archives";
  ASSERT_EQ(::chmod(archives.c_str(), 0311), 0);
  ProcessOptions options = unfurlRunOptions(root.path());
  options.deadlineSeconds = 120;
  auto open = [&](const std::string& part) {
    return runProcess(withArguments(prefix, {UNFURL_BINARY, "--terminal", "--on-quit", "keep", "--print0",
                                             "-TempFilesDirectory", temp, "--", part}),
                      options);
  };
  ProcessResult complete = open(set.parts.back());
  EXPECT_EQ(complete.err.find("split archive"), std::string::npos) << complete.describe();
  EXPECT_NE(complete.err.find(kStem + ".7z.001"), std::string::npos)
      << "the set was not opened from its first part\n" << complete.describe();
  ASSERT_TRUE(removeTree(temp));
  makeDirectories(temp);
  if (asRoot) {
    ASSERT_EQ(::chown(temp.c_str(), 65534, 65534), 0);
  }

  ASSERT_EQ(::chmod(archives.c_str(), 0755), 0);
  ASSERT_EQ(::unlink(set.parts.front().c_str()), 0);
  ASSERT_EQ(::chmod(archives.c_str(), 0311), 0);
  ProcessResult missing = open(set.parts[1]);
  EXPECT_EQ(missing.exitStatus, 1) << missing.describe();
  EXPECT_NE(missing.err.find("split archive"), std::string::npos) << missing.describe();
  EXPECT_NE(missing.err.find(kStem + ".7z.001"), std::string::npos) << missing.describe();
  EXPECT_TRUE(listDirectory(temp).empty()) << "something was made\n" << missing.describe();
  ASSERT_EQ(::chmod(archives.c_str(), 0755), 0);
}

// A part that is no regular file would keep 7-Zip waiting (a FIFO that no
// one writes) or reading (a device) for ever, or fail it late (a folder): it
// is named with what it is before anything runs, whichever part is opened.
// A regression runs into the run's deadline instead of hanging the suite,
// and a tool left waiting on the FIFO is found and let go.
TEST(SplitVolumes, APartThatIsNoRegularFileIsNamedBeforeAnythingRuns) {
  TempDir root;
  SplitSet set = makeSet(root.path(), k7zWriter, "set.7z");
  ASSERT_GE(set.parts.size(), 3u);
  const std::string part = set.parts[1];
  ASSERT_EQ(::rename(part.c_str(), (root / "kept-part").c_str()), 0);
  struct StandIn {
    const char* what;
    std::function<int(const std::string&)> make;
    std::string said;
  };
  const std::vector<StandIn> standIns{
      {"FIFO", [](const std::string& path) { return ::mkfifo(path.c_str(), 0644); }, "is a named pipe (FIFO), not a file"},
      {"device", [](const std::string& path) { return ::symlink("/dev/zero", path.c_str()); }, "is a device, not a file"},
      {"folder", [](const std::string& path) { return ::mkdir(path.c_str(), 0755); }, "is a folder, not a file"},
  };
  for (const StandIn& standIn : standIns) {
    ASSERT_EQ(standIn.make(part), 0) << standIn.what;
    for (const std::string& opened : {set.parts.front(), set.parts.back()}) {
      SCOPED_TRACE(std::string(standIn.what) + " as the second part, opening " + printable(opened));
      makeDirectories(root / "unfurl-temp");
      OpenedArchive result = openWithUnfurl(root.path(), opened);
      // A reader still there takes the FIFO's writer, and then sees its end.
      struct stat status {};
      if (::lstat(part.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) {
        const int writer = ::open(part.c_str(), O_WRONLY | O_NONBLOCK);
        EXPECT_LT(writer, 0) << "a tool was left waiting on the FIFO";
        if (writer >= 0) ::close(writer);
      }
      EXPECT_FALSE(result.result.timedOut) << result.result.describe();
      EXPECT_EQ(result.result.exitStatus, 1) << result.result.describe();
      EXPECT_NE(result.result.err.find("split archive that cannot be opened: " + part + " " + standIn.said),
                std::string::npos)
          << result.result.describe();
      EXPECT_TRUE(listDirectory(root / "unfurl-temp").empty()) << "something was made\n" << result.result.describe();
    }
    ASSERT_TRUE(removeTree(part));
  }
  // The part back in place, the set opens.
  ASSERT_EQ(::rename((root / "kept-part").c_str(), part.c_str()), 0);
  expectOpensTo(root.path(), set.parts.front(), set.source);
}

// A part its user may not read is named as such before anything runs (7-Zip
// would fail on it late, with what it had written so far). Root reads any
// file: the program then runs as nobody.
TEST(SplitVolumes, APartThatCannotBeReadIsNamedBeforeAnythingRuns) {
  TempDir root;
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  SplitSet set = makeSet(root.path(), k7zWriter, "set.7z");
  ASSERT_GE(set.parts.size(), 3u);
  std::vector<std::string> prefix;
  const std::string temp = root / "unfurl-temp";
  for (const std::string& own : {temp, root / "home", root / "config"}) makeDirectories(own);
  if (::geteuid() == 0) {
    prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    for (const std::string& own : {temp, root / "home", root / "config"}) {
      ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0) << own;
    }
  }
  ASSERT_EQ(::chmod((root / "archives").c_str(), 0755), 0);
  for (const std::string& part : set.parts) ASSERT_EQ(::chmod(part.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(set.parts[1].c_str(), 0), 0);
  ProcessOptions options = unfurlRunOptions(root.path());
  options.deadlineSeconds = 60;
  ProcessResult result = runProcess(withArguments(prefix, {UNFURL_BINARY, "--terminal", "--on-quit", "keep",
                                                           "-TempFilesDirectory", temp, "--", set.parts.front()}),
                                    options);
  EXPECT_EQ(result.exitStatus, 1) << result.describe();
  EXPECT_NE(result.err.find("split archive that cannot be opened: " + set.parts[1] + " cannot be read"),
            std::string::npos)
      << result.describe();
  EXPECT_TRUE(listDirectory(temp).empty()) << "something was made\n" << result.describe();
}

// A zip whose end records claim more parts than a set can hold is opened
// as the zip it is, and 7-Zip's verdict decides (a Zip64 locator claiming
// 4,294,967,295 disks kept the set's probe going for ever, and an end
// record claiming 65,535 gave a message of 1.9 MB). A zip claiming
// thousands of parts that a set can hold is refused with the first few
// named and the count.
TEST(SplitVolumes, WhatAZipClaimsOfItsPartsIsBounded) {
  TempDir root;
  makeDirectories(root / "archives");
  const std::string everyDisk = root / "archives/every-disk.zip";
  writeFile(everyDisk, zipClaimingDisks(0xFFFFFFFFu, 0xFFFF));
  OpenedArchive opened = openWithUnfurl(root.path(), everyDisk);
  EXPECT_FALSE(opened.result.timedOut) << opened.result.describe();
  ASSERT_EQ(opened.result.exitStatus, 0) << opened.result.describe();
  EXPECT_EQ(readFile(opened.directory + "/a.txt"), "hello\n");

  const std::string mostDisks = root / "archives/most-disks.zip";
  writeFile(mostDisks, zipClaimingDisks(1, 0xFFFE));
  opened = openWithUnfurl(root.path(), mostDisks);
  EXPECT_FALSE(opened.result.timedOut) << opened.result.describe();
  EXPECT_EQ(opened.result.err.find("split archive"), std::string::npos) << opened.result.describe();
  EXPECT_LT(opened.result.err.size(), 4096u) << opened.result.describe();

  const std::string manyDisks = root / "archives/many-disks.zip";
  writeFile(manyDisks, zipClaimingDisks(4096, 0xFFFF));
  ASSERT_TRUE(removeTree(root / "unfurl-temp"));
  opened = openWithUnfurl(root.path(), manyDisks);
  EXPECT_EQ(opened.result.exitStatus, 1) << opened.result.describe();
  const std::string dir = root / "archives/";
  EXPECT_NE(opened.result.err.find("4095 parts are missing, the first: " + dir + "many-disks.z01, " + dir +
                                   "many-disks.z02, " + dir + "many-disks.z03, " + dir + "many-disks.z04, " + dir +
                                   "many-disks.z05\n"),
            std::string::npos)
      << opened.result.describe();
  EXPECT_LT(opened.result.err.size(), 4096u) << opened.result.describe();
  EXPECT_TRUE(listDirectory(root / "unfurl-temp").empty()) << opened.result.describe();
}

TEST(SplitVolumes, MultiVolumeRarIsNotSampled) {
  GTEST_SKIP() << ".part1.rar sets not sampled: no Debian tool writes RAR, and tests/fixtures holds no "
                  "multi-volume RAR; the set check itself is in tests/unit/volume_set_test.cpp";
}

}  // namespace

std::vector<std::string> splitVolumeExtensions() { return {".7z.001", ".zip.001"}; }

}  // namespace unfurl::test
