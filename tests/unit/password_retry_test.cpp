// Opening an archive that needs a password, driven through the recording
// front end: small shell commands stand in for the tool (the password
// command reads its line from standard input, as 7-Zip does), and the
// password panel answers as scripted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/file_manager.h"
#include "foundation/process_info.h"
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

// Gives each test its own bundle, configuration and front end. bundle_ is declared before
// frontEnd_, so the front end is destroyed first, while the bundle it was built on still exists.
class PasswordRetryTest : public ::testing::Test {
 protected:
  // The configuration has to be on disk before the front end starts. Calls posted during start-up
  // are run before the alerts are checked, so that a problem they raise stops the test here and
  // not in a later, misleading failure.
  void SetUp() override {
    bundle_.writeResource("filesConfig.plist", kConfig);
    frontEnd_ = std::make_unique<RecordingFrontEnd>(bundle_.settingsPath, bundle_.bundlePath);
    frontEnd_->start();
    frontEnd_->application.runPostedCalls();
    ASSERT_TRUE(frontEnd_->alerts.shown.empty()) << "start-up failed";
    archive_ = bundle_.root + "/photos.locked";
    // The content does not matter: the extension picks the entry, and its commands never read the
    // archive.
    ASSERT_TRUE(writeContentsToFile(archive_, "not really an archive").ok());
  }
  RecordingFrontEnd& ui() { return *frontEnd_; }
  // Picks the password panel's calls out of the shared log, in the order they were made. rfind
  // with position 0 matches only at the start of the string, so it works as a test for the prefix.
  std::vector<std::string> questions() {
    std::vector<std::string> asked;
    for (const std::string& call : ui().log.calls)
      if (call.rfind("passwordPanel.", 0) == 0) asked.push_back(call);
    return asked;
  }
  // What is left in the working directory.
  std::vector<std::string> extractionDirectories() {
    // A listing that fails gives one entry, "?", so that a check for an empty directory fails
    // instead of passing by accident.
    return contentsOfDirectory(*ui().controller->appWorkingDirectory()).value_or(std::vector<std::string>{"?"});
  }

  TestBundle bundle_;
  std::unique_ptr<RecordingFrontEnd> frontEnd_;
  std::string archive_;
};

// The plain command runs first and exits with 2; its message matches the entry's pattern, so the
// panel is asked. The password command then reads "right" as its line and writes member.txt, which
// makes two tasks for one request.
TEST_F(PasswordRetryTest, AsksAndRunsThePasswordCommandWithThePasswordOnStandardInput) {
  ui().passwordPanel.answers.push_back(ScriptedPasswordPanel::given("right"));
  RequestOutcome outcome = ui().requests->open(archive_);
  ASSERT_EQ(outcome.status, RequestOutcome::Status::Done) << outcome.message << outcome.details;
  EXPECT_THAT(questions(), ElementsAre("passwordPanel.askPassword photos.locked"));
  ASSERT_EQ(ui().taskRunner.tasks.size(), 2u);
  // The first run has no password to pass on; only the second is given bytes to read.
  EXPECT_EQ(ui().taskRunner.tasks[0].request.standardInput, nullptr);
  EXPECT_NE(ui().taskRunner.tasks[1].request.standardInput, nullptr);
  // What the run without the password left behind went before the next.
  EXPECT_THAT(*contentsOfDirectory(*outcome.result), ElementsAre("member.txt"));
  // A first run that fails for want of a password leads to the question and must not show an error
  // as well.
  EXPECT_EQ(ui().log.count("errorWindow"), 0);
}

// The first question carries no mark, although a run has failed by then, because no password had
// been tried. The mark appears from the second question on.
TEST_F(PasswordRetryTest, AWrongPasswordAsksAgainSayingSo) {
  ui().passwordPanel.answers = {ScriptedPasswordPanel::given("wrong"), ScriptedPasswordPanel::given("also wrong"),
                                ScriptedPasswordPanel::given("right")};
  RequestOutcome outcome = ui().requests->open(archive_);
  ASSERT_EQ(outcome.status, RequestOutcome::Status::Done) << outcome.message << outcome.details;
  EXPECT_THAT(questions(), ElementsAre("passwordPanel.askPassword photos.locked",
                                       "passwordPanel.askPassword photos.locked afterWrongPassword",
                                       "passwordPanel.askPassword photos.locked afterWrongPassword"));
  // The wrong attempts each created "leftover" too, so finding member.txt alone shows that the
  // directory is emptied between attempts and not just after the first run.
  EXPECT_THAT(*contentsOfDirectory(*outcome.result), ElementsAre("member.txt"));
}

