// Split archives: the part that opens a set and the parts it lacks, from
// the name opened and the names beside it (no file system touched, but for
// the last tests, which read real and crafted zip end records).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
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
  // No value means that no end record could be read, while 0 means a zip that is complete in one
  // file.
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
  EXPECT_EQ(set->missingCount, c.missing.size());
  // What is there is what the tool reads, the part that opens the set
  // among it unless that part is missing.
  for (const std::string& part : set->parts) {
    EXPECT_NE(std::find(c.beside.begin(), c.beside.end(), part.substr(3)), c.beside.end()) << part;
  }
  const bool firstMissing = std::find(c.missing.begin(), c.missing.end(), c.firstPart) != c.missing.end();
  EXPECT_EQ(std::count(set->parts.begin(), set->parts.end(), c.firstPart), firstMissing ? 0 : 1);
  for (const std::string& directory : asked) EXPECT_EQ(directory, "/d/");
}

// The last name belongs to another set. If it were counted, part 4 of "a" would be expected and
// reported missing.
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
    [](const ::testing::TestParamInfo<VolumeCase>& info) { return std::string(info.param.name); });

// A directory that may be searched but not read lists nothing: the part
// opened is there all the same, and the others are looked for one by one.
TEST(VolumeSetUnreadableDirectory, FindsThePartsByLookingForEach) {
  // Stands in for the file system: the listing below is always empty, and only the third function,
  // which looks up one path, knows these names.
  const std::vector<std::string> there{"/d/a.7z.001", "/d/a.7z.002", "/d/b.z01", "/d/b.zip"};
  VolumeProbe probe{[](const std::string&) { return std::vector<std::string>{}; },
                    [](const std::string&) { return std::optional<unsigned>(2); },
                    [&](const std::string& path) { return std::find(there.begin(), there.end(), path) != there.end(); }};
  // Part 2 is known from the name opened, part 1 has to be looked up. No part 3 is found, so the
  // set ends at 2 and lacks nothing.
  std::optional<VolumeSet> set = volumeSetFor("/d/a.7z.002", probe);
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->firstPart, "/d/a.7z.001");
  EXPECT_TRUE(set->missingParts.empty());
  // Opened at the first part the answer is the same, so the search also goes upwards from the part
  // opened.
  set = volumeSetFor("/d/a.7z.001", probe);
  ASSERT_TRUE(set.has_value());
  EXPECT_TRUE(set->missingParts.empty());
  // Here the end record gives the count of 2. That is why .z02 is reported missing, although
  // nothing beside the archive hints at it.
  set = volumeSetFor("/d/b.z01", probe);
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->firstPart, "/d/b.zip");
  EXPECT_EQ(set->missingParts, std::vector<std::string>{"/d/b.z02"});
}

// What a name or an end record claims is bounded: a set said to have more
// parts than one can hold is no set, a stray part numbered beyond the bound
// is no part, and a set that lacks thousands of parts names the first few
// and counts the rest. The probe gives up after a generous number of looks,
// so that a set taken for billions of parts fails here instead of spinning.
struct ClaimCase {
  const char* name;
  std::string opened;
  std::vector<std::string> beside;
  std::optional<unsigned> zipRecord;
  bool isSet;
  std::vector<std::string> parts;
  std::size_t missingCount;
  std::vector<std::string> missing;  ///< the ones named
};

class VolumeClaimTest : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(VolumeClaimTest, BoundsWhatIsClaimed) {
  const ClaimCase& c = GetParam();
  std::size_t looks = 0;
  VolumeProbe probe{[&](const std::string&) { return c.beside; }, [&](const std::string&) { return c.zipRecord; },
                    [&](const std::string&) {
                      if (++looks > 4 * kMostVolumeParts) throw std::runtime_error("the probe does not end");
                      return false;
                    }};
  const std::optional<VolumeSet> set = volumeSetFor(c.opened, probe);
  ASSERT_EQ(set.has_value(), c.isSet);
  if (!set) return;
  EXPECT_EQ(set->parts, c.parts);
  EXPECT_EQ(set->missingCount, c.missingCount);
  EXPECT_EQ(set->missingParts, c.missing);
}

