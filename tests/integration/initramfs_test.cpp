// Initramfs images, made here as Debian's mkinitramfs makes them (GNU cpio
// -H newc, parts written one after the other, the last one compressed),
// through the real `unfurl --terminal`: every part comes out, into early/
// ... and main/ as unmkinitramfs lays them out; a plain cpio archive still
// comes out in the directory itself; a cut part fails the run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/tree.h"

namespace unfurl::test {
namespace {

using K = TreeEntry::Kind;

// The newc cpio archive of `tree`, through `compressor` when given one.
std::string cpioOf(const std::string& root, const std::string& name, const std::vector<TreeEntry>& tree,
                   const std::vector<std::string>& compressor = {}) {
  const std::string source = root + "/" + name;
  makeTree(source, tree);
  std::string list;
  for (const std::string& path : listTree(source)) list += path + '\0';
  const std::string cpio = runSampleTool({"cpio", "-o", "-0", "-H", "newc", "--quiet"}, source, list);
  return compressor.empty() ? cpio : runSampleTool(compressor, {}, cpio);
}

const std::vector<TreeEntry> kMicrocode{{K::Directory, "kernel", ""},
                                        {K::Directory, "kernel/x86", ""},
                                        {K::Directory, "kernel/x86/microcode", ""},
                                        {K::File, "kernel/x86/microcode/GenuineIntel.bin", "microcode\n"}};
const std::vector<TreeEntry> kAmdMicrocode{{K::Directory, "kernel", ""},
                                           {K::Directory, "kernel/x86", ""},
                                           {K::Directory, "kernel/x86/microcode", ""},
                                           {K::File, "kernel/x86/microcode/AuthenticAMD.bin", "amd\n"}};
const std::vector<TreeEntry> kMain{{K::File, "init", "#!/bin/sh\n"},
                                   {K::Directory, "bin", ""},
                                   {K::File, "bin/busybox", binaryContent(5000)},
                                   {K::Symlink, "bin/sh", "busybox"}};

struct InitramfsCase {
  std::string name;
  std::vector<std::string> compressor;  // of the main part
  bool twoEarlyParts;
};

void PrintTo(const InitramfsCase& c, std::ostream* out) { *out << c.name; }

class Initramfs : public ::testing::TestWithParam<InitramfsCase> {};

TEST_P(Initramfs, EveryPartComesOut) {
  const InitramfsCase& c = GetParam();
  TempDir root;
  std::string image = cpioOf(root.path(), "early-source", kMicrocode);
  std::vector<TreeEntry> expected;
  auto under = [&expected](const std::string& folder, const std::vector<TreeEntry>& tree) {
    expected.push_back({K::Directory, folder, ""});
    for (TreeEntry entry : tree) {
      entry.path = folder + "/" + entry.path;
      expected.push_back(entry);
    }
  };
  under("early", kMicrocode);
  if (c.twoEarlyParts) {
    image += cpioOf(root.path(), "early2-source", kAmdMicrocode);
    under("early2", kAmdMicrocode);
  }
  image += cpioOf(root.path(), "main-source", kMain, c.compressor);
  under("main", kMain);
  makeDirectories(root / "boot");
  writeFile(root / "boot/initrd.img-6.1.0-18-amd64", image);
  makeTree(root / "expected", expected);
  OpenedArchive opened = openWithUnfurl(root.path(), root / "boot/initrd.img-6.1.0-18-amd64");
  ASSERT_EQ(opened.result.exitStatus, 0) << opened.result.describe();
  EXPECT_EQ(compareTrees(root / "expected", opened.directory), "");
}

INSTANTIATE_TEST_SUITE_P(Parts, Initramfs,
                         ::testing::Values(InitramfsCase{"Gzip", {"gzip", "-c"}, false},
                                           InitramfsCase{"Zstd", {"zstd", "-q", "-c"}, false},
                                           InitramfsCase{"XzAfterTwoEarlyParts", {"xz", "--check=crc32", "-c"}, true},
                                           InitramfsCase{"UncompressedMain", {}, false}),
                         [](const ::testing::TestParamInfo<InitramfsCase>& test) { return test.param.name; });

TEST(InitramfsOnePart, APlainCpioArchiveComesOutAsBefore) {
  TempDir root;
  makeDirectories(root / "archives");
  // GNU cpio pads the archive with zeros to whole blocks: padding, not a part.
  writeFile(root / "archives/plain.cpio", cpioOf(root.path(), "source", kMain));
  makeTree(root / "expected", kMain);
  OpenedArchive opened = openWithUnfurl(root.path(), root / "archives/plain.cpio");
  ASSERT_EQ(opened.result.exitStatus, 0) << opened.result.describe();
  EXPECT_EQ(compareTrees(root / "expected", opened.directory), "");
}

TEST(InitramfsCut, ACutMainPartFails) {
  TempDir root;
  const std::string main = cpioOf(root.path(), "main-source", kMain, {"gzip", "-c"});
  makeDirectories(root / "boot");
  writeFile(root / "boot/initrd.img", cpioOf(root.path(), "early-source", kMicrocode) + main.substr(0, main.size() / 2));
  OpenedArchive opened = openWithUnfurl(root.path(), root / "boot/initrd.img");
  EXPECT_EQ(opened.result.exitStatus, 1) << opened.result.describe();
  EXPECT_NE(opened.result.err, "");
}

}  // namespace
}  // namespace unfurl::test
