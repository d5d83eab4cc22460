// The pieces of unpacking next to the archive and of the checks made
// before a run, on real directories: numbered names, moving a result into
// place without replacing anything, removing a private directory that was
// not used, which programs of an entry are missing, and the check of the
// "debian_packages" key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/preflight.h"
#include "config/configuration.h"
#include "decompression/unpack_here.h"
#include "foundation/file_manager.h"
#include "foundation/property_list.h"
#include "support/test_bundle.h"

namespace unfurl {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

struct NumberedCase {
  const char* name;
  bool isDirectory;
  const char* expected;
};

TEST(NumberedName, PutsTheNumberBeforeAFilesExtensionAndAfterAFoldersName) {
  // Only the last extension of a file counts, so photos.tar is split before ".tar". A dot in a
  // folder's name starts no extension, and neither does the leading dot of ".profile".
  const NumberedCase cases[] = {
      {"proj", true, "proj (2)"},
      {"proj.v2", true, "proj.v2 (2)"},
      {"notes.txt", false, "notes (2).txt"},
      {"photos.tar", false, "photos (2).tar"},
      {"README", false, "README (2)"},
      {".profile", false, ".profile (2)"},
  };
  for (const NumberedCase& c : cases) EXPECT_EQ(numberedName(c.name, 2, c.isDirectory), c.expected) << c.name;
  EXPECT_EQ(numberedName("proj", 10, true), "proj (10)");
}

TEST(NumberedName, StaysWithinTheLengthOfANameWithoutSplittingACharacter) {
  // A name may have 255 bytes and " (2)" takes four, which leaves 251 for the stem. With ".c" to
  // keep as well, 249 are left, and the result is again 255 bytes long.
  EXPECT_EQ(numberedName(std::string(255, 'a'), 2, true), std::string(251, 'a') + " (2)");
  EXPECT_EQ(numberedName(std::string(253, 'a') + ".c", 2, false), std::string(249, 'a') + " (2).c");
  std::string accents;
  for (int i = 0; i < 127; ++i) accents += "\u00e9";  // two bytes each
  const std::string numbered = numberedName(accents, 2, false);
  // The 127 characters take 254 bytes and 251 may stay, but byte 251 is the first half of a
  // character. The cut falls back to 250 bytes, which is 125 whole characters.
  EXPECT_EQ(numbered, accents.substr(0, 250) + " (2)");
  // The part after the first letter is 253 bytes long and leaves no room for the number, so the
  // name is cut as a whole to 251 bytes: "x." and 249 letters.
  EXPECT_EQ(numberedName("x." + std::string(252, 'e'), 2, false), "x." + std::string(249, 'e') + " (2)")
      << "an extension too long to keep whole is part of the stem";
}

// Starts from a folder holding nothing but proj.tar.gz. Its content is plain text, which is enough
// because these tests put the unpacked items into the private directory themselves.
class UnpackHereUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = test::makeTempDirectory();
    archive_ = folder_ + "/proj.tar.gz";
    ASSERT_TRUE(writeContentsToFile(archive_, "archive").ok());
  }
  void TearDown() override { (void)removeItem(folder_); }
  std::vector<std::string> entries() const {
    // Directory order is unspecified; sorting lets tests compare with ElementsAre, which depends
    // on order.
    std::vector<std::string> names = *contentsOfDirectory(folder_);
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string folder_;
  std::string archive_;
};

