// Split archives: the part that opens a set and the parts it lacks, from
// the name opened and the names beside it (no file system touched, but for
// the last test, which reads real zip end records).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "decompression/volume_set.h"
#include "support/process.h"
#include "support/tree.h"

namespace unfurl {
namespace {

struct VolumeCase {
  const char* name;
  std::string opened;
  std::vector<std::string> beside;     ///< the names in /d/
  std::optional<unsigned> zipRecord;   ///< what the .zip's end record says
  bool isSet;
  std::string firstPart;
  std::vector<std::string> missing;
};

class VolumeSetTest : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(VolumeSetTest, FindsTheFirstPartAndTheMissingOnes) {
  const VolumeCase& c = GetParam();
  std::vector<std::string> asked;
  VolumeProbe probe{[&](const std::string& directory) {
                      asked.push_back(directory);
                      return c.beside;
                    },
                    [&](const std::string&) { return c.zipRecord; },
                    /* exists: the listing alone answers */ {}};
  const std::optional<VolumeSet> set = volumeSetFor(c.opened, probe);
  ASSERT_EQ(set.has_value(), c.isSet);
  if (!set) return;
  EXPECT_EQ(set->firstPart, c.firstPart);
  EXPECT_EQ(set->missingParts, c.missing);
  for (const std::string& directory : asked) EXPECT_EQ(directory, "/d/");
}

const std::vector<std::string> k7z{"a.7z.001", "a.7z.002", "a.7z.003", "other.7z.004"};

INSTANTIATE_TEST_SUITE_P(
    Names, VolumeSetTest,
    ::testing::Values(
        VolumeCase{"SevenZipFirst", "/d/a.7z.001", k7z, {}, true, "/d/a.7z.001", {}},
        VolumeCase{"SevenZipLaterPart", "/d/a.7z.003", k7z, {}, true, "/d/a.7z.001", {}},
        VolumeCase{"SevenZipGap", "/d/a.7z.001", {"a.7z.001", "a.7z.003"}, {}, true, "/d/a.7z.001", {"/d/a.7z.002"}},
        VolumeCase{"SevenZipFirstMissing", "/d/a.7z.002", {"a.7z.002"}, {}, true, "/d/a.7z.001", {"/d/a.7z.001"}},
        VolumeCase{"SevenZipOnePart", "/d/a.7z.001", {"a.7z.001"}, {}, true, "/d/a.7z.001", {}},
        VolumeCase{"UpperCaseSevenZip", "/d/A.7Z.002", {"A.7Z.001", "A.7Z.002"}, {}, true, "/d/A.7Z.001", {}},
        VolumeCase{"ZipNumbered", "/d/a.zip.002", {"a.zip.001", "a.zip.002"}, {}, true, "/d/a.zip.001", {}},
        VolumeCase{"FourDigits", "/d/a.7z.0002", {"a.7z.0002"}, {}, true, "/d/a.7z.0001", {"/d/a.7z.0001"}},
        VolumeCase{"PartZeroIsNone", "/d/a.7z.000", {"a.7z.000"}, {}, false, "", {}},
        VolumeCase{"NumberedOtherType", "/d/a.tar.001", {"a.tar.001"}, {}, false, "", {}},
        VolumeCase{"NoNameBeforeIt", "/d/.7z.001", {".7z.001"}, {}, false, "", {}},
        VolumeCase{"RarFirst", "/d/a.part1.rar", {"a.part1.rar", "a.part2.rar"}, {}, true, "/d/a.part1.rar", {}},
        VolumeCase{"RarLaterPart", "/d/a.part3.rar", {"a.part1.rar", "a.part2.rar", "a.part3.rar"}, {}, true,
                   "/d/a.part1.rar", {}},
        VolumeCase{"RarPadded", "/d/a.part03.rar", {"a.part01.rar", "a.part03.rar"}, {}, true, "/d/a.part01.rar",
                   {"/d/a.part02.rar"}},
        VolumeCase{"PlainRar", "/d/a.rar", {"a.rar"}, {}, false, "", {}},
        VolumeCase{"RarPartWithoutNumber", "/d/a.part.rar", {"a.part.rar"}, {}, false, "", {}},
        VolumeCase{"InfoZipFromTheZip", "/d/a.zip", {"a.z01", "a.z02", "a.zip"}, 2u, true, "/d/a.zip", {}},
        VolumeCase{"InfoZipFromAPart", "/d/a.z02", {"a.z01", "a.z02", "a.zip"}, 2u, true, "/d/a.zip", {}},
        VolumeCase{"InfoZipLastPartMissing", "/d/a.zip", {"a.z01", "a.zip"}, 2u, true, "/d/a.zip", {"/d/a.z02"}},
        VolumeCase{"InfoZipEveryPartMissing", "/d/a.zip", {"a.zip"}, 1u, true, "/d/a.zip", {"/d/a.z01"}},
        VolumeCase{"InfoZipZipMissing", "/d/a.z01", {"a.z01", "a.z02"}, std::nullopt, true, "/d/a.zip",
                   {"/d/a.zip"}},
        VolumeCase{"InfoZipUpperCase", "/d/A.Z01", {"A.Z01", "A.ZIP"}, 1u, true, "/d/A.ZIP", {}},
        VolumeCase{"PlainZip", "/d/a.zip", {"a.zip", "b.z01"}, 0u, false, "", {}},
        VolumeCase{"PlainZipUnreadable", "/d/a.zip", {"a.zip"}, std::nullopt, false, "", {}},
        VolumeCase{"PlainTarGz", "/d/a.tar.gz", {"a.tar.gz"}, {}, false, "", {}},
        VolumeCase{"CompressZ", "/d/a.Z", {"a.Z"}, {}, false, "", {}}),
    [](const ::testing::TestParamInfo<VolumeCase>& test) { return std::string(test.param.name); });

// A directory that may be searched but not read lists nothing: the part
// opened is there all the same, and the others are looked for one by one.
TEST(VolumeSetUnreadableDirectory, FindsThePartsByLookingForEach) {
  const std::vector<std::string> there{"/d/a.7z.001", "/d/a.7z.002", "/d/b.z01", "/d/b.zip"};
  VolumeProbe probe{[](const std::string&) { return std::vector<std::string>{}; },
                    [](const std::string&) { return std::optional<unsigned>(2); },
                    [&](const std::string& path) { return std::find(there.begin(), there.end(), path) != there.end(); }};
  std::optional<VolumeSet> set = volumeSetFor("/d/a.7z.002", probe);
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->firstPart, "/d/a.7z.001");
  EXPECT_TRUE(set->missingParts.empty());
  set = volumeSetFor("/d/a.7z.001", probe);
  ASSERT_TRUE(set.has_value());
  EXPECT_TRUE(set->missingParts.empty());
  set = volumeSetFor("/d/b.z01", probe);
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->firstPart, "/d/b.zip");
  EXPECT_EQ(set->missingParts, std::vector<std::string>{"/d/b.z02"});
}

