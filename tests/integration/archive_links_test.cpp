// Links that stay inside the archive's own tree, in archives that 7-Zip
// unpacks (7z made by `7z a -snl`, zip made by `zip -y`): every one comes
// back as the link it was, relative links that climb to a sibling folder
// ("../d/f.txt") included, and the request succeeds. Links that leave the
// tree are the hostile archives' test.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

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
                         [](const ::testing::TestParamInfo<LinkRoute>& test) { return std::string(test.param.label); });

}  // namespace
}  // namespace unfurl::test
