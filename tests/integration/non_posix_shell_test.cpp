// A shell that does not read POSIX quoting never runs a command: with tcsh
// a ` inside double quotes still runs what it encloses, so a file name
// could run commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/file_manager.h"
#include "support/process.h"

namespace unfurl {
namespace {

using test::ProcessResult;
using test::TempDir;
using ::testing::HasSubstr;

class NonPosixShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(createDirectory(dir_ / "content").ok());
    ASSERT_TRUE(createDirectory(dir_ / "temp").ok());
    ASSERT_TRUE(writeContentsToFile(dir_ / "content/file.txt", "hello\n").ok());
    ProcessResult tar = test::runProcess({"tar", "-czf", archive_, "-C", dir_ / "content", "file.txt"});
    ASSERT_EQ(tar.exitStatus, 0) << tar.describe();
  }
  ProcessResult open(const std::string& shell) {
    return test::runUnfurl({"--terminal", "--on-quit", "keep", "-TempFilesDirectory", dir_ / "temp",
                            "-DefaultShell", shell, "--", archive_},
                           dir_ / "scratch", dir_.path());
  }
  // Every file named PWNED below the test's directory (the home directory,
  // where "cd" goes, is in it).
  std::string pwned() {
    return test::runProcess({"find", dir_.path(), "-name", "PWNED"}).out;
  }

  TempDir dir_;
  std::string archive_ = dir_ / "x`cd;touch PWNED`y.tar.gz";
};

TEST_F(NonPosixShellTest, TcshAsTheDefaultShellRunsNothingAndSaysWhy) {
  const std::string tcsh = test::findOnPath("tcsh");
  ASSERT_FALSE(tcsh.empty()) << "tcsh is not installed (scripts/install-deps --test installs it)";
  const ProcessResult result = open(tcsh);
  EXPECT_EQ(result.exitStatus, 1) << result.describe();
  EXPECT_THAT(result.err, HasSubstr("unfurl: " + tcsh +
                                    " does not read POSIX shell quoting, so Unfurl will not run commands with it; "
                                    "set DefaultShell (or the entry's \"shell\") to a POSIX shell such as /bin/sh\n"));
  EXPECT_EQ(pwned(), "");
}

TEST_F(NonPosixShellTest, APosixShellOpensTheSameNameAsAName) {
  const ProcessResult result = open("/bin/sh");
  EXPECT_EQ(result.exitStatus, 0) << result.describe();
  EXPECT_EQ(pwned(), "");
  const std::string directory = result.out.substr(0, result.out.find('\n'));
  EXPECT_EQ(contentsOfFile(directory + "/file.txt").optional(), std::optional<std::string>("hello\n"))
      << result.describe();
}

}  // namespace
}  // namespace unfurl
