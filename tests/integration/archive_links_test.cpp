// Links that stay inside the archive's own tree, in archives that 7-Zip
// unpacks (7z made by `7z a -snl`, zip made by `zip -y`): every one comes
// back as the link it was, relative links that climb to a sibling folder
// ("../d/f.txt") included, and the request succeeds. Links that leave the
// tree come back as stored too, next to the archive (--here) as well, and
// are named in the report; the hostile archives' test holds the rest.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include <sys/stat.h>

#include "support/process.h"
#include "support/tree.h"

namespace unfurl::test {
namespace {

struct LinkRoute {
  const char* label;
  const char* extension;
  std::vector<std::string> writer;  // run in the tree, then the archive and the members
};

std::string linkTarget(const std::string& path) {
  char target[4096];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  return n < 0 ? std::string("(not a link)") : std::string(target, static_cast<std::size_t>(n));
}

class InsideLinksTest : public ::testing::TestWithParam<LinkRoute> {};

TEST_P(InsideLinksTest, AreRestoredAsTheyWere) {
  TempDir dir("unfurl-links");
  const std::string tree = dir / "tree";
  makeDirectories(tree + "/d");
  makeDirectories(tree + "/e/deeper");
  writeFile(tree + "/d/f.txt", "the file\n");
  const std::vector<std::pair<std::string, std::string>> links{
      {"d/same", "f.txt"},                  // beside it
      {"e/up", "../d/f.txt"},               // up one and down again
      {"e/deeper/up2", "../../d/f.txt"},    // up two, still inside
      {"dirlink", "d"},                     // a folder
      {"e/updir", "../d"}};                 // a folder, up one
  for (const auto& [link, target] : links) {
    ASSERT_EQ(::symlink(target.c_str(), (tree + "/" + link).c_str()), 0) << link;
  }
  const std::string archive = dir / (std::string("links") + GetParam().extension);
  runSampleTool(withArguments(GetParam().writer, {archive, "d", "e", "dirlink"}), tree);

  const OpenedArchive opened = openWithUnfurl(dir.path(), archive);
  ASSERT_EQ(opened.result.exitStatus, 0) << opened.result.describe();
  EXPECT_EQ(opened.result.err.find("Dangerous"), std::string::npos) << opened.result.describe();
  EXPECT_EQ(readFile(opened.directory + "/d/f.txt"), "the file\n");
  for (const auto& [link, target] : links) {
    EXPECT_EQ(linkTarget(opened.directory + "/" + link), target) << link << "\n" << opened.result.describe();
  }
  EXPECT_EQ(readFile(opened.directory + "/e/deeper/up2"), "the file\n");
}

INSTANTIATE_TEST_SUITE_P(Table, InsideLinksTest,
                         ::testing::Values(LinkRoute{"SevenZip", ".7z", {"7z", "a", "-t7z", "-snl", "-bso0", "-bsp0"}},
                                           LinkRoute{"Zip", ".zip", {"zip", "-q", "-r", "-y"}}),
                         [](const ::testing::TestParamInfo<LinkRoute>& info) { return std::string(info.param.label); });

// Links that leave the tree, written by each route's own tools: the result,
// moved next to the archive, keeps each as stored, none names Unfurl's
// private directory (7-Zip points an absolute link into the one it runs in,
// wimlib one that pointed inside the captured tree), the report names each,
// and the request succeeds.
struct LeavingRoute {
  const char* label;
  const char* extension;
  std::vector<std::string> writer;  // run in the tree, then the archive (and the tree's items)
  bool itemsNamed = true;           // the writer takes the items after the archive
};

class LeavingLinksTest : public ::testing::TestWithParam<LeavingRoute> {};

TEST_P(LeavingLinksTest, AreKeptAsStoredNextToTheArchiveAndNamed) {
  TempDir dir("unfurl-links");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string tree = dir / "tree";
  makeDirectories(tree + "/d");
  writeFile(tree + "/d/f.txt", "the file\n");
  // "/inside" names the tree's own file by its absolute path, as a tool
  // that fixes such links when it stores them (wimlib) stores it.
  const std::vector<std::pair<std::string, std::string>> links{
      {"abs", "/etc/hostname"}, {"up", "../../x"}, {"d/top", "../../.."}};
  for (const auto& [link, target] : links) {
    ASSERT_EQ(::symlink(target.c_str(), (tree + "/" + link).c_str()), 0) << link;
  }
  ASSERT_EQ(::symlink((tree + "/d/f.txt").c_str(), (tree + "/inside").c_str()), 0);
  makeDirectories(dir / "archives");
  const std::string archive = dir / (std::string("archives/links") + GetParam().extension);
  std::vector<std::string> command = GetParam().writer;
  if (GetParam().itemsNamed) {
    command = withArguments(command, {archive, "d", "abs", "up", "inside"});
  } else {
    command = withArguments(command, {tree, archive});
  }
  runSampleTool(command, tree);

  makeDirectories(dir / "unfurl-temp");
  ProcessOptions options = unfurlRunOptions(dir.path());
  options.deadlineSeconds = 60;
  const ProcessResult result = runProcess({UNFURL_BINARY, "--terminal", "--here", "--print0", "-TempFilesDirectory",
                                           dir / "unfurl-temp", "--", archive},
                                          options);
  ASSERT_EQ(result.exitStatus, 0) << result.describe();
  std::string placed = result.out;
  if (!placed.empty() && placed.back() == '\0') placed.pop_back();
  ASSERT_EQ(placed, dir / "archives/links") << result.describe();
  for (const auto& [link, target] : links) {
    EXPECT_EQ(linkTarget(placed + "/" + link), target) << link << "\n" << result.describe();
    EXPECT_NE(result.err.find(link + " -> " + target), std::string::npos) << link << "\n" << result.describe();
  }
  const std::string inside = linkTarget(placed + "/inside");
  EXPECT_EQ(inside.find(".unfurl-"), std::string::npos) << inside;
  EXPECT_EQ(inside.find("unfurl-temp"), std::string::npos) << inside;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LeavingLinksTest,
    ::testing::Values(LeavingRoute{"SevenZip", ".7z", {"7z", "a", "-t7z", "-snl", "-bso0", "-bsp0"}},
                      LeavingRoute{"Zip", ".zip", {"zip", "-q", "-r", "-y"}},
                      LeavingRoute{"Tar", ".tar.gz", {"tar", "-c", "-z", "-f"}},
                      LeavingRoute{"Wim", ".wim", {"wimlib-imagex", "capture", "--quiet"}, false}),
    [](const ::testing::TestParamInfo<LeavingRoute>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace unfurl::test
