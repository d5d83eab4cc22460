// The tests' temporary directories: the usual place, and the one in memory
// that the tests making thousands of directories ask for.
#include <gtest/gtest.h>

#include <linux/magic.h>
#include <sys/statfs.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/process.h"

namespace unfurl::test {
namespace {

bool onTmpfs(const std::string& path) {
  struct statfs fileSystem {};
  return ::statfs(path.c_str(), &fileSystem) == 0 && fileSystem.f_type == TMPFS_MAGIC;
}

// Sets TMPDIR for one test and puts back what it was.
class TmpdirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* value = std::getenv("TMPDIR")) saved_ = value;
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  static void setTmpdir(const std::optional<std::string>& value) {
    if (value) {
      ::setenv("TMPDIR", value->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(TmpdirTest, TheUsualPlaceIsTmpdirOrTmp) {
  struct Case {
    std::optional<std::string> tmpdir;
    std::string base;
  };
  for (const Case& c : {Case{std::nullopt, "/tmp"}, Case{"", "/tmp"}, Case{"/var/tmp", "/var/tmp"}}) {
    SCOPED_TRACE(c.tmpdir.value_or("unset"));
    setTmpdir(c.tmpdir);
    EXPECT_EQ(temporaryDirectoryBase(), c.base);
    TempDir dir("unfurl-base", temporaryDirectoryBase());
    EXPECT_EQ(dir.path().rfind(c.base + "/unfurl-base-", 0), 0u) << dir.path();
  }
}

// A TMPDIR on a disk gives way to /dev/shm; one already in memory is kept,
// and so is a disk's when there is no tmpfs to write to.
TEST_F(TmpdirTest, TheDirectoryInMemoryIsATmpfsWheneverThereIsOne) {
  const std::string disk = UNFURL_SOURCE_DIR;
  if (onTmpfs(disk)) GTEST_SKIP() << "the source tree is on a tmpfs: no disk to start from";
  const bool shm = onTmpfs("/dev/shm") && ::access("/dev/shm", W_OK | X_OK) == 0;

  setTmpdir(disk);
  EXPECT_EQ(memoryTemporaryDirectoryBase(), shm ? "/dev/shm" : disk);
  {
    TempDir dir("unfurl-memory", memoryTemporaryDirectoryBase());
    EXPECT_EQ(onTmpfs(dir.path()), shm) << dir.path();
  }
  if (!shm) GTEST_SKIP() << "no writable tmpfs at /dev/shm";
  TempDir inMemory("unfurl-tmpdir", "/dev/shm");
  setTmpdir(inMemory.path());
  EXPECT_EQ(memoryTemporaryDirectoryBase(), inMemory.path());
}

}  // namespace
}  // namespace unfurl::test
