/*
 * Tests listing a directory through an already open descriptor, against real entries in a
 * temporary directory. Each test gets a fresh descriptor from SetUp, and both the creation of
 * files and the listings go through it. The listing comes back as a Result, so a test checks ok()
 * before it reads the entries, or the error number on failure.
 */
#include "foundation/directory_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "support/process.h"

namespace unfurl {
namespace {

class DirectoryEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    // TearDown runs even after a fatal failure in SetUp, when fd_ is still negative.
    if (fd_ >= 0) ::close(fd_);
  }
  void makeFile(const std::string& name) {
    // O_EXCL makes a name used twice in one test fail here instead of reusing the file.
    const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
  }

  test::TempDir dir_{"directory-entries"};
  int fd_ = -1;
};

TEST_F(DirectoryEntriesTest, ListsEveryKindOnceWithoutDotsAndWithItsType) {
  makeFile("file");
  makeFile("caf\xe9 \n name");  // not UTF-8, with a newline: kept as bytes
  ASSERT_EQ(::mkdirat(fd_, "folder", 0700), 0);
  ASSERT_EQ(::symlinkat("file", fd_, "link"), 0);
  ASSERT_EQ(::mkfifoat(fd_, "fifo", 0600), 0);

  const Result<std::vector<DirectoryEntry>> entries = directoryEntries(fd_);
  ASSERT_TRUE(entries.ok()) << entries.status().describe();
  std::map<std::string, unsigned char> types;
  // emplace gives false for a name already in the map, so a repeated entry fails here; the map
  // alone would hide it.
  for (const DirectoryEntry& entry : *entries) EXPECT_TRUE(types.emplace(entry.name, entry.type).second) << entry.name;
  const std::map<std::string, unsigned char> expected = {
      {"file", DT_REG}, {"caf\xe9 \n name", DT_REG}, {"folder", DT_DIR}, {"link", DT_LNK}, {"fifo", DT_FIFO}};
  // With equal sizes and each expected name found below, no extra entry such as "." can slip
  // through.
  ASSERT_EQ(types.size(), expected.size());
  for (const auto& [name, type] : expected) {
    ASSERT_EQ(types.count(name), 1u) << name;
    // A file system that does not say gives DT_UNKNOWN, never a wrong type.
    EXPECT_TRUE(types[name] == type || types[name] == DT_UNKNOWN) << name << ": " << int(types[name]);
  }
}

TEST_F(DirectoryEntriesTest, AnEmptyDirectoryHasNoEntries) {
  const Result<std::vector<std::string>> names = directoryNames(fd_);
  ASSERT_TRUE(names.ok()) << names.status().describe();
  EXPECT_TRUE(names->empty());
}

TEST_F(DirectoryEntriesTest, ALimitCountsRealEntriesOnly) {
  for (const char* name : {"a", "b", "c", "d", "e"}) makeFile(name);
  // Limits below, at and above the five files: 2 gives 2 names, 9 gives 5. If the dots counted, a
  // limit of 5 could give only 3.
  for (std::size_t limit : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{9}}) {
    const Result<std::vector<std::string>> names = directoryNames(fd_, limit);
    ASSERT_TRUE(names.ok());
    EXPECT_EQ(names->size(), std::min<std::size_t>(limit, 5)) << "limit " << limit;
    for (const std::string& name : *names) EXPECT_TRUE(name != "." && name != "..");
  }
}

TEST_F(DirectoryEntriesTest, TheCallersDescriptorStaysOpenAndReadsAgain) {
  makeFile("one");
  // Duplicated descriptors share one read position, so a listing that left it at the end could
  // make the second round come back empty.
  for (int round = 0; round < 3; ++round) {
    const Result<std::vector<std::string>> names = directoryNames(fd_);
    ASSERT_TRUE(names.ok()) << "round " << round << ": " << names.status().describe();
    EXPECT_EQ(*names, std::vector<std::string>{"one"});
  }
  EXPECT_GE(::fcntl(fd_, F_GETFD), 0);
}

TEST_F(DirectoryEntriesTest, WhatIsNoDirectoryIsAnErrorWithItsNumber) {
  makeFile("plain");
  const int file = ::openat(fd_, "plain", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  // The result is kept and the file closed before the checks, since a failed ASSERT returns at
  // once and would leave it open.
  const Result<std::vector<DirectoryEntry>> ofFile = directoryEntries(file);
  ::close(file);
  ASSERT_FALSE(ofFile.ok());
  EXPECT_EQ(ofFile.status().errorNumber(), ENOTDIR);

  const Result<std::vector<std::string>> ofNothing = directoryNames(-1);
  ASSERT_FALSE(ofNothing.ok());
  EXPECT_EQ(ofNothing.status().errorNumber(), EBADF);
}

}  // namespace
}  // namespace unfurl