// Three questions are the limit. The fourth scripted answer is the right one, so a fourth question
// would turn the outcome into Done and the test would notice.
TEST_F(PasswordRetryTest, ThreeWrongPasswordsFailAndKeepNothing) {
  ui().passwordPanel.answers = {ScriptedPasswordPanel::given("a"), ScriptedPasswordPanel::given("b"),
                                ScriptedPasswordPanel::given("c"), ScriptedPasswordPanel::given("right")};
  RequestOutcome outcome = ui().requests->open(archive_);
  EXPECT_EQ(outcome.status, RequestOutcome::Status::Failed);
  EXPECT_EQ(questions().size(), 3u);
  // One run without a password and one for each of the three answers.
  EXPECT_EQ(ui().taskRunner.tasks.size(), 4u);
  EXPECT_THAT(extractionDirectories(), IsEmpty());
  EXPECT_EQ(ui().log.count("errorWindow.present"), 1);
  EXPECT_EQ(ui().log.count("workspace.openFile"), 0);
}

// By the time of the cancel two runs have failed and left files, so there is a directory to
// remove. Cancelling is the user's own choice, so the outcome is Cancelled and not Failed, and no
// error window appears.
TEST_F(PasswordRetryTest, CancelEndsTheRequestQuietlyAndRemovesItsDirectory) {
  ui().passwordPanel.answers = {ScriptedPasswordPanel::given("wrong"), ScriptedPasswordPanel::cancelled()};
  RequestOutcome outcome = ui().requests->open(archive_);
  EXPECT_EQ(outcome.status, RequestOutcome::Status::Cancelled);
  EXPECT_THAT(extractionDirectories(), IsEmpty());
  EXPECT_EQ(ui().log.count("errorWindow"), 0);
  EXPECT_EQ(ui().log.count("workspace"), 0);
}

// No answer is scripted here. The request then fails with a message of its own, which sets this
// case apart from a cancel, and the password command is never started: one task only.
TEST_F(PasswordRetryTest, NoOneToAskFailsAsNeedingAPassword) {
  RequestOutcome outcome = ui().requests->open(archive_);
  EXPECT_EQ(outcome.status, RequestOutcome::Status::Failed);
  EXPECT_THAT(outcome.message, ::testing::HasSubstr("needs a password"));
  EXPECT_EQ(ui().taskRunner.tasks.size(), 1u);
  EXPECT_THAT(extractionDirectories(), IsEmpty());
}

// The entry's output, "Data Error", does not match its pattern "Wrong password". An answer is
// ready and the password command would succeed, so asking on the exit status alone would end in
// Done. The pattern has to decide.
TEST_F(PasswordRetryTest, AnotherFailureAsksNothing) {
  const std::string broken = bundle_.root + "/photos.broken";
  ASSERT_TRUE(writeContentsToFile(broken, "x").ok());
  ui().passwordPanel.answers.push_back(ScriptedPasswordPanel::given("right"));
  RequestOutcome outcome = ui().requests->open(broken);
  EXPECT_EQ(outcome.status, RequestOutcome::Status::Failed);
  EXPECT_THAT(questions(), IsEmpty());
  EXPECT_EQ(ui().taskRunner.tasks.size(), 1u);
}

// A stand-in for unar, which takes the password only as an argument: it
// writes the arguments it was given, one per line, and fails as unar does
// for a wrong password unless the one it got is the right one.
constexpr const char* kVisibleConfig = R"((
  {
    file_extension = .visible;
    command = "echo 'This archive requires a password to unpack. Use the -p option to provide one.' >&2; exit 2";
    password_command = "cd %%TEMPORARY_DIRECTORY%% && set -- -p %%PASSWORD%% -o x && printf '%s\\n' \"$@\" > argv.txt && read stdin_line; if [ \"$2\" = wrong ]; then echo '  a (1 B)... Failed! (Missing or wrong password)' >&2; exit 1; fi";
    password_on_command_line = YES;
    password_error_patterns = ("This archive requires a password to unpack", "Missing or wrong password");
  }
))";

