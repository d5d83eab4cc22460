// Archives whose tool warns but unpacks them whole, through the real
// `unfurl --terminal` and the shipped configuration: the run is done, the
// tree is whole, and the warning is said as the outcome's note; the same
// warning beside a real fault still fails the run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/tree.h"

namespace unfurl::test {
namespace {

using ::testing::HasSubstr;

// A tar of `source` (GNU format) with its end-of-archive blocks cut to
// one: GNU tar then says "A lone zero block at N".
std::string tarWithOneZeroBlock(const std::string& source) {
  std::string tar = runSampleTool(withArguments({"tar", "--format=gnu", "-b", "1", "-c", "-f", "-", "--"},
                                                listDirectory(source)),
                                  source);
  // The archive ends in two zero blocks; keep one.
  return tar.substr(0, tar.size() - 512);
}

struct WarningCase {
  std::string name;
  std::string file;
  /// Writes the sample of the source tree.
  std::function<std::string(const std::string& source)> make;
  std::string warning;  ///< the tool's line, said in the note
};

void PrintTo(const WarningCase& c, std::ostream* out) { *out << c.name; }

class ToolWarningTest : public ::testing::TestWithParam<WarningCase> {};

TEST_P(ToolWarningTest, TheWholeTreeIsDoneWithTheWarningAsItsNote) {
  TempDir root;
  makeTree(root / "source", {{TreeEntry::Kind::File, "a.txt", "first\n"},
                             {TreeEntry::Kind::Directory, "dir", ""},
                             {TreeEntry::Kind::File, "dir/b.bin", binaryContent(5000)}});
  makeDirectories(root / "archives");
  const std::string archive = root / "archives/" + GetParam().file;
  writeFile(archive, GetParam().make(root / "source"));
  OpenedArchive opened = openWithUnfurl(root.path(), archive);
  ASSERT_EQ(opened.result.exitStatus, 0) << opened.result.describe();
  EXPECT_EQ(compareTrees(root / "source", opened.directory), "");
  EXPECT_THAT(opened.result.err, HasSubstr("unfurl: unpacked whole; the tool warned: " + GetParam().warning));
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolWarningTest,
    ::testing::Values(
        WarningCase{"TarLoneZeroBlock", "lone.tar", tarWithOneZeroBlock, "tar: A lone zero block at"},
        WarningCase{"TarGzLoneZeroBlock", "lone.tar.gz",
                    [](const std::string& source) {
                      return runSampleTool({"gzip", "-c"}, {}, tarWithOneZeroBlock(source));
                    },
                    "tar: A lone zero block at"},
        WarningCase{"TarGzTrailingGarbage", "garbage.tgz",
                    [](const std::string& source) {
                      return runSampleTool({"tar", "-czf", "-", "a.txt", "dir"}, source) + "garbage after the end";
                    },
                    "gzip: stdin: decompression OK, trailing garbage ignored"},
        WarningCase{"TarXzLoneZeroBlockRenamed", "lone.part",
                    [](const std::string& source) {
                      return runSampleTool({"xz", "-c"}, {}, tarWithOneZeroBlock(source));
                    },
                    "tar: A lone zero block at"}),
    [](const ::testing::TestParamInfo<WarningCase>& test) { return test.param.name; });

// A cut member beside the lone zero block's warning: tar's other words fail
// the run, and the warning is reported as the tool wrote it.
TEST(ToolWarningBesideAFault, StillFails) {
  TempDir root;
  makeTree(root / "source", {{TreeEntry::Kind::File, "big.bin", binaryContent(20000)}});
  const std::string tar = runSampleTool({"tar", "--format=gnu", "-c", "-f", "-", "big.bin"}, root / "source");
  makeDirectories(root / "archives");
  const std::string archive = root / "archives/cut.tar.gz";
  writeFile(archive, runSampleTool({"gzip", "-c"}, {}, tar.substr(0, 512 + 12000)));
  OpenedArchive opened = openWithUnfurl(root.path(), archive);
  EXPECT_EQ(opened.result.exitStatus, 1) << opened.result.describe();
  EXPECT_THAT(opened.result.err, HasSubstr("Unexpected EOF in archive"));
  EXPECT_THAT(opened.result.err, ::testing::Not(HasSubstr("the tool warned")));
}

}  // namespace
}  // namespace unfurl::test