TEST_F(UnpackHereUnitTest, ThePrivateDirectoryIsTheUsersOwnAndGoesWhenTheResultIsNotPlaced) {
  // The handle is declared outside the block so that it outlives the request. The end of the block
  // destroys the UnpackHere object, and that alone has to remove the directory, including the
  // partial file in it.
  DirectoryHandle work;
  {
    std::optional<UnpackHere> here = UnpackHere::prepare(archive_, &work, nullptr);
    ASSERT_TRUE(here);
    EXPECT_EQ(here->folder(), folder_);
    struct stat status {};
    ASSERT_EQ(::fstat(work.descriptor(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(status.st_uid, ::geteuid());
    EXPECT_THAT(work.path(), HasSubstr(folder_ + "/.unfurl-"));
    ASSERT_TRUE(writeNewFileAt(work.descriptor(), "partial", "half"));
  }
  EXPECT_THAT(entries(), ElementsAre("proj.tar.gz")) << "a request that did not finish left something";
}

// Where someone else may rename entries, the private directory (and the
// result) could be swapped for theirs: such a folder is not used, and
// nothing is made in it; a sticky one is.
TEST_F(UnpackHereUnitTest, AFolderWhereOthersCouldRenameEntriesIsRefusedWithTheReason) {
  const struct {
    mode_t mode;
    const char* reason;  ///< empty: used
  } cases[] = {
      {0700, ""},
      {0755, ""},
      {0775, ""},  // the group is the user's own
      {01777, ""},
      {0777, "others may write to it and it has no sticky bit"},
      {0757, "others may write to it and it has no sticky bit"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(::chmod(folder_.c_str(), c.mode), 0);
    // A new directory may take its group from the one above it. Setting the effective group makes
    // 0775 a case of the user's own group wherever the temporary directory lies.
    ASSERT_EQ(::chown(folder_.c_str(), static_cast<uid_t>(-1), ::getegid()), 0);
    // Both are new in each round, so a reason from an earlier mode cannot carry over. An accepted
    // request goes out of scope at the end of the round and takes its private directory with it.
    DirectoryHandle work;
    UnpackHere::Refusal refusal;
    std::optional<UnpackHere> here = UnpackHere::prepare(archive_, &work, &refusal);
    EXPECT_EQ(here.has_value(), std::string(c.reason).empty()) << std::oct << c.mode;
    EXPECT_EQ(refusal.unsafeReason, c.reason) << std::oct << c.mode;
    if (!here) {
      EXPECT_EQ(refusal.folder, folder_);
      EXPECT_THAT(entries(), ElementsAre("proj.tar.gz")) << std::oct << c.mode;
    }
  }
}

TEST_F(UnpackHereUnitTest, AnItemIsMovedUnderTheFirstFreeNameAndTheTakenOnesAreLeftAlone) {
  // A file takes the plain name and a folder takes number 2, so the first free name is "proj (3)".
  // Neither may be overwritten or merged into.
  ASSERT_TRUE(writeContentsToFile(folder_ + "/proj", "a file of the user's").ok());
  ASSERT_TRUE(createDirectory(folder_ + "/proj (2)").ok());
  DirectoryHandle work;
  std::optional<UnpackHere> here = UnpackHere::prepare(archive_, &work, nullptr);
  ASSERT_TRUE(here);
  ASSERT_TRUE(createDirectoryAt(work.descriptor(), "proj", 0755).ok());
  // A single item is moved out under its own name, so the folder name passed here plays no part.
  std::optional<PlacedResult> placed = here->moveIntoPlace(work.descriptor(), "ignored");
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->path, folder_ + "/proj (3)");
  EXPECT_FALSE(placed->madeFolder);
  EXPECT_EQ(*contentsOfFile(folder_ + "/proj"), "a file of the user's");
  EXPECT_THAT(*contentsOfDirectory(folder_ + "/proj (2)"), IsEmpty()) << "merged into an existing folder";
  // Ending the request removes the emptied private directory, so the listing below would show a
  // leftover.
  here.reset();
  EXPECT_THAT(entries(), ElementsAre("proj", "proj (2)", "proj (3)", "proj.tar.gz"));
}

TEST_F(UnpackHereUnitTest, SeveralItemsMakeTheDirectoryItselfTheFolder) {
  DirectoryHandle work;
  std::optional<UnpackHere> here = UnpackHere::prepare(archive_, &work, nullptr);
  ASSERT_TRUE(here);
  ASSERT_TRUE(writeNewFileAt(work.descriptor(), "a", "a"));
  ASSERT_TRUE(writeNewFileAt(work.descriptor(), "b", "b"));
  // With two items the private directory itself is renamed to the given name, which is why
  // madeFolder is true here and false for a single item.
  std::optional<PlacedResult> placed = here->moveIntoPlace(work.descriptor(), "proj");
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->path, folder_ + "/proj");
  EXPECT_TRUE(placed->madeFolder);
  struct stat status {};
  ASSERT_EQ(::stat(placed->path.c_str(), &status), 0);
  // The directory was private, 0700, while it was being filled. Once in place it has the mode of
  // an ordinary new folder, for instance 0755 under a umask of 022.
  EXPECT_EQ(status.st_mode & 07777, 0777u & ~currentUmask());
  // Ending the request must leave the directory alone once it has become the result; its contents
  // are checked after this for that reason.
  here.reset();
  EXPECT_THAT(*contentsOfDirectory(folder_ + "/proj"), UnorderedElementsAre("a", "b"));
}

TEST(CurrentUmask, IsReadWithoutBeingChanged) {
  const mode_t before = ::umask(027);
  EXPECT_EQ(currentUmask(), 027u);
  // umask returns the mask it replaces, so this call restores the old one and at the same time
  // shows that currentUmask left 027 in force.
  EXPECT_EQ(::umask(before), 027u);
}

class MissingProgramsTest : public ::testing::Test {
 protected:
  // Built on request, so a test can write its resources into bundle_ first.
  Bundle bundle() const { return Bundle(bundle_.bundlePath, {"en"}); }
  test::TestBundle bundle_;
};

TEST_F(MissingProgramsTest, NamesWhatIsNeitherBundledNorOnPathInTheEntrysOrder) {
  bundle_.writeResource("bundled-tool", "#!/bin/sh\n");
  CommandSettings entry;
  // "sh" is found on PATH and "bundled-tool" in the bundle, so neither is reported. The program
  // listed twice is named once, at its first place, and the order is not alphabetical.
  entry.wrappedPrograms = {"no-such-program-b", "sh", "bundled-tool", "no-such-program-a", "no-such-program-b"};
  EXPECT_THAT(missingPrograms(entry, bundle()), ElementsAre("no-such-program-b", "no-such-program-a"));
}

TEST_F(MissingProgramsTest, AProgramWithAlternativesIsMissingOnlyWhenNoneIsInstalled) {
  CommandSettings entry;
  entry.wrappedPrograms = {"gz", "lz"};
  entry.toolAlternatives = {{"gz", {"no-such-fast-gzip -p", "sh"}}, {"lz", {"no-such-plzip", "no-such-lzip -q"}}};
  // "gz" is satisfied by its second alternative, "sh". None of those for "lz" exists, and the last
  // one stands for it in the report, without its option "-q".
  EXPECT_THAT(missingPrograms(entry, bundle()), ElementsAre("no-such-lzip"));
  chooseTools(entry, bundle());
  EXPECT_THAT(missingPrograms(entry, bundle()), ElementsAre("no-such-lzip")) << "once the tools are chosen";
}

TEST(DebianPackagesKey, IsADictionaryOfPackageNames) {
  const struct {
    const char* value;
    const char* problem;
  } cases[] = {
      {"\"unar\"", "\"debian_packages\" must be a dictionary"},
      {"{ unar = (unar); }", "the package of \"unar\" in \"debian_packages\" must be a name"},
      {"{ unar = \"\"; }", "the package of \"unar\" in \"debian_packages\" must be a name"},
  };
  for (const auto& c : cases) {
    Result<PlistValue> list = parsePropertyList(
        std::string("( { file_extension = .rar; command = x; wrapped_programs = (unar); debian_packages = ") + c.value +
        "; } )");
    ASSERT_TRUE(list) << c.value;
    std::vector<std::string> problems;
    // A problem makes the whole list unusable, so no types are returned. Entries are counted from
    // 1 in the message, which lets a user find the faulty one in the file.
    EXPECT_FALSE(archiveTypesFrom(*list, "filesConfig.plist", problems)) << c.value;
    EXPECT_THAT(problems, ElementsAre(std::string("filesConfig.plist: entry 1: ") + c.problem));
  }
  Result<PlistValue> good = parsePropertyList(
      "( { file_extension = .rar; command = x; wrapped_programs = (unar); debian_packages = { unar = unar; }; } )");
  std::vector<std::string> problems;
  std::optional<std::vector<ArchiveType>> types = archiveTypesFrom(*good, "filesConfig.plist", problems);
  ASSERT_TRUE(types);
  EXPECT_EQ(types->front().debianPackages.at("unar"), "unar");
}

}  // namespace
}  // namespace unfurl
