// Names with "\" in the top of an unpacked tree become their folders, made
// through descriptors: never through a link, never over an entry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "decompression/backslash_names.h"
#include "foundation/file_manager.h"
#include "support/process.h"

namespace unfurl {
namespace {

using ::testing::UnorderedElementsAre;

TEST(BackslashNames, ALinkOrAFileInTheWayLeavesTheName) {
  test::TempDir root;
  ASSERT_TRUE(createDirectory(root / "outside").ok());
  ASSERT_TRUE(createDirectory(root / "top").ok());
  ASSERT_EQ(::symlink((root / "outside").c_str(), (root / "top/lnk").c_str()), 0);
  ASSERT_TRUE(writeContentsToFile(root / "top/lnk\\through.txt", "through\n").ok());
  ASSERT_TRUE(writeContentsToFile(root / "top/file", "plain\n").ok());
  ASSERT_TRUE(writeContentsToFile(root / "top/file\\below.txt", "below\n").ok());
  ASSERT_TRUE(writeContentsToFile(root / "top/a\\b\\c.txt", "deep\n").ok());
  ASSERT_TRUE(writeContentsToFile(root / "top/a\\b", "taken\n").ok());
  const int fd = ::open((root / "top").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const BackslashSplit split = splitBackslashNames(fd);
  ::close(fd);
  EXPECT_THAT(split.left, UnorderedElementsAre("lnk\\through.txt", "file\\below.txt", "a\\b\\c.txt"));
  // "a\b" went to a/b first (names go in order), so "a\b\c.txt" found a
  // file where its folder goes.
  EXPECT_EQ(split.moved, 1u);
  EXPECT_EQ(contentsOfFile(root / "top/a/b").value_or("(none)"), "taken\n");
  EXPECT_EQ(contentsOfFile(root / "top/a\\b\\c.txt").value_or("(none)"), "deep\n");
  EXPECT_THAT(contentsOfDirectory(root / "outside").value_or(std::vector<std::string>{"?"}), ::testing::IsEmpty());
}

TEST(BackslashNames, AZipFromElsewhereOrNoZipIsNotTakenForOne) {
  test::TempDir root;
  ASSERT_TRUE(writeContentsToFile(root / "text.zip", "no zip at all, but words").ok());
  EXPECT_EQ(readZipDirectory(root / "text.zip"), std::nullopt);
  EXPECT_EQ(readZipDirectory(root / "missing.zip"), std::nullopt);
  ASSERT_TRUE(createDirectory(root / "c").ok());
  ASSERT_TRUE(writeContentsToFile(root / "c/a.txt", "a\n").ok());
  test::runSampleTool({"zip", "-q", root / "unix.zip", "a.txt"}, root / "c");
  const std::optional<std::vector<ZipDirectoryEntry>> unix = readZipDirectory(root / "unix.zip");
  ASSERT_TRUE(unix);
  EXPECT_FALSE(zipUsesBackslashSeparators(*unix));
}

}  // namespace
}  // namespace unfurl
