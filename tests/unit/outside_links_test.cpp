/*
 * Checks the search for symbolic links that lead out of a directory tree, and the note that
 * reports them. The tree tests build real links in a temporary directory, hand findLinksOut an
 * open descriptor of the top folder, and then compare both its report and the state of the disk.
 * Without a prefix the links must stay as they were; with one, absolute targets below the prefix
 * are rewritten. describeLinksOut is tested on hand-made LinksOut values, so the note is checked
 * without a file system.
 */
#include "decompression/outside_links.h"

#include "support/process.h"
#include "support/tree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace unfurl {
namespace {

using test::TempDir;

// Reads the link itself and does not follow it. readlink adds no terminating NUL, so the string is
// built from the returned length. A failure gives a text no test expects as a target, which makes
// the comparison fail with a readable message.
std::string targetOf(const std::string& path) {
  char target[4096];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  return n < 0 ? std::string("(not a link)") : std::string(target, static_cast<std::size_t>(n));
}

struct Shape {
  const char* label;
  std::vector<std::pair<std::string, std::string>> links;  ///< path in the tree, target
  std::vector<std::string> out;                             ///< the links that lead out, as named
};

// The tree has the folders d, e/deeper and the file d/f; the links are made
// in the order given.
class LinksOutTest : public ::testing::TestWithParam<Shape> {};

TEST_P(LinksOutTest, NamesExactlyTheLinksThatLeadOutAndChangesNone) {
  TempDir dir("unfurl-links-out");
  const std::string top = dir / "top";
  test::makeDirectories(top + "/d");
  test::makeDirectories(top + "/e/deeper");
  test::writeFile(top + "/d/f", "f\n");
  // The folders must exist before this loop, as a link such as e/deeper/up2 needs its parent.
  // symlink does not look at the target, so dangling links and loops can be made the same way.
  for (const auto& [path, target] : GetParam().links) {
    ASSERT_EQ(::symlink(target.c_str(), (top + "/" + path).c_str()), 0) << path;
  }
  const int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const LinksOut links = findLinksOut(fd, std::nullopt);
  ::close(fd);

  // Directory entries come in no fixed order, so sorted copies are compared.
  std::vector<std::string> named = links.named;
  std::vector<std::string> expected = GetParam().out;
  std::sort(named.begin(), named.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(named, expected);
  // The count is kept apart from the names and may be larger than their number, so it needs its
  // own check.
  EXPECT_EQ(links.count, expected.size());
  EXPECT_EQ(links.problems, "");
  for (const auto& [path, target] : GetParam().links) EXPECT_EQ(targetOf(top + "/" + path), target) << path;
}

// Targets are resolved from the link's own folder, step by step through inner links. For e/climb,
// "../e/deeper/../../../up" goes to the top, down to e/deeper, then up to e, the top and out. For
// q, "p" is the top itself, so ".." leaves it. Links in a loop never resolve and count as leading
// out. The labels become test names, so they must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, LinksOutTest,
    ::testing::Values(
        Shape{"Inside",
              {{"d/same", "f"}, {"e/up", "../d/f"}, {"e/deeper/up2", "../../d/f"}, {"dirlink", "d"}, {"dot", "."}},
              {}},
        Shape{"Absolute", {{"abs", "/etc/passwd"}, {"e/root", "/"}}, {"abs -> /etc/passwd", "e/root -> /"}},
        Shape{"ClimbingOut", {{"up", "../x"}, {"e/deeper/top", "../../.."}}, {"up -> ../x", "e/deeper/top -> ../../.."}},
        // Read as written, "q" stays inside; through "p" it is the parent.
        Shape{"OutThroughAnInnerLink", {{"p", "."}, {"q", "p/.."}}, {"q -> p/.."}},
        Shape{"InThroughAnInnerLink", {{"e/deep", "deeper"}, {"e/back", "deep/../../d/f"}}, {}},
        Shape{"ThroughALinkThatLeaves", {{"e/out", "/tmp"}, {"e/via", "out/x"}, {"e/climb", "../e/deeper/../../../up"}},
              {"e/out -> /tmp", "e/via -> out/x", "e/climb -> ../e/deeper/../../../up"}},
        // Missing names and files on the way are read as written.
        Shape{"Dangling", {{"gone", "missing/x"}, {"past", "missing/../../x"}, {"file", "d/f/../../.."}},
              {"past -> missing/../../x", "file -> d/f/../../.."}},
        Shape{"Loop", {{"a", "b"}, {"b", "a"}}, {"a -> b", "b -> a"}}),
    [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.label); });

