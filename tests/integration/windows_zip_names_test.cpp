// Zips made on Windows with "\" between the folders of their names (what
// PowerShell's Compress-Archive writes), made here with Python's zipfile,
// whose "made by" can be set: the real `unfurl --terminal` gives the
// folders, keeps the names of a zip from elsewhere, and leaves a name that
// would climb out, start at the root or fall on a taken place, saying so.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/tree.h"

namespace unfurl::test {
namespace {

using ::testing::HasSubstr;

// argv[1]: the zip; argv[2]: the "made by" system (0 MS-DOS, 3 Unix, 11
// NTFS); then NAME=DATA pairs (a name ending in "\" is a folder).
constexpr const char* kZipWriter = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for pair in sys.argv[3:]:
        name, data = pair.split('=', 1)
        info = zipfile.ZipInfo(name)
        info.create_system = int(sys.argv[2])
        if name.endswith('\\'):
            info.external_attr = 0x10
        z.writestr(info, data)
)";

struct NamesCase {
  std::string name;
  int madeBy;
  std::vector<std::string> members;  // NAME=DATA
  std::vector<TreeEntry> expected;
  std::string note;  // a piece of the note, or empty for none
};

void PrintTo(const NamesCase& c, std::ostream* out) { *out << c.name; }

class WindowsZipNames : public ::testing::TestWithParam<NamesCase> {};

TEST_P(WindowsZipNames, ComeOutAsTheirFoldersOrAsStored) {
  const NamesCase& c = GetParam();
  TempDir root;
  makeDirectories(root / "archives");
  const std::string archive = root / "archives/Project.zip";
  runSampleTool(withArguments({"python3", "-c", kZipWriter, archive, std::to_string(c.madeBy)}, c.members));
  makeTree(root / "expected", c.expected);
  OpenedArchive opened = openWithUnfurl(root.path(), archive);
  ASSERT_EQ(opened.result.exitStatus, 0) << opened.result.describe();
  EXPECT_EQ(compareTrees(root / "expected", opened.directory), "");
  if (c.note.empty()) {
    EXPECT_THAT(opened.result.err, ::testing::Not(HasSubstr("names with \\")));
  } else {
    EXPECT_THAT(opened.result.err, HasSubstr(c.note));
  }
  // Nothing climbed out or went to the root.
  EXPECT_FALSE(pathExists(root / "unfurl-temp/unfurl_0/up.txt"));
  EXPECT_FALSE(pathExists(root / "unfurl-temp/up.txt"));
  EXPECT_FALSE(pathExists("/unfurl-root-test.txt"));
}

using K = TreeEntry::Kind;

INSTANTIATE_TEST_SUITE_P(
    MadeBy, WindowsZipNames,
    ::testing::Values(
        NamesCase{"MsDos",
                  0,
                  {"Project\\src\\main.c=int main;\n", "Project\\README.txt=read me\n", "Project\\empty\\="},
                  {{K::Directory, "Project", ""},
                   {K::Directory, "Project/src", ""},
                   {K::File, "Project/src/main.c", "int main;\n"},
                   {K::File, "Project/README.txt", "read me\n"},
                   {K::Directory, "Project/empty", ""}},
                  ""},
        NamesCase{"Ntfs",
                  11,
                  {"Project\\src\\main.c=int main;\n", "top.txt=top\n"},
                  {{K::Directory, "Project", ""},
                   {K::Directory, "Project/src", ""},
                   {K::File, "Project/src/main.c", "int main;\n"},
                   {K::File, "top.txt", "top\n"}},
                  ""},
        // A "\" in a name made on Unix is part of the name.
        NamesCase{"Unix", 3, {"a\\b.txt=kept\n"}, {{K::File, "a\\b.txt", "kept\n"}}, ""},
        // A zip that also uses "/" uses it as its separator.
        NamesCase{"MsDosWithSlashes",
                  0,
                  {"dir/a.txt=a\n", "odd\\name.txt=b\n"},
                  {{K::Directory, "dir", ""}, {K::File, "dir/a.txt", "a\n"}, {K::File, "odd\\name.txt", "b\n"}},
                  ""},
        NamesCase{"MsDosClimbingOrTaken",
                  0,
                  {"ok\\a.txt=a\n", "..\\..\\up.txt=e\n", "\\unfurl-root-test.txt=r\n", "file=plain\n",
                   "file\\below.txt=b\n"},
                  {{K::Directory, "ok", ""},
                   {K::File, "ok/a.txt", "a\n"},
                   {K::File, "..\\..\\up.txt", "e\n"},
                   {K::File, "\\unfurl-root-test.txt", "r\n"},
                   {K::File, "file", "plain\n"},
                   {K::File, "file\\below.txt", "b\n"}},
                  "names with \\ (3 of them) were left as they are"}),
    [](const ::testing::TestParamInfo<NamesCase>& test) { return test.param.name; });

}  // namespace
}  // namespace unfurl::test