// Three runs happen: one without a password, one with "wrong" and one with the difficult password.
// The first two fail with different messages, each matched by one of the entry's two patterns. The
// script puts its arguments into the positional parameters, so "$2" is the password exactly as the
// shell received it, and argv.txt shows whether it stayed one argument.
TEST(VisiblePasswordRoute, ThePasswordIsOneArgumentNeverReadByTheShellAndNeverTraced) {
  TestBundle bundle;
  bundle.writeResource("filesConfig.plist", kVisibleConfig);
  RecordingFrontEnd ui(bundle.settingsPath, bundle.bundlePath);
  ui.start();
  ui.application.runPostedCalls();
  ASSERT_TRUE(ui.alerts.shown.empty()) << "start-up failed";
  // Turns the trace on. With it off, the check below that the password is missing from the trace
  // would prove nothing.
  ui.defaults.setBool("Debug", true);
  const std::string archive = bundle.root + "/photos.visible";
  ASSERT_TRUE(writeContentsToFile(archive, "x").ok());
  // Quotes, a command substitution, a backquote, a variable, a newline.
  const std::string password = "it's a \"s3cr3t\" $(touch pwned) `touch pwned2` $HOME\nline two";
  // The first answer is the one value the script rejects. The second holds both kinds of quotes,
  // so simply wrapping it in either kind would not keep it in one piece.
  ui.passwordPanel.answers = {ScriptedPasswordPanel::given("wrong"), ScriptedPasswordPanel::given(password)};
  RequestOutcome outcome = ui.requests->open(archive);
  ASSERT_EQ(outcome.status, RequestOutcome::Status::Done) << outcome.message << outcome.details;
  // The panel is told the password will be seen, unless /proc hides it.
  const std::string shown = otherUsersCannotSeeProcesses() ? "" : " shownToOtherUsers";
  // Whether the extra mark is expected depends on how /proc is mounted on the machine running the
  // test, so the expected calls are put together at run time.
  std::vector<std::string> asked;
  for (const std::string& call : ui.log.calls) {
    if (call.rfind("passwordPanel.", 0) == 0) asked.push_back(call);
  }
  EXPECT_THAT(asked, ElementsAre("passwordPanel.askPassword photos.visible" + shown,
                                 "passwordPanel.askPassword photos.visible afterWrongPassword" + shown));
  // Exactly one argument, as typed, and nothing on standard input.
  EXPECT_EQ(contentsOfFile(*outcome.result + "/argv.txt").optional(), "-p\n" + password + "\n-o\nx\n");
  // The script changes into this directory before it uses the password, so a file made by a
  // substitution the shell had carried out would appear here beside argv.txt. The check of the
  // bundle's root below covers a run from there.
  EXPECT_THAT(*contentsOfDirectory(*outcome.result), ElementsAre("argv.txt"));
  EXPECT_FALSE(fileExistsAtPath(bundle.root + "/pwned"));
  ASSERT_EQ(ui.taskRunner.tasks.size(), 3u);
  // On this route the password travels as an argument, so no run, not even one with a password,
  // may also get it on standard input.
  for (const test::RecordedTask& task : ui.taskRunner.tasks) EXPECT_EQ(task.request.standardInput, nullptr);
  // What a monitor and a trace see holds the mask in the password's place.
  const TaskRequest& run = ui.taskRunner.tasks[2].request;
  ASSERT_FALSE(run.shownArguments.empty());
  // The script is the last argument of the shell, hence back(). The mask is eight asterisks for a
  // much longer password, so it does not show the length.
  EXPECT_THAT(run.shownArguments.back(), ::testing::HasSubstr("-p \"********\" -o x"));
  EXPECT_EQ(run.shownArguments.back().find("s3cr3t"), std::string::npos);
  EXPECT_THAT(ui.debugTextView.text, ::testing::HasSubstr("%%PASSWORD%% = \"********\""));
  EXPECT_EQ(ui.debugTextView.text.find("s3cr3t"), std::string::npos) << ui.debugTextView.text;
  // The first run, without a password, shows its own arguments.
  EXPECT_TRUE(ui.taskRunner.tasks[0].request.shownArguments.empty());
}

