// Opening an archive that needs a password, driven through the recording
// front end: small shell commands stand in for the tool (the password
// command reads its line from standard input, as 7-Zip does), and the
// password panel answers as scripted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/foundation/file_manager.h"
#include "support/recording_ui.h"
#include "support/test_bundle.h"
#include "utils/task.h"

namespace unfurl {
namespace {

using test::RecordingFrontEnd;
using test::ScriptedPasswordPanel;
using test::TestBundle;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Without a password the "tool" leaves an empty file behind and says what
// 7-Zip says; with one it unpacks when the line it reads is "right".
constexpr const char* kConfig = R"((
  {
    file_extension = .locked;
    command = "cd %%TEMPORARY_DIRECTORY%% && : > leftover && echo 'ERROR: Wrong password : leftover' >&2 && exit 2";
    password_command = "cd %%TEMPORARY_DIRECTORY%% && read p && if [ \"$p\" = right ]; then echo unpacked > member.txt; else : > leftover; echo 'ERROR: Wrong password : leftover' >&2; exit 2; fi";
    password_error_patterns = ("Wrong password");
  },
  {
    file_extension = .broken;
    command = "echo 'ERROR: Data Error' >&2; exit 2";
    password_command = "exit 0";
    password_error_patterns = ("Wrong password");
  }
))";

class PasswordRetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle_.writeResource("filesConfig.plist", kConfig);
    frontEnd_ = std::make_unique<RecordingFrontEnd>(bundle_.settingsPath, bundle_.bundlePath);
    frontEnd_->start();
    frontEnd_->controller->applicationDidFinishLaunching();
    frontEnd_->application.runPostedCalls();
    ASSERT_TRUE(frontEnd_->alerts.shown.empty()) << "start-up failed";
    archive_ = bundle_.root + "/photos.locked";
    ASSERT_TRUE(writeFile(archive_, "not really an archive"));
  }
  RecordingFrontEnd& ui() { return *frontEnd_; }
  std::vector<std::string> questions() {
    std::vector<std::string> asked;
    for (const std::string& call : ui().log.calls)
      if (call.rfind("passwordPanel.", 0) == 0) asked.push_back(call);
    return asked;
  }
  // What is left in the working directory.
  std::vector<std::string> extractionDirectories() {
    return directoryContentsAtPath(*ui().controller->appWorkingDirectory()).value_or(std::vector<std::string>{"?"});
  }

  TestBundle bundle_;
  std::unique_ptr<RecordingFrontEnd> frontEnd_;
  std::string archive_;
};

TEST_F(PasswordRetryTest, AsksAndRunsThePasswordCommandWithThePasswordOnStandardInput) {
  ui().passwordPanel.answers.push_back(ScriptedPasswordPanel::given("right"));
  RequestOutcome outcome = ui().controller->decompressFile(archive_);
  ASSERT_EQ(outcome.status, RequestOutcome::Status::Done) << outcome.message << outcome.details;
  EXPECT_THAT(questions(), ElementsAre("passwordPanel.askPassword photos.locked"));
  ASSERT_EQ(ui().taskRunner.tasks.size(), 2u);
  EXPECT_EQ(ui().taskRunner.tasks[0].request.standardInput, nullptr);
  EXPECT_NE(ui().taskRunner.tasks[1].request.standardInput, nullptr);
  // What the run without the password left behind went before the next.
  EXPECT_THAT(*directoryContentsAtPath(*outcome.result), ElementsAre("member.txt"));
  EXPECT_EQ(ui().log.count("errorWindow"), 0);
}

TEST_F(PasswordRetryTest, AWrongPasswordAsksAgainSayingSo) {
  ui().passwordPanel.answers = {ScriptedPasswordPanel::given("wrong"), ScriptedPasswordPanel::given("also wrong"),
                                ScriptedPasswordPanel::given("right")};
  RequestOutcome outcome = ui().controller->decompressFile(archive_);
  ASSERT_EQ(outcome.status, RequestOutcome::Status::Done) << outcome.message << outcome.details;
  EXPECT_THAT(questions(), ElementsAre("passwordPanel.askPassword photos.locked",
                                       "passwordPanel.askPassword photos.locked afterWrongPassword",
                                       "passwordPanel.askPassword photos.locked afterWrongPassword"));
  EXPECT_THAT(*directoryContentsAtPath(*outcome.result), ElementsAre("member.txt"));
}

TEST_F(PasswordRetryTest, ThreeWrongPasswordsFailAndKeepNothing) {
  ui().passwordPanel.answers = {ScriptedPasswordPanel::given("a"), ScriptedPasswordPanel::given("b"),
                                ScriptedPasswordPanel::given("c"), ScriptedPasswordPanel::given("right")};
  RequestOutcome outcome = ui().controller->decompressFile(archive_);
  EXPECT_EQ(outcome.status, RequestOutcome::Status::Failed);
  EXPECT_EQ(questions().size(), 3u);
  EXPECT_EQ(ui().taskRunner.tasks.size(), 4u);
  EXPECT_THAT(extractionDirectories(), IsEmpty());
  EXPECT_EQ(ui().log.count("errorWindow.makeKeyAndOrderFront"), 1);
  EXPECT_EQ(ui().log.count("workspace.openFile"), 0);
}

TEST_F(PasswordRetryTest, CancelEndsTheRequestQuietlyAndRemovesItsDirectory) {
  ui().passwordPanel.answers = {ScriptedPasswordPanel::given("wrong"), ScriptedPasswordPanel::cancelled()};
  RequestOutcome outcome = ui().controller->decompressFile(archive_);
  EXPECT_EQ(outcome.status, RequestOutcome::Status::Cancelled);
  EXPECT_THAT(extractionDirectories(), IsEmpty());
  EXPECT_EQ(ui().log.count("errorWindow"), 0);
  EXPECT_EQ(ui().log.count("workspace"), 0);
}