INSTANTIATE_TEST_SUITE_P(
    Claims, VolumeClaimTest,
    ::testing::Values(
        // A Zip64 locator claiming 4,294,967,295 disks, a plain end record
        // claiming 65,535: the zip is opened as one of a single part.
        ClaimCase{"Zip64LocatorClaimsEveryDisk", "/d/a.zip", {"a.zip"}, 4294967294u, false, {}, 0, {}},
        ClaimCase{"EndRecordClaimsTheMostDisks", "/d/a.zip", {"a.zip"}, 65534u, false, {}, 0, {}},
        ClaimCase{"JustMoreThanASetHolds", "/d/a.zip", {"a.zip"}, kMostVolumeParts + 1, false, {}, 0, {}},
        // The parts beside still make a set; the record is not believed.
        ClaimCase{"ImpossibleRecordWithPartsBeside", "/d/a.z01", {"a.z01", "a.zip"}, 65534u, true,
                  {"/d/a.z01", "/d/a.zip"}, 0, {}},
        ClaimCase{"ThousandsMissingBeforeTheZip", "/d/a.zip", {"a.zip"}, kMostVolumeParts, true, {"/d/a.zip"},
                  kMostVolumeParts, {"/d/a.z01", "/d/a.z02", "/d/a.z03", "/d/a.z04", "/d/a.z05"}},
        ClaimCase{"NumberedBeyondTheBound", "/d/a.7z.999999", {"a.7z.999999"}, {}, false, {}, 0, {}},
        ClaimCase{"ZPartBeyondTheBound", "/d/a.z99999", {"a.z99999", "a.zip"}, 0u, false, {}, 0, {}},
        ClaimCase{"StrayPartBeyondTheBound", "/d/a.7z.002", {"a.7z.001", "a.7z.002", "a.7z.50000"}, {}, true,
                  {"/d/a.7z.001", "/d/a.7z.002"}, 0, {}},
        ClaimCase{"LastPartThatASetHolds", "/d/a.7z.4096", {"a.7z.4096"}, {}, true, {"/d/a.7z.4096"},
                  kMostVolumeParts - 1, {"/d/a.7z.0001", "/d/a.7z.0002", "/d/a.7z.0003", "/d/a.7z.0004", "/d/a.7z.0005"}}),
    [](const ::testing::TestParamInfo<ClaimCase>& info) { return std::string(info.param.name); });

// The real probe on crafted end records: it reads what they claim, and the
// set it makes of them is bounded all the same.
TEST(VolumeSetFileSystem, CraftedEndRecordsMakeNoEndlessSet) {
  test::TempDir root;
  struct Crafted {
    const char* file;
    std::string bytes;
    std::optional<unsigned> before;
    bool isSet;
  };
  const std::vector<Crafted> crafted{
      {"every-disk.zip", test::zipClaimingDisks(0xFFFFFFFFu, 0xFFFF), 4294967294u, false},
      {"most-disks.zip", test::zipClaimingDisks(1, 0xFFFE), 65534u, false},
      {"three-disks.zip", test::zipClaimingDisks(3, 0xFFFF), 2u, true},
      {"no-disk.zip", test::zipClaimingDisks(0, 0xFFFF), std::nullopt, false},
  };
  VolumeProbe probe = fileSystemVolumeProbe();
  std::size_t looks = 0;
  probe.exists = [&looks, exists = probe.exists](const std::string& path) {
    if (++looks > 4 * kMostVolumeParts) throw std::runtime_error("the probe does not end");
    return exists(path);
  };
  for (const Crafted& c : crafted) {
    SCOPED_TRACE(c.file);
    looks = 0;
    test::writeFile(root / c.file, c.bytes);
    EXPECT_EQ(probe.partsBeforeZip(root / c.file), c.before);
    const std::optional<VolumeSet> set = volumeSetFor(root / c.file, probe);
    EXPECT_EQ(set.has_value(), c.isSet);
    if (set) {
      EXPECT_EQ(set->missingCount, 2u);
    }
  }
}