// Feeds mountinfo text straight to the parser, so the result does not depend on the machine. The
// number of fields before the lone dash varies, as the cases with "shared:12" and "master:3
// shared:12" show, so the file system type and its options have to be found from the dash and not
// by a fixed position.
TEST(ProcVisibility, HidepidOnTheProcMountHidesOtherUsersProcesses) {
  struct Case {
    const char* name;
    const char* mountinfo;
    bool hidden;
  };
  // Comes first in every case, so the parser has to pass over a mount that is not /proc. In the
  // case "no /proc" it is the only line.
  const char* root = "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
  // Only the options after the dash, on a proc file system mounted at /proc itself, count. If
  // /proc is mounted twice the later line wins, since it covers the earlier one. A missing or
  // incomplete line gives false, which is the cautious answer: the user is then told that the
  // password can be seen.
  const std::vector<Case> cases = {
      {"plain", "22 21 0:20 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n", false},
      {"invisible", "22 21 0:20 / /proc rw,nosuid shared:12 - proc proc rw,hidepid=invisible\n", true},
      {"two", "22 21 0:20 / /proc rw,nosuid - proc proc rw,gid=4,hidepid=2\n", true},
      {"noaccess", "22 21 0:20 / /proc rw master:3 shared:12 - proc proc rw,hidepid=noaccess\n", true},
      {"ptraceable", "22 21 0:20 / /proc rw - proc proc rw,hidepid=ptraceable,subset=pid\n", true},
      {"zero", "22 21 0:20 / /proc rw - proc proc rw,hidepid=0\n", false},
      {"only in the mount options", "22 21 0:20 / /proc rw,hidepid=2 - proc proc rw\n", false},
      {"another proc elsewhere", "22 21 0:20 / /proc rw - proc proc rw\n23 21 0:21 / /srv/proc rw - proc proc rw,hidepid=2\n",
       false},
      {"a later mount over /proc counts",
       "22 21 0:20 / /proc rw - proc proc rw\n23 22 0:21 / /proc rw - proc proc rw,hidepid=invisible\n", true},
      {"not a proc file system", "22 21 0:20 / /proc rw - tmpfs tmpfs rw,hidepid=2\n", false},
      {"no /proc", "", false},
      {"cut short", "22 21 0:20 / /proc rw - proc\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(procHidesOtherUsersProcesses(std::string(root) + c.mountinfo), c.hidden) << c.name;
  }
}

// Each entry breaks one rule. archiveTypesFrom must then return no types at all and add one
// problem that names the key concerned.
TEST(PasswordConfiguration, KeysAreCheckedTogether) {
  struct Case {
    const char* entry;
    const char* problem;
  };
  // Several rules work in pairs: a password command needs patterns and patterns need the command;
  // password_on_command_line needs %%PASSWORD%% in the command and %%PASSWORD%% needs that key.
  // Both directions are listed, because checking one would let the other through.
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
      {R"({ file_extension = .a; command = x; password_on_command_line = YES; })",
       "\"password_on_command_line\" needs a \"password_command\""},
      {R"({ file_extension = .a; command = x; password_command = "y %%PASSWORD%%"; password_error_patterns = p;
            password_on_command_line = (YES); })",
       "\"password_on_command_line\" must be YES or NO"},
      {R"({ file_extension = .a; command = x; password_command = y; password_error_patterns = p;
            password_on_command_line = YES; })",
       "\"password_on_command_line\" needs %%PASSWORD%% in \"password_command\""},
      {R"({ file_extension = .a; command = x; password_command = "y -p %%PASSWORD%%"; password_error_patterns = p; })",
       "%%PASSWORD%% in \"password_command\" needs \"password_on_command_line\" = YES"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> problems;
    // The entry is wrapped in parentheses to make the list that archiveTypesFrom reads. Parsing is
    // asserted first, so that a slip in the syntax of a case is not taken for a refusal by the
    // check.
    Result<PlistValue> list = parsePropertyList(std::string("(") + c.entry + ")");
    ASSERT_TRUE(list) << c.entry;
    EXPECT_FALSE(archiveTypesFrom(*list, "filesConfig.plist", problems)) << c.entry;
    // Exactly one, so a value of the wrong type is not reported a second time as missing. An
    // example is password_command = (y), where the key is present but is an array.
    ASSERT_EQ(problems.size(), 1u) << c.entry;
    EXPECT_THAT(problems[0], ::testing::HasSubstr(c.problem)) << c.entry;
  }
  // Starts with an empty list, since the one in the loop belongs to the bad entries. The entry
  // below follows the rules and must be accepted.
  std::vector<std::string> problems;
  Result<PlistValue> good = parsePropertyList(
      R"(({ file_extension = .a; command = x; password_command = y; password_error_patterns = (p, q); }))");
  ASSERT_TRUE(good);
  std::optional<std::vector<ArchiveType>> types = archiveTypesFrom(*good, "f", problems);
  ASSERT_TRUE(types) << problems.front();
  EXPECT_EQ((*types)[0].passwordCommand, "y");
  EXPECT_FALSE((*types)[0].passwordNeedsConfinement);
  // A pattern may match anywhere in the output, and one of them is enough: "ERROR: q : x" contains
  // q, while "ERROR: Data Error" contains neither p nor q.
  EXPECT_TRUE((*types)[0].reportsPasswordProblem("ERROR: q : x"));
  EXPECT_FALSE((*types)[0].reportsPasswordProblem("ERROR: Data Error"));
}