TEST_F(PasswordRetryTest, NoOneToAskFailsAsNeedingAPassword) {
  RequestOutcome outcome = ui().controller->decompressFile(archive_);
  EXPECT_EQ(outcome.status, RequestOutcome::Status::Failed);
  EXPECT_THAT(outcome.message, ::testing::HasSubstr("ArchiveNeedsPassword"));
  EXPECT_EQ(ui().taskRunner.tasks.size(), 1u);
  EXPECT_THAT(extractionDirectories(), IsEmpty());
}

TEST_F(PasswordRetryTest, AnotherFailureAsksNothing) {
  const std::string broken = bundle_.root + "/photos.broken";
  ASSERT_TRUE(writeFile(broken, "x"));
  ui().passwordPanel.answers.push_back(ScriptedPasswordPanel::given("right"));
  RequestOutcome outcome = ui().controller->decompressFile(broken);
  EXPECT_EQ(outcome.status, RequestOutcome::Status::Failed);
  EXPECT_THAT(questions(), IsEmpty());
  EXPECT_EQ(ui().taskRunner.tasks.size(), 1u);
}

TEST(PasswordConfiguration, KeysAreCheckedTogether) {
  struct Case {
    const char* entry;
    const char* problem;
  };
  const std::vector<Case> cases = {
      {R"({ file_extension = .a; command = x; password_command = y; })", "needs \"password_error_patterns\""},
      {R"({ file_extension = .a; command = x; password_error_patterns = (p); })", "needs a \"password_command\""},
      {R"({ file_extension = .a; command = x; password_command = (y); password_error_patterns = p; })",
       "\"password_command\" must be a string"},
      {R"({ file_extension = .a; command = x; password_command = y; password_error_patterns = (""); })",
       "holds an empty pattern"},
      {R"({ file_extension = .a; command = x; password_command = y; password_error_patterns = {a = b;}; })",
       "must be a string or an array of strings"},
      {R"({ file_extension = .a; command = x; password_needs_confinement = YES; })",
       "\"password_needs_confinement\" needs a \"password_command\""},
      {R"({ file_extension = .a; command = x; password_command = y; password_error_patterns = p;
            password_needs_confinement = (YES); })",
       "\"password_needs_confinement\" must be YES or NO"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> problems;
    std::optional<PlistValue> list = parsePropertyList(std::string("(") + c.entry + ")");
    ASSERT_TRUE(list) << c.entry;
    EXPECT_FALSE(archiveTypesFrom(*list, "filesConfig.plist", problems)) << c.entry;
    ASSERT_EQ(problems.size(), 1u) << c.entry;
    EXPECT_THAT(problems[0], ::testing::HasSubstr(c.problem)) << c.entry;
  }
  std::vector<std::string> problems;
  std::optional<PlistValue> good =
      parsePropertyList(R"(({ file_extension = .a; command = x; password_command = y; password_error_patterns = (p, q); }))");
  ASSERT_TRUE(good);
  std::optional<std::vector<ArchiveType>> types = archiveTypesFrom(*good, "f", problems);
  ASSERT_TRUE(types) << problems.front();
  EXPECT_EQ((*types)[0].passwordCommand, "y");
  EXPECT_FALSE((*types)[0].passwordNeedsConfinement);
  EXPECT_TRUE((*types)[0].reportsPasswordProblem("ERROR: q : x"));
  EXPECT_FALSE((*types)[0].reportsPasswordProblem("ERROR: Data Error"));
}

TEST(TaskStandardInput, TheProgramReadsTheBytesGivenThenEndOfFile) {
  const Secret line("one line\n");
  TaskRequest request{"/bin/sh", "/", {"-c", "cat >&2; read more && echo unexpected >&2; exit 3"}};
  request.standardInput = &line;
  TaskResult result = ProcessTaskRunner().run(request);
  EXPECT_EQ(result.standardError, "one line\n");
  EXPECT_EQ(result.terminationStatus, 3);
  // Nothing of it is echoed in the result.
  for (const std::string& argument : result.launchArguments) EXPECT_EQ(argument.find("one line"), std::string::npos);
}

TEST(TaskStandardInput, WithoutBytesTheProgramReadsDevNull) {
  TaskRequest request{"/bin/sh", "/", {"-c", "if read line; then echo read >&2; fi; exit 0"}};
  TaskResult result = ProcessTaskRunner().run(request);
  EXPECT_EQ(result.standardError, "");
}

TEST(TaskStandardInput, MoreThanAPipeHoldsIsRefused) {
  const Secret big(std::string(kLongestStandardInput + 1, 'x'));
  TaskRequest request{"/bin/sh", "/", {"-c", "exit 0"}};
  request.standardInput = &big;
  TaskResult result = ProcessTaskRunner().run(request);
  EXPECT_EQ(result.terminationStatus, 126);
  EXPECT_THAT(result.standardError, ::testing::HasSubstr("longer than 4096 bytes"));
}

TEST(SecretTest, MovingLeavesNothingBehindAndCopiesAreEqual) {
  Secret first("abc");
  Secret copy = first;
  EXPECT_EQ(copy.bytes(), "abc");
  Secret moved = std::move(first);
  EXPECT_EQ(moved.bytes(), "abc");
  EXPECT_TRUE(first.empty());  // NOLINT: the moved-from secret is wiped and empty
  for (char c : std::string(100, 'z')) moved.push_back(c);
  EXPECT_EQ(moved.size(), 103u);
  EXPECT_EQ(moved.bytes().substr(0, 4), "abcz");
}

}  // namespace
}  // namespace unfurl