TEST(LinksOut, GivesAnAbsoluteLinkMadeBelowTheDirectoryItsStoredTarget) {
  TempDir dir("unfurl-links-out");
  const std::string top = dir / "top";
  test::makeDirectories(top + "/sub");
  const std::string prefix = "/some/where/U_a_0";
  ASSERT_EQ(::symlink((prefix + "/etc/passwd").c_str(), (top + "/sub/abs").c_str()), 0);
  ASSERT_EQ(::symlink(prefix.c_str(), (top + "/root").c_str()), 0);
  // The prefix matches only up to a slash or the end of the target: "U_a_0x/y" merely begins with
  // the same characters and must stay as it is.
  ASSERT_EQ(::symlink((prefix + "x/y").c_str(), (top + "/sibling").c_str()), 0);  // not below it
  ASSERT_EQ(::symlink("sub", (top + "/rel").c_str()), 0);
  const int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const LinksOut links = findLinksOut(fd, prefix);
  ::close(fd);

  EXPECT_EQ(targetOf(top + "/sub/abs"), "/etc/passwd");
  EXPECT_EQ(targetOf(top + "/root"), "/");
  EXPECT_EQ(targetOf(top + "/sibling"), prefix + "x/y");
  EXPECT_EQ(targetOf(top + "/rel"), "sub");
  // abs, root and sibling lead out, even after the first two were rewritten; rel stays inside and
  // is not counted.
  EXPECT_EQ(links.count, 3u);
  EXPECT_NE(std::find(links.named.begin(), links.named.end(), "sub/abs -> /etc/passwd"), links.named.end());
  // A link's target cannot be edited in place, so a rewritten link is a new one; the folder must
  // hold nothing besides it.
  EXPECT_EQ(test::listDirectory(top + "/sub"), std::vector<std::string>{"abs"}) << "no temporary link is left";
}

// Folders closed to their owner are looked into and left as they were.
TEST(LinksOut, LooksIntoClosedFoldersAndClosesThemAgain) {
  TempDir dir("unfurl-links-out");
  const std::string top = dir / "top";
  test::makeDirectories(top + "/closed/inner");
  ASSERT_EQ(::symlink("/etc/passwd", (top + "/closed/inner/abs").c_str()), 0);
  ASSERT_EQ(::symlink("../../../..", (top + "/closed/up").c_str()), 0);
  ASSERT_EQ(::symlink("closed/inner", (top + "/through").c_str()), 0);
  ASSERT_EQ(::chmod((top + "/closed/inner").c_str(), 0), 0);
  // Mode 0300 allows entering the folder but not listing it, while inner with mode 0 allows
  // neither. That is why the lstat of closed/inner below works without opening anything first.
  ASSERT_EQ(::chmod((top + "/closed").c_str(), 0300), 0);
  const int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const LinksOut links = findLinksOut(fd, std::nullopt);
  ::close(fd);
  struct stat status {};
  ASSERT_EQ(::lstat((top + "/closed/inner").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0u);
  ASSERT_EQ(::lstat((top + "/closed").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0300u);
  std::vector<std::string> named = links.named;
  std::sort(named.begin(), named.end());
  // "through" points at closed/inner, which lies in the tree, so it is not named.
  EXPECT_EQ(named, (std::vector<std::string>{"closed/inner/abs -> /etc/passwd", "closed/up -> ../../../.."}));
  ::chmod((top + "/closed").c_str(), 0700);
  ::chmod((top + "/closed/inner").c_str(), 0700);
}

TEST(LinksOut, TheNoteNamesTheFirstLinksAndCountsTheRest) {
  const auto localized = [](const std::string& key) {
    return key == "LinksPointOut" ? std::string("%@ out: %@") : std::string("and %@ more");
  };
  EXPECT_EQ(describeLinksOut(LinksOut{}, localized), "");
  LinksOut two{2, {"a -> /x", "b -> ../y"}, ""};
  EXPECT_EQ(describeLinksOut(two, localized), "unfurl: 2 out: a -> /x, b -> ../y\n");
  // The rest is the count less the names given: 12 - 1 = 11. With two names for a count of two, as
  // above, that part is left out.
  LinksOut many{12, {"a -> /x"}, ""};
  EXPECT_EQ(describeLinksOut(many, localized), "unfurl: 12 out: a -> /x, and 11 more\n");
}

TEST(LinksOut, NamesALinkWithANewlineOnOneLine) {
  TempDir dir("unfurl-links-out");
  const std::string top = dir / "top";
  test::makeDirectories(top);
  // Both the name and the target hold a newline, which either could carry into the note and split
  // its line. The test leaves open what stands in its place.
  ASSERT_EQ(::symlink("/etc/\nx", (top + "/new\nline").c_str()), 0);
  const int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const LinksOut links = findLinksOut(fd, std::nullopt);
  ::close(fd);
  ASSERT_EQ(links.named.size(), 1u);
  EXPECT_EQ(links.named[0].find('\n'), std::string::npos) << links.named[0];
}

}  // namespace
}  // namespace unfurl