// cat returns only at end of file, so the run would hang if the writing end of the input stayed
// open. The read after it must find nothing, or "unexpected" would join the output. The status 3
// shows that the script reached its end.
TEST(TaskStandardInput, TheProgramReadsTheBytesGivenThenEndOfFile) {
  const Secret line("one line\n");
  TaskRequest request{"/bin/sh", "/", {"-c", "cat >&2; read more && echo unexpected >&2; exit 3"}};
  // The request holds only a pointer, so the secret has to outlive the run.
  request.standardInput = &line;
  TaskResult result = ProcessTaskRunner().run(request);
  EXPECT_EQ(result.standardError, "one line\n");
  EXPECT_EQ(result.terminationStatus, 3);
  // Nothing of it is echoed in the result.
  for (const std::string& argument : result.launchArguments) EXPECT_EQ(argument.find("one line"), std::string::npos);
}

TEST(TaskStandardInput, WithoutBytesTheProgramReadsDevNull) {
  // read fails at once on an empty input, so nothing is echoed. Had the program inherited the
  // test's own input, it could wait there or read a line from it.
  TaskRequest request{"/bin/sh", "/", {"-c", "if read line; then echo read >&2; fi; exit 0"}};
  TaskResult result = ProcessTaskRunner().run(request);
  EXPECT_EQ(result.standardError, "");
}

TEST(TaskStandardInput, MoreThanAPipeHoldsIsRefused) {
  // One byte over the limit: with the 4096 named in the message that is 4097 bytes, the smallest
  // size that is refused.
  const Secret big(std::string(kLongestStandardInput + 1, 'x'));
  TaskRequest request{"/bin/sh", "/", {"-c", "exit 0"}};
  request.standardInput = &big;
  TaskResult result = ProcessTaskRunner().run(request);
  // The script would have exited with 0, so this status shows that it did not come from the
  // script.
  EXPECT_EQ(result.terminationStatus, 126);
  EXPECT_THAT(result.standardError, ::testing::HasSubstr("longer than 4096 bytes"));
}

TEST(SecretTest, MovingLeavesNothingBehindAndCopiesAreEqual) {
  Secret first("abc");
  // The copy is taken before the move below empties the original, and it keeps its own bytes.
  Secret copy = first;
  EXPECT_EQ(copy.bytes(), "abc");
  Secret moved = std::move(first);
  EXPECT_EQ(moved.bytes(), "abc");
  EXPECT_TRUE(first.empty());  // NOLINT: the moved-from secret is wiped and empty
  // Appending far more than the secret held at first makes it grow: 3 + 100 = 103 bytes. The first
  // four, "abcz", show that the old bytes were kept and the new ones follow directly after them.
  for (char c : std::string(100, 'z')) moved.push_back(c);
  EXPECT_EQ(moved.size(), 103u);
  EXPECT_EQ(moved.bytes().substr(0, 4), "abcz");
}

}  // namespace
}  // namespace unfurl