// The end record of real zips: zip -s writes the number of the .zip's part.
TEST(VolumeSetFileSystem, ReadsThePartsFromARealSplitZip) {
  test::TempDir root;
  test::writeFile(root / "big", test::binaryContent(200000) + std::string(180000, 'x'));
  std::string random;
  for (unsigned i = 0; i < 150000; ++i) random.push_back(static_cast<char>((i * 7919u + (i >> 3) * 104729u) & 0xffu));
  test::writeFile(root / "noise", random);
  test::runSampleTool({"zip", "-q", "-0", "-s", "64k", "split.zip", "big", "noise"}, root.path());
  test::runSampleTool({"zip", "-q", "plain.zip", "big"}, root.path());
  const VolumeProbe probe = fileSystemVolumeProbe();
  const std::optional<unsigned> parts = probe.partsBeforeZip(root / "split.zip");
  ASSERT_TRUE(parts.has_value());
  EXPECT_GE(*parts, 2u);
  EXPECT_TRUE(test::pathExists(root / ("split.z" + std::string(*parts < 10 ? "0" : "") + std::to_string(*parts))));
  EXPECT_EQ(probe.partsBeforeZip(root / "plain.zip"), 0u);
  EXPECT_EQ(probe.partsBeforeZip(root / "big"), std::nullopt);

  const std::optional<VolumeSet> set = volumeSetFor(root / "split.z01", probe);
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->firstPart, root / "split.zip");
  EXPECT_TRUE(set->missingParts.empty());
  EXPECT_FALSE(volumeSetFor(root / "plain.zip", probe).has_value());
}

}  // namespace
}  // namespace unfurl