// No look of the probe waits or reads what is not a regular file: a FIFO
// (which nothing will ever write), a device and a folder named like the
// zip of a set are not even opened (inotify would hear of it); each is left
// to the checks that name it.
TEST(VolumeSetFileSystem, TheProbeOpensNothingButRegularFiles) {
  test::TempDir root;
  ASSERT_EQ(::mkfifo((root / "fifo.zip").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((root / "folder.zip").c_str(), 0700), 0);
  std::vector<std::string> watched{"fifo.zip", "folder.zip"};
  // Only root makes a device node; a copy of /dev/zero that no one else opens.
  if (::mknod((root / "zero.zip").c_str(), S_IFCHR | 0600, ::makedev(1, 5)) == 0) watched.push_back("zero.zip");
  test::writeFile(root / "fifo.z01", "");
  const int events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(events, 0);
  for (const std::string& name : watched) ASSERT_GE(::inotify_add_watch(events, (root / name).c_str(), IN_OPEN), 0);

  const VolumeProbe probe = fileSystemVolumeProbe();
  for (const std::string& name : watched) EXPECT_EQ(probe.partsBeforeZip(root / name), std::nullopt) << name;
  const std::optional<VolumeSet> set = volumeSetFor(root / "fifo.z01", probe);
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->parts, (std::vector<std::string>{root / "fifo.z01", root / "fifo.zip"}));

  alignas(inotify_event) char buffer[4096];
  const ssize_t got = ::read(events, buffer, sizeof buffer);
  EXPECT_LT(got, 0) << "the probe opened a file that is not a regular one";
  if (got > 0) {
    const auto* event = reinterpret_cast<const inotify_event*>(buffer);
    for (int descriptor = 1; descriptor <= static_cast<int>(watched.size()); ++descriptor) {
      if (event->wd == descriptor) ADD_FAILURE() << "opened: " << watched[descriptor - 1];
    }
  }
  ::close(events);
}

// The end record of real zips: zip -s writes the number of the .zip's part.
TEST(VolumeSetFileSystem, ReadsThePartsFromARealSplitZip) {
  test::TempDir root;
  test::writeFile(root / "big", test::binaryContent(200000) + std::string(180000, 'x'));
  std::string random;
  // Produces the same bytes on every run without a random generator: unsigned arithmetic of which
  // only the low byte is kept.
  for (unsigned i = 0; i < 150000; ++i) random.push_back(static_cast<char>((i * 7919u + (i >> 3) * 104729u) & 0xffu));
  test::writeFile(root / "noise", random);
  // With -0 the files are stored without compression, so their size decides the number of parts.
  // The 180000 equal bytes alone exceed two parts of 65536; compressed they would shrink to almost
  // nothing.
  test::runSampleTool({"zip", "-q", "-0", "-s", "64k", "split.zip", "big", "noise"}, root.path());
  test::runSampleTool({"zip", "-q", "plain.zip", "big"}, root.path());
  const VolumeProbe probe = fileSystemVolumeProbe();
  const std::optional<unsigned> parts = probe.partsBeforeZip(root / "split.zip");
  ASSERT_TRUE(parts.has_value());
  EXPECT_GE(*parts, 2u);
  // The record's count is also the number of the last part before the .zip, written with at least
  // two digits: 2 means split.z02.
  EXPECT_TRUE(test::pathExists(root / ("split.z" + std::string(*parts < 10 ? "0" : "") + std::to_string(*parts))));
  // An ordinary zip gives 0, while a file that is no zip gives no value at all. The two answers
  // must stay apart, since a missing value does not say that there are no parts.
  EXPECT_EQ(probe.partsBeforeZip(root / "plain.zip"), 0u);
  EXPECT_EQ(probe.partsBeforeZip(root / "big"), std::nullopt);

  // Opened at a part, the real set leads to its .zip, and the parts named by the record are all
  // found on disk.
  const std::optional<VolumeSet> set = volumeSetFor(root / "split.z01", probe);
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->firstPart, root / "split.zip");
  EXPECT_TRUE(set->missingParts.empty());
  EXPECT_FALSE(volumeSetFor(root / "plain.zip", probe).has_value());
}

}  // namespace
}  // namespace unfurl
