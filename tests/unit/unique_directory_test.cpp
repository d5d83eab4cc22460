#include "utils/unique_directory.h"

#include "support/test_bundle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace unfurl {
namespace {

namespace fs = std::filesystem;

constexpr id_t kNobody = 65534;

class CreateUniqueDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    parent_ = test::makeTempDirectory();
    // Open to everyone, so that an unprivileged child can reach what is inside.
    ::chmod(parent_.c_str(), 0755);
  }
  void TearDown() override {
    for (const auto& entry : fs::recursive_directory_iterator(parent_))
      if (entry.is_directory()) ::chmod(entry.path().c_str(), 0755);
    fs::remove_all(parent_);
  }

  std::string path(const std::string& name) const { return parent_ + "/" + name; }
  void makeDirectory(const std::string& name) const { ASSERT_TRUE(fs::create_directory(path(name))); }
  void makeFile(const std::string& name) const { std::ofstream(path(name)) << "x"; }
  std::size_t entryCount() const { return std::distance(fs::directory_iterator(parent_), fs::directory_iterator()); }

  std::string parent_;
};

TEST_F(CreateUniqueDirectory, MakesTheFirstNumberInAnEmptyParent) {
  const auto made = createUniqueDirectoryAtPath(parent_, "X_%@", {});
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(*made, parent_ + "/X_0");
  EXPECT_TRUE(fs::is_directory(*made));
  EXPECT_TRUE(fs::is_empty(*made));
  EXPECT_EQ(entryCount(), 1u);
}

TEST_F(CreateUniqueDirectory, SkipsNamesTakenByDirectoriesOrFiles) {
  makeDirectory("X_0");
  makeFile("X_1");
  EXPECT_EQ(createUniqueDirectoryAtPath(parent_, "X_%@", {}), parent_ + "/X_2");
  EXPECT_TRUE(fs::is_empty(path("X_2")));
}

TEST_F(CreateUniqueDirectory, GivesUpAfterFiveHundredNumbers) {
  for (int i = 0; i < 500; ++i) makeDirectory("X_" + std::to_string(i));
  EXPECT_EQ(createUniqueDirectoryAtPath(parent_, "X_%@", {}), std::nullopt);
  EXPECT_FALSE(fs::exists(path("X_500")));
  EXPECT_EQ(entryCount(), 500u);
}

TEST_F(CreateUniqueDirectory, MakesOneAttemptWhateverTheMaximum) {
  makeDirectory("X_0");
  for (const int maximum : {1, 0, -5}) {
    SCOPED_TRACE("maximum " + std::to_string(maximum));
    EXPECT_EQ(createUniqueDirectoryAtPath(parent_, "X_%@", {}, maximum), std::nullopt);
    EXPECT_FALSE(fs::exists(path("X_1")));
  }
}

TEST_F(CreateUniqueDirectory, TriesUpToTheMaximum) {
  makeDirectory("X_0");
  EXPECT_EQ(createUniqueDirectoryAtPath(parent_, "X_%@", {}, 3), parent_ + "/X_1");
  makeDirectory("X_2");
  EXPECT_EQ(createUniqueDirectoryAtPath(parent_, "X_%@", {}, 3), std::nullopt);
  EXPECT_FALSE(fs::exists(path("X_3")));
}

TEST_F(CreateUniqueDirectory, UsesAPatternWithoutNumberOnce) {
  EXPECT_EQ(createUniqueDirectoryAtPath(parent_, "fixed", {}), parent_ + "/fixed");
  EXPECT_EQ(createUniqueDirectoryAtPath(parent_, "fixed", {}), std::nullopt);
  EXPECT_EQ(entryCount(), 1u);
}

TEST_F(CreateUniqueDirectory, ReadsThePatternLeftToRight) {
  struct Case {
    std::string pattern, expected;
  };
  const Case cases[] = {
      {"X_50%%_%@", "X_50%_0"},
      {"%%@%@", "%@0"},
      {"%%%@", "%0"},
      {"%@%@", "00"},
      {"X%d_%@", "X%d_0"},
      {"X_%@%", "X_0%"},
      {"U_my_data_%@", "U_my_data_0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(createUniqueDirectoryAtPath(parent_, c.pattern, {}), parent_ + "/" + c.expected);
    EXPECT_TRUE(fs::is_directory(path(c.expected)));
  }
}

TEST_F(CreateUniqueDirectory, MakesTheDirectoryWithTheGivenMode) {
  const mode_t oldMask = ::umask(022);
  const auto restricted = createUniqueDirectoryAtPath(parent_, "private_%@", {0700});
  const auto standard = createUniqueDirectoryAtPath(parent_, "standard_%@", {});
  ::umask(oldMask);
  ASSERT_TRUE(restricted && standard);
  struct stat status {};
  ASSERT_EQ(::stat(restricted->c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(standard->c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755u);
}

TEST_F(CreateUniqueDirectory, JoinsTheParentAsGiven) {
  EXPECT_EQ(createUniqueDirectoryAtPath(parent_ + "/", "X_%@", {}), parent_ + "/X_0");
  EXPECT_EQ(createUniqueDirectoryAtPath(parent_ + "/.", "X_%@", {}), parent_ + "/./X_1");
}

TEST_F(CreateUniqueDirectory, RefusesAMissingParent) {
  EXPECT_EQ(createUniqueDirectoryAtPath(path("missing"), "X_%@", {}), std::nullopt);
  EXPECT_FALSE(fs::exists(path("missing")));
}

TEST_F(CreateUniqueDirectory, RefusesAParentThatIsNotWritableWithoutTrying) {
  makeDirectory("read-only");
  ::chmod(path("read-only").c_str(), 0555);
  // The superuser may write anywhere. The check runs in a child whose real
  // ids (which access(2) judges by) are unprivileged while its effective ids
  // (which mkdir uses) stay the superuser's: any attempt would succeed. The
  // exit status says what the call returned.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::geteuid() == 0 && (::setresgid(kNobody, 0, 0) != 0 || ::setresuid(kNobody, 0, 0) != 0)) ::_exit(2);
    ::_exit(createUniqueDirectoryAtPath(path("read-only"), "X_%@", {}).has_value() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a directory was made; 2: could not change the real ids";
  EXPECT_TRUE(fs::is_empty(path("read-only")));
}

TEST(EscapePercentForPattern, DoublesEveryPercentSign) {
  EXPECT_EQ(escapePercentForPattern(""), "");
  EXPECT_EQ(escapePercentForPattern("a.tar"), "a.tar");
  EXPECT_EQ(escapePercentForPattern("50%"), "50%%");
  EXPECT_EQ(escapePercentForPattern("%@%%"), "%%@%%%%");
}

}  // namespace
}  // namespace unfurl
