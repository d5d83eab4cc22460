// The terminal front end as scripts use it: the built program, its exit
// statuses, start-up failures, quitting, and what it prints where.
#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/command_line.h"
#include "foundation/file_manager.h"
#include "foundation/property_list.h"
#include "support/process.h"

namespace unfurl {
namespace {

using test::ProcessOptions;
using test::ProcessResult;
using test::TempDir;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// A copy of the built bundle whose configuration a test may change.
class BundleCopy {
 public:
  // cp -R makes a copy under the name path_ only while nothing exists there; onto an existing
  // directory it would nest the bundle one level deeper. So make one BundleCopy per TempDir. The
  // check is an EXPECT because gtest's fatal assertions return from the function and can't be used
  // in a constructor.
  explicit BundleCopy(const TempDir& dir) : path_(dir / "Unfurl.app") {
    ProcessResult copy = test::runProcess({"cp", "-R", UNFURL_BUNDLE_DIR, path_});
    EXPECT_EQ(copy.exitStatus, 0) << copy.describe();
  }
  std::string resource(const std::string& name) const { return path_ + "/Resources/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class TerminalTest : public ::testing::Test {
 protected:
  // temp_ must exist before the program runs, since unfurl() names it as the working place and a
  // missing one ends the start with status 3. notes.txt is a real file that no archive type
  // matches.
  void SetUp() override {
    ASSERT_TRUE(createDirectory(temp_).ok());
    ASSERT_TRUE(writeContentsToFile(dir_ / "notes.txt", "not an archive\n").ok());
  }
  // Runs unfurl with its settings in the scratch directory, unpacking into
  // temp_, optionally with another bundle.
  ProcessResult unfurl(std::vector<std::string> arguments, const std::string& bundle = "",
                       const std::string& stdinText = "") {
    // These four entries come first, so a test's own first argument is argv[4], counting the
    // program as 0; the message "argument 4 is empty" depends on that. A test may repeat
    // -TempFilesDirectory in its arguments, and the later one is then expected to win.
    std::vector<std::string> argv{UNFURL_BINARY, "--terminal", "-TempFilesDirectory", temp_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessOptions options = test::unfurlRunOptions(dir_ / "scratch");
    // An empty bundle leaves UNFURL_BUNDLE alone, so the program runs with the bundle it finds by
    // itself.
    if (!bundle.empty()) options.environment["UNFURL_BUNDLE"] = bundle;
    // Tests name archives relative to dir_, as a user would from a shell there; messages that show
    // a full path can then be checked against dir_.
    options.workingDirectory = dir_.path();
    if (!stdinText.empty()) options.input = stdinText;
    return test::runProcess(argv, options);
  }
  // What the program left in temp_, by name. A directory that can't be listed gives an empty list
  // here, the same as one with nothing in it.
  std::vector<std::string> workingDirectories() {
    return contentsOfDirectory(temp_).value_or(std::vector<std::string>{});
  }
  // Makes dir_/name holding the single entry file.txt, with no leading directory, because -C moves
  // tar into content first. The name is joined to dir_, so even "-x.tar.gz" reaches tar as a path
  // and not as an option. A failed ASSERT here returns from this helper only: the test is marked
  // failed but carries on.
  void makeTarGz(const std::string& name) {
    ASSERT_TRUE(createDirectory(dir_ / "content").ok());
    ASSERT_TRUE(writeContentsToFile(dir_ / "content/file.txt", "hello\n").ok());
    ProcessResult tar = test::runProcess({"tar", "-czf", dir_ / name, "-C", dir_ / "content", "file.txt"});
    ASSERT_EQ(tar.exitStatus, 0) << tar.describe();
  }

  TempDir dir_;
  // Must stay below dir_: members are initialised in the order they are declared, and this one
  // reads dir_.
  std::string temp_ = dir_ / "tmp";
};

TEST_F(TerminalTest, WithNoFilesItStartsAndRemovesItsEmptyWorkingDirectory) {
  ProcessResult r = unfurl({});
  EXPECT_EQ(r.exitStatus, 0) << r.describe();
  EXPECT_THAT(r.out, IsEmpty());
  EXPECT_THAT(workingDirectories(), IsEmpty());
  // The first start saved a copy of every default.
  Result<PlistValue> settings = readPropertyListFile(dir_ / "scratch/config/unfurl/settings.plist");
  // The Result is tested before it is dereferenced, and fatally, because the lines below read the
  // dictionary.
  ASSERT_TRUE(settings && settings->isDictionary()) << r.describe();
  EXPECT_EQ(settings->dictionary().at("RunTask"), PlistValue("YES"));
  // A setting given on the command line is for that run only, never saved.
  EXPECT_EQ(settings->dictionary().count("TempFilesDirectory"), 0u);
}

// A file swallowed as the value of an option or a setting is a usage error
// naming it, not a run that does nothing and succeeds; an empty argument
// names no file (not the current directory).
TEST_F(TerminalTest, AFileTakenAsAValueOrAnEmptyArgumentIsAUsageError) {
  // The file has to exist, since the messages tell a file from an ordinary value.
  makeTarGz("a.tar.gz");
  struct Case {
    std::vector<std::string> arguments;
    std::string said;
  };
  // In the third case the arguments pair up as -RunTask NO and -RunTask a.tar.gz, which leaves no
  // file to open. In the second, "-Debug YES" is one argument with a space in it, as wrong quoting
  // in a script gives, so it matches no setting and a.tar.gz stands where its value would.
  const std::vector<Case> cases = {
      {{"-x", "a.tar.gz"}, "unfurl: -x is no setting, and a.tar.gz after it is a file"},
      {{"-Debug YES", "a.tar.gz"}, "unfurl: -Debug YES is no setting, and a.tar.gz after it is a file"},
      {{"-RunTask", "NO", "-RunTask", "a.tar.gz"}, "unfurl: nothing to open: a.tar.gz was taken as the value of -RunTask"},
      {{""}, "unfurl: argument 4 is empty: it names no file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    const ProcessResult r = unfurl(c.arguments);
    EXPECT_EQ(r.exitStatus, 2) << r.describe();
    EXPECT_THAT(r.err, HasSubstr(c.said)) << r.describe();
    EXPECT_THAT(r.out, IsEmpty());
  }
  // A setting that is one, with its value, and then the file, opens it.
  const ProcessResult r = unfurl({"-Debug", "NO", "a.tar.gz"});
  // The counterpart to the cases above: the checks must not reject a proper pair followed by a
  // file.
  EXPECT_EQ(r.exitStatus, 0) << r.describe();
}

TEST_F(TerminalTest, OpensAnArchiveAndPrintsItsDirectory) {
  makeTarGz("a.tar.gz");
  ProcessResult r = unfurl({"--on-quit", "keep", "a.tar.gz"});
  ASSERT_EQ(r.exitStatus, 0) << r.describe();
  // The path is built from the run's own directory, unfurl_0, and one for the archive: a.tar.gz
  // loses its extension and gets a number, giving U_a_0. Comparing the whole output also proves
  // that nothing else went to standard output.
  EXPECT_EQ(r.out, temp_ + "/unfurl_0/U_a_0\n");
  EXPECT_EQ(contentsOfFile(temp_ + "/unfurl_0/U_a_0/file.txt").optional(), "hello\n");
  // Kept at quit, and said so as a statement: with --on-quit deciding and
  // no terminal there is no question to put.
  EXPECT_THAT(r.err, HasSubstr("Unfurl: kept the unpacked files in " + temp_ + "/unfurl_0\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("?")));
  EXPECT_THAT(r.err, Not(HasSubstr("[Keep]")));
}

// One way to ask for keeping or deleting. The name becomes part of the test's name, so gtest needs
// it unique and made of letters, digits and underscores.
struct QuitCase {
  const char* name;
  std::vector<std::string> options;
  bool kept;
};

// WithParamInterface adds the parameter to a fixture that already derives from Test; TestWithParam
// would bring in a second Test base.
class TerminalQuitTest : public TerminalTest, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(TerminalQuitTest, UnpackedFilesAreKeptOrDeletedAsAsked) {
  makeTarGz("a.tar.gz");
  std::vector<std::string> args = GetParam().options;
  // The archive goes last so that it can't be taken as the value of an option before it.
  args.push_back("a.tar.gz");
  ProcessResult r = unfurl(args);
  ASSERT_EQ(r.exitStatus, 0) << r.describe();
  // Only the run's own directory may go. temp_ belongs to the user and has to survive even when
  // the files are deleted.
  EXPECT_EQ(isDirectoryAtPath(temp_ + "/unfurl_0"), GetParam().kept);
  EXPECT_TRUE(isDirectoryAtPath(temp_));
}

// SettingOn reaches deletion through the setting, with no --on-quit at all, so both routes are
// covered.
INSTANTIATE_TEST_SUITE_P(Answers, TerminalQuitTest,
                         ::testing::Values(QuitCase{"KeptByDefault", {}, true},
                                           QuitCase{"Keep", {"--on-quit", "keep"}, true},
                                           QuitCase{"Delete", {"--on-quit", "delete"}, false},
                                           QuitCase{"SettingOn", {"-DeleteTempFilesOnQuit", "YES"}, false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(TerminalTest, SeveralFilesOpenInOrderAndAFailureGivesStatusOne) {
  makeTarGz("b.tar.gz");
  // The name ends in .tar.gz, so a type matches and unpacking is tried; it is the content that
  // fails. That gives the "damaged" message and not the one for an unknown type.
  ASSERT_TRUE(writeContentsToFile(dir_ / "broken.tar.gz", "this is no gzip data").ok());
  ASSERT_EQ(::system(("cp " + (dir_ / "b.tar.gz") + " " + (dir_ / "c.tar.gz")).c_str()), 0);
  ProcessResult r = unfurl({"--on-quit", "delete", "b.tar.gz", "broken.tar.gz", "c.tar.gz"});
  EXPECT_EQ(r.exitStatus, 1) << r.describe();
  // c.tar.gz comes after the broken file, so its line proves that a failure doesn't stop the rest.
  // The broken archive prints no line at all. Both directories end in _0 because the number counts
  // archives of the same name, not archives in the run.
  EXPECT_EQ(r.out, temp_ + "/unfurl_0/U_b_0\n" + temp_ + "/unfurl_0/U_c_0\n");
  EXPECT_THAT(r.err, HasSubstr("Unfurl: broken.tar.gz is damaged or not a tar.gz archive\n"));
}

// The argument is relative but the message must show the full path. The status is 1, a file that
// failed, and not the 2 of a usage error.
TEST_F(TerminalTest, AFileNoTypeMatchesIsNamedAndFails) {
  ProcessResult r = unfurl({"notes.txt"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(r.err, HasSubstr(dir_ / "notes.txt"));
  EXPECT_THAT(r.err, HasSubstr("no archive type matches"));
}

// A single leading dash is how settings are written, so the name needs -- before it to be read as
// a file.
TEST_F(TerminalTest, DashDashLetsAFileNameBeginWithADash) {
  makeTarGz("-x.tar.gz");
  ProcessResult r = unfurl({"--on-quit", "delete", "--", "-x.tar.gz"});
  EXPECT_EQ(r.exitStatus, 0) << r.describe();
  EXPECT_EQ(r.out, temp_ + "/unfurl_0/U_-x_0\n");
}

// What a script does to read a printed line back into a path.
std::string printfPercentB(const std::string& line) {
  // The line is handed to bash as $1, with the second "bash" filling $0, so its quotes and
  // backslashes are never parsed as script. printf %b expands the escapes and adds no newline of
  // its own, so the output can be compared with a path byte for byte. The caller strips the line's
  // final newline first.
  ProcessResult decoded = test::runProcess({"bash", "-c", "printf %b \"$1\"", "bash", line});
  EXPECT_EQ(decoded.exitStatus, 0) << decoded.describe();
  return decoded.out;
}

// archiveName holds the raw bytes on disk, printedName the escaped text. They are equal when
// nothing in the name needs escaping.
struct OddNameCase {
  const char* name;
  std::string archiveName;  ///< without ".tar.gz"
  std::string printedName;  ///< how it shows in the printed directory
};

class OddNameTest : public TerminalTest, public ::testing::WithParamInterface<OddNameCase> {};

TEST_P(OddNameTest, EachDirectoryIsOneLineThatNamesItExactlyOrRawWithPrint0) {
  const OddNameCase& c = GetParam();
  makeTarGz(c.archiveName + ".tar.gz");
  ProcessResult r = unfurl({"--on-quit", "keep", "--", c.archiveName + ".tar.gz"});
  ASSERT_EQ(r.exitStatus, 0) << r.describe();
  // The directory on disk keeps the raw name; only the printed form is escaped.
  std::string directory = temp_ + "/unfurl_0/U_" + c.archiveName + "_0";
  ASSERT_EQ(contentsOfFile(directory + "/file.txt").optional(), "hello\n") << r.describe();
  // One line, no more: whatever the name holds, nothing else is printed.
  EXPECT_EQ(r.out, temp_ + "/unfurl_0/U_" + c.printedName + "_0\n") << test::printable(r.out);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << test::printable(r.out);
  // The round trip: without its final newline, the printed line must decode to the real path. For
  // example back\slash is printed as back\\slash, and %b turns the pair into one backslash again.
  EXPECT_EQ(printfPercentB(r.out.substr(0, r.out.size() - 1)), directory);

  // The first run kept its files, so unfurl_0 is taken and this run gets unfurl_1, while the
  // archive's own number starts at 0 again.
  ProcessResult raw = unfurl({"--on-quit", "keep", "--print0", "--", c.archiveName + ".tar.gz"});
  ASSERT_EQ(raw.exitStatus, 0) << raw.describe();
  // The terminator is built as a one-character string because appending the literal "\0" would add
  // nothing: a C string ends at its first zero byte.
  EXPECT_EQ(raw.out, temp_ + "/unfurl_1/U_" + c.archiveName + "_0" + std::string(1, '\0')) << test::printable(raw.out);
}

// In InvalidUtf8, \xff occurs nowhere in UTF-8 and \xc3 opens a two-byte sequence that "(" can't
// finish, so both bytes are escaped, while the valid sequences of the last case pass unchanged.
// That case splits its literal before "e" because e is a hex digit: joined, the compiler would
// read \x9fe as one escape.
INSTANTIATE_TEST_SUITE_P(
    Names, OddNameTest,
    ::testing::Values(OddNameCase{"NewlineAndTab", "x\nevil\ny\tz", "x\\nevil\\ny\\tz"},
                      OddNameCase{"Backslash", "back\\slash", "back\\\\slash"},
                      // GNU tar would read "\n" in its -C directory as a newline.
                      OddNameCase{"BackslashEscape", "back\\nslash\\t", "back\\\\nslash\\\\t"},
                      OddNameCase{"EscapeSequence", "red\x1b[31m\x7f", "red\\x1b[31m\\x7f"},
                      OddNameCase{"InvalidUtf8", "bad\xff\xc3(", "bad\\xff\\xc3("},
                      OddNameCase{"Utf8StaysAsItIs", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x98\x83", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x98\x83"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(TerminalTest, ANewArchiveIsPrintedTheSameWay) {
  ASSERT_TRUE(createDirectory(dir_ / "photos").ok());
  ASSERT_TRUE(writeContentsToFile(dir_ / "photos/a.txt", "a\n").ok());
  std::string archive = dir_ / "new\nfake\\\xff.tar.gz";
  ProcessResult r = unfurl({"--service", "tar.gz", "--save-as", archive, "photos"});
  ASSERT_EQ(r.exitStatus, 0) << r.describe();
  ASSERT_TRUE(fileExistsAtPath(archive)) << r.describe();
  EXPECT_EQ(r.out, dir_ / "new\\nfake\\\\\\xff.tar.gz\n") << test::printable(r.out);
  EXPECT_EQ(printfPercentB(r.out.substr(0, r.out.size() - 1)), archive);

  std::string other = dir_ / "other\tone.tar.gz";
  // With --print0 the tab stays a raw tab, and a zero byte ends the path in place of the newline.
  ProcessResult raw = unfurl({"--print0", "--service", "tar.gz", "--save-as", other, "photos"});
  ASSERT_EQ(raw.exitStatus, 0) << raw.describe();
  ASSERT_TRUE(fileExistsAtPath(other)) << raw.describe();
  EXPECT_EQ(raw.out, other + std::string(1, '\0')) << test::printable(raw.out);
}

TEST_F(TerminalTest, Print0IsAnOptionTheUsageNames) {
  // With no files there is no result, so not even a lone zero byte may be printed.
  ProcessResult known = unfurl({"--print0"});
  EXPECT_EQ(known.exitStatus, 0) << known.describe();
  EXPECT_THAT(known.out, IsEmpty());
  ProcessResult unknown = unfurl({"--print-0"});
  EXPECT_EQ(unknown.exitStatus, 2) << unknown.describe();
  EXPECT_THAT(unknown.err, HasSubstr("unknown option '--print-0' (did you mean --print0?"));
  ProcessResult help = unfurl({"--help"});
  EXPECT_THAT(help.out, HasSubstr("--print0"));
}

// The saved text is written into the settings file and compared with it again after the run; kept
// is what must happen to the unpacked files.
struct SavedQuitCase {
  const char* name;
  const char* saved;  ///< DeleteTempFilesOnQuit in the settings file
  std::vector<std::string> options;
  bool kept;
};

class SavedQuitSettingTest : public TerminalTest, public ::testing::WithParamInterface<SavedQuitCase> {};

// An explicit --on-quit decides for its run only: the saved setting decides
// without it, and stays as it was either way.
TEST_P(SavedQuitSettingTest, AnExplicitOnQuitWinsForThatRunAndIsNotSaved) {
  const SavedQuitCase& c = GetParam();
  // The place where a run with dir_/scratch as its home looks for settings. It has to be made by
  // hand, parents included, because no run has created it yet.
  std::string config = dir_ / "scratch/config/unfurl";
  ASSERT_EQ(test::runProcess({"mkdir", "-p", config}).exitStatus, 0);
  ASSERT_TRUE(
      writeContentsToFile(config + "/settings.plist", std::string("{ DeleteTempFilesOnQuit = ") + c.saved + "; }")
          .ok());
  makeTarGz("a.tar.gz");
  std::vector<std::string> args = c.options;
  args.push_back("a.tar.gz");
  ProcessResult r = unfurl(args);
  ASSERT_EQ(r.exitStatus, 0) << r.describe();
  std::string directory = temp_ + "/unfurl_0/U_a_0";
  // The directory is printed even when it is deleted at quit, so the line alone doesn't tell
  // whether the files are still there.
  EXPECT_EQ(r.out, directory + "\n");
  EXPECT_EQ(isDirectoryAtPath(directory), c.kept) << r.describe();
  if (c.kept) {
    EXPECT_EQ(contentsOfFile(directory + "/file.txt").optional(), "hello\n");
  }
  Result<PlistValue> settings = readPropertyListFile(config + "/settings.plist");
  ASSERT_TRUE(settings && settings->isDictionary()) << r.describe();
  // Whatever was decided for the run, the file must still say what it said before.
  EXPECT_EQ(settings->dictionary().at("DeleteTempFilesOnQuit"), PlistValue(c.saved));
}

// The last case stacks three levels: NO is saved, YES is given as a setting for the run, and
// --on-quit keep comes on top. YES would delete, so finding the files kept shows that the option
// also beats a setting on the same command line.
INSTANTIATE_TEST_SUITE_P(
    Settings, SavedQuitSettingTest,
    ::testing::Values(SavedQuitCase{"SavedYesKeep", "YES", {"--on-quit", "keep"}, true},
                      SavedQuitCase{"SavedYesAlone", "YES", {}, false},
                      SavedQuitCase{"SavedNoDelete", "NO", {"--on-quit", "delete"}, false},
                      SavedQuitCase{"SavedNoAlone", "NO", {}, true},
                      SavedQuitCase{"KeepOverASettingForTheRun", "NO", {"-DeleteTempFilesOnQuit", "YES", "--on-quit", "keep"}, true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(TerminalTest, DebugWithoutRunTaskPrintsTheTraceAndRunsNothing) {
  makeTarGz("a.tar.gz");
  ProcessResult r = unfurl({"--on-quit", "delete", "-Debug", "YES", "-RunTask", "NO", "a.tar.gz"});
  EXPECT_EQ(r.exitStatus, 0) << r.describe();
  EXPECT_THAT(r.out, IsEmpty());
  // The trace must be the very first thing on standard error, which is why this is StartsWith and
  // not HasSubstr.
  EXPECT_THAT(r.err, StartsWith("shellPath =  /bin/sh\nshellArgs = (-c)\ncommand = "));
  // The variable holds the full path although the archive was named relatively.
  EXPECT_THAT(r.err, HasSubstr("%%FILE%% = \"" + (dir_ / "a.tar.gz") + "\"\n"));
  EXPECT_THAT(r.err, HasSubstr("** NOTE: TASK WILL NOT BE EXECUTED ***\n"));
}

// Several archives at once: the results in the order given, whatever
// order the runs end in, each run's report with it, and the status of one
// after another (a failure gives 1), whether asked by option or setting.
struct JobsCase {
  const char* name;
  std::vector<std::string> arguments;
};

class JobsTest : public TerminalTest, public ::testing::WithParamInterface<JobsCase> {};

TEST_P(JobsTest, ResultsComeInTheOrderGivenWithTheStatusOfOneAfterAnother) {
  makeTarGz("b.tar.gz");
  ASSERT_TRUE(writeContentsToFile(dir_ / "broken.tar.gz", "this is no gzip data").ok());
  // A big one first, so that it ends after the ones behind it.
  ASSERT_TRUE(createDirectory(dir_ / "big").ok());
  // Random bytes hardly compress, so the archive stays near 30 MB and takes far longer to unpack
  // than the tiny ones.
  ProcessResult data = test::runProcess({"sh", "-c", "head -c 30000000 /dev/urandom > " + (dir_ / "big/data")});
  ASSERT_EQ(data.exitStatus, 0) << data.describe();
  // gzip -1 is the fastest level; a better one would only slow the test down on data that can't
  // shrink.
  ProcessResult tar = test::runProcess({"tar", "-cf", dir_ / "a.tar.gz", "-I", "gzip -1", "-C", dir_ / "big", "data"});
  ASSERT_EQ(tar.exitStatus, 0) << tar.describe();
  std::vector<std::string> arguments = GetParam().arguments;
  // Five files, of which three open. The same archive is given twice to check that its two results
  // don't share a directory, and there are two failures so that the order of their reports can be
  // checked too.
  for (const char* file : {"a.tar.gz", "b.tar.gz", "broken.tar.gz", "missing.zip", "b.tar.gz"}) arguments.push_back(file);
  ProcessResult r = unfurl(arguments);
  EXPECT_EQ(r.exitStatus, 1) << r.describe();
  std::vector<std::string> lines;
  // Splits the output at newlines. For "a\nb\n" it takes "a" from 0 to 1, then "b" from 2 to 3,
  // then finds no newline from 4 and stops. Text after the last newline would not be collected.
  for (std::size_t start = 0, end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(r.out.substr(start, end - start));
  }
  // Fatal, because the lines are indexed below.
  ASSERT_EQ(lines.size(), 3u) << r.describe();
  EXPECT_THAT(lines[0], ::testing::EndsWith("/U_a_0"));
  // One after another in one run, the second is U_b_1 beside the first.
  EXPECT_THAT(lines[1], ::testing::EndsWith("/U_b_0"));
  // Either number is right: archives opened at once may each have a working directory of their
  // own, and then both end in U_b_0. What matters is the next check, that the full paths differ.
  EXPECT_THAT(lines[2], ::testing::MatchesRegex(".*/U_b_[01]"));
  EXPECT_NE(lines[1], lines[2]);
  const std::size_t broken = r.err.find("Unfurl: broken.tar.gz is damaged or not a tar.gz archive");
  const std::size_t missing = r.err.find("missing.zip");
  EXPECT_NE(broken, std::string::npos) << r.describe();
  EXPECT_NE(missing, std::string::npos) << r.describe();
  // Positions in standard error stand for order: the broken file was given before the missing one,
  // so its report must start earlier.
  EXPECT_LT(broken, missing) << r.describe();
  // Every result is whole.
  for (const std::string& line : lines) {
    EXPECT_TRUE(isDirectoryAtPath(line)) << line;
  }
  // If the file can't be read the size is 0, so this fails as a plain mismatch.
  EXPECT_EQ(contentsOfFile(lines[0] + "/data").value_or("").size(), 30000000u);
}

// The same expectations must hold for each way of asking; --jobs 1 is the sequential run the
// others are measured against.
INSTANTIATE_TEST_SUITE_P(
    Terminal, JobsTest,
    ::testing::Values(JobsCase{"ThreeAtOnce", {"--jobs", "3"}}, JobsCase{"OnePerCore", {"--jobs", "0"}},
                      JobsCase{"BySetting", {"-Jobs", "4"}}, JobsCase{"OneByOne", {"--jobs", "1"}}),
    [](const auto& test) { return std::string(test.param.name); });

// reason is a fragment that the first line of the message must contain.
struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* reason;
};

class UsageTest : public TerminalTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageTest, BadUsageGivesItsOneReasonAPointerToHelpAndStatusTwo) {
  ProcessResult r = unfurl(GetParam().arguments);
  EXPECT_EQ(r.exitStatus, 2) << r.describe();
  // The reason is looked for as a fragment; the pattern below then fixes the shape of the whole
  // message, since MatchesRegex must match from start to end and [^\n]* leaves no room for a
  // further line.
  EXPECT_THAT(r.err, HasSubstr(GetParam().reason));
  // Two lines: the reason, then where the options are; not the whole help.
  EXPECT_THAT(r.err, ::testing::MatchesRegex("unfurl: [^\n]*\nTry 'unfurl --help' for the options\\.\n"));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("usage: unfurl")));
  // Usage is judged before anything is made on disk.
  EXPECT_THAT(workingDirectories(), IsEmpty());
}

// The edge of the range is tried with 4097, one above the most allowed. In JobsBelowZero, -2 must
// be taken as the value of --jobs, not as a setting of its own, or the reason would be a different
// one.
INSTANTIATE_TEST_SUITE_P(
    Options, UsageTest,
    ::testing::Values(UsageCase{"UnknownOption", {"--frobnicate"}, "unknown option '--frobnicate'"},
                      UsageCase{"BadOnQuit", {"--on-quit", "maybe"}, "--on-quit takes keep or delete"},
                      UsageCase{"SettingWithoutValue", {"-Debug"}, "the setting -Debug needs a value"},
                      UsageCase{"ServiceWithoutFiles", {"--service", "zip"}, "--service needs the files"},
                      UsageCase{"SaveAsWithoutService", {"--save-as", "x.zip", "a"}, "--save-as goes with --service"},
                      UsageCase{"JobsNotANumber", {"--jobs", "many", "a"}, "--jobs takes how many archives"},
                      UsageCase{"JobsBelowZero", {"--jobs", "-2", "a"}, "--jobs takes how many archives"},
                      UsageCase{"JobsWithoutValue", {"--jobs"}, "--jobs takes how many archives"},
                      UsageCase{"JobsOverTheMost", {"--jobs", "4097", "a"}, "(0 to 4096; 0: one per core), not '4097'"},
                      UsageCase{"CompressWithoutFiles", {"--compress"}, "--compress needs the files"},
                      UsageCase{"CompressWithService", {"--compress", "--service", "zip", "a"},
                                "give --compress or --service, not both"},
                      UsageCase{"CompressHere", {"--compress", "--here", "a"}, "--here goes with files to open"}),
    [](const auto& test) { return std::string(test.param.name); });

// The setting Jobs is read as --jobs is, with the same most: a value that
// is no count is named when it would decide how many archives open at
// once, and nothing runs; for one archive it decides nothing.
TEST_F(TerminalTest, ASettingJobsThatIsNoCountIsNamedAndNothingRuns) {
  makeTarGz("a.tar.gz");
  // Two archives are needed, because the setting is consulted only when there is more than one to
  // open.
  ASSERT_TRUE(writeContentsToFile(dir_ / "b.tar.gz", contentsOfFile(dir_ / "a.tar.gz").value_or("")).ok());
  // The last value has twenty digits and is above 18446744073709551615, the largest 64-bit number,
  // so a conversion that wraps round or fails must still be reported as no count. The message has
  // to repeat it digit for digit.
  for (const char* value : {"many", "-2", "4097", "99999999999999999999"}) {
    ProcessResult r = unfurl({"-Jobs", value, "a.tar.gz", "b.tar.gz"});
    EXPECT_EQ(r.exitStatus, 2) << value << ": " << r.describe();
    EXPECT_EQ(r.err, std::string("unfurl: the setting Jobs is '") + value +
                         "', which is not how many archives to open at once (0 to 4096; 0: one per core)\n");
    EXPECT_THAT(workingDirectories(), IsEmpty()) << value;
  }
  ProcessResult one = unfurl({"--on-quit", "delete", "-Jobs", "many", "a.tar.gz"});
  EXPECT_EQ(one.exitStatus, 0) << one.describe();
  // 4096 is the largest count allowed and must be accepted.
  ProcessResult most = unfurl({"--on-quit", "delete", "-Jobs", "4096", "a.tar.gz", "b.tar.gz"});
  EXPECT_EQ(most.exitStatus, 0) << most.describe();
}

// The Compress dialog needs windows: the terminal says so, names what it
// takes instead, and makes nothing.
TEST_F(TerminalTest, CompressIsRefusedWithThePointerToService) {
  ASSERT_TRUE(writeContentsToFile(dir_ / "a.txt", "a").ok());
  // Taken before the run, so that the comparison at the end shows any file the refused command
  // might have made in its working directory.
  const std::vector<std::string> before = contentsOfDirectory(dir_.path()).value_or(std::vector<std::string>{});
  ProcessResult r = unfurl({"--compress", "a.txt"});
  EXPECT_EQ(r.exitStatus, 2) << r.describe();
  EXPECT_EQ(r.err,
            "unfurl: --compress opens the desktop's Compress dialog, and there are no windows here: in the terminal "
            "use --service KEY --save-as PATH (unfurl --info lists the kinds)\n");
  EXPECT_THAT(workingDirectories(), IsEmpty());
  std::vector<std::string> after = contentsOfDirectory(dir_.path()).value_or(std::vector<std::string>{});
  std::erase(after, "scratch");  // the run's home
  EXPECT_EQ(after, before);
}

TEST_F(TerminalTest, MistypedSettingsAreNamedWithTheNearestAndTheRunGoesOn) {
  const std::string config = dir_ / "scratch/config/unfurl";
  ASSERT_EQ(test::runProcess({"mkdir", "-p", config}).exitStatus, 0);
  // A key of the user's own in the settings file is theirs: never warned of.
  ASSERT_TRUE(writeContentsToFile(config + "/settings.plist", "{ MyOwnKey = kept; }").ok());
  makeTarGz("a.tar.gz");
  // Each warning is the exact start of standard error. The misspelt -TempFileDirectory has no
  // effect on where files go, because unfurl() has already given the correct setting.
  const struct {
    std::vector<std::string> arguments;
    const char* warning;
  } cases[] = {
      {{"-debug", "NO"}, "unfurl: -debug is not a setting (did you mean -Debug?); going on\n"},
      {{"-TempFileDirectory", "/x"}, "unfurl: -TempFileDirectory is not a setting (did you mean -TempFilesDirectory?); going on\n"},
      {{"-UnpackNextToArchiv", "NO"}, "unfurl: -UnpackNextToArchiv is not a setting (did you mean -UnpackNextToArchive?); going on\n"},
      {{"-Debug", "NO", "-RunTask", "YES"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back(dir_ / "a.tar.gz");
    ProcessResult r = unfurl(arguments);
    EXPECT_EQ(r.exitStatus, 0) << r.describe();
    // The warning, once, first; a key the program knows gets none.
    EXPECT_THAT(r.err, StartsWith(c.warning));
    // With an empty warning the StartsWith above matches any text, so the absence of a warning
    // needs a check of its own.
    if (*c.warning == '\0') {
      EXPECT_THAT(r.err, ::testing::Not(HasSubstr("is not a setting")));
    }
    // First and last occurrence are the same only when the phrase appears once or not at all; in
    // the latter case both are npos.
    EXPECT_EQ(r.err.find("is not a setting"), r.err.rfind("is not a setting"));
    // Unpacked all the same.
    EXPECT_THAT(r.out, HasSubstr("U_a_")) << r.describe();
  }
  Result<PlistValue> settings = readPropertyListFile(config + "/settings.plist");
  ASSERT_TRUE(settings && settings->isDictionary());
  // The run may rewrite the settings file, but the user's key has to come through.
  EXPECT_EQ(settings->dictionary().at("MyOwnKey"), PlistValue("kept"));
}

TEST_F(TerminalTest, WithADisplayButNoDesktopFrontEndItSaysSoAndGoesOnInTheTerminal) {
  // A bundle with the terminal front end only, as the package unfurl alone.
  if (!UNFURL_HAVE_DESKTOP) GTEST_SKIP() << "the desktop front end is not built (-DUNFURL_DESKTOP=OFF)";
  BundleCopy bundle(dir_);
  // The built bundle stays as it is; only the copy loses its desktop program. Where that was never
  // built there would be nothing to unlink, hence the skip above.
  ASSERT_EQ(::unlink((bundle.path() + "/unfurl-desktop").c_str()), 0);
  makeTarGz("a.tar.gz");
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    // unfurl() is not used here because it passes --terminal, and this test is about the program
    // choosing the front end by itself.
    ProcessOptions options = test::unfurlRunOptions(dir_ / "scratch");
    // Compared through std::string so that the characters are compared and not two pointers.
    const bool x11 = variable == std::string("DISPLAY");
    // The other variable is removed, so that a display on the machine running the tests can't take
    // part and each variable is tried alone.
    options.unsetEnvironment = {x11 ? "WAYLAND_DISPLAY" : "DISPLAY"};
    options.environment[variable] = x11 ? ":97" : "wayland-97";
    ProcessResult r = test::runProcess(
        {bundle.path() + "/unfurl", "-TempFilesDirectory", temp_, dir_ / "a.tar.gz"}, options);
    EXPECT_EQ(r.exitStatus, 0) << r.describe();
    EXPECT_THAT(r.err, StartsWith("unfurl: there is a display, but no desktop front end (" + bundle.path() +
                                  "/unfurl-desktop; the Debian package unfurl-desktop): going on in the terminal\n"));
    EXPECT_THAT(r.out, HasSubstr("U_a_")) << r.describe();
  }
}

TEST_F(TerminalTest, ADisplayThatCannotBeOpenedIsOneLineAndTheTerminalGoesOn) {
  if (::access(UNFURL_BUNDLE_DIR "/unfurl-desktop", X_OK) != 0) GTEST_SKIP() << "built without the desktop front end";
  makeTarGz("a.tar.gz");
  ProcessOptions options = test::unfurlRunOptions(dir_ / "scratch");
  // Either variable could lead Qt to something other than the X display set below, and then the
  // expected reason would not appear.
  options.unsetEnvironment = {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  // No X server may be listening on :97 where the tests run, because the connection has to fail.
  options.environment["DISPLAY"] = ":97";
  ProcessResult r = test::runProcess({UNFURL_BINARY, "-TempFilesDirectory", temp_, dir_ / "a.tar.gz"}, options);
  EXPECT_EQ(r.exitStatus, 0) << r.describe();
  // Qt's own reason, none of its advice.
  EXPECT_THAT(r.err, StartsWith("unfurl: no display could be opened (could not connect to display :97); going on in "
                                "the terminal\n"));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("platform plugin")));
  EXPECT_THAT(r.out, HasSubstr("U_a_")) << r.describe();
}

TEST(NearestName, IsTheFewestEditsAwayIgnoringCase) {
  const std::vector<std::string> known{"Debug", "RunTask", "TempFilesDirectory", "DefaultShell", "DefaultShellArgs"};
  EXPECT_EQ(nearestName("DEBUG", known), "Debug");
  // Ignoring case, runtsak differs from runtask in two letters that changed places.
  EXPECT_EQ(nearestName("Runtsak", known), "RunTask");
  // One letter short of DefaultShellArgs but three longer than DefaultShell, so the closer name
  // wins although the other is a prefix of what was typed. The next line is the reverse: one edit
  // against five.
  EXPECT_EQ(nearestName("DefaultShellArg", known), "DefaultShellArgs");
  EXPECT_EQ(nearestName("DefaultShel", known), "DefaultShell");
  // With no names to choose from, the answer is an empty string.
  EXPECT_EQ(nearestName("x", {}), "");
}

TEST_F(TerminalTest, HelpAndVersionGoToStandardOutput) {
  ProcessResult help = unfurl({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_THAT(help.out, StartsWith("usage: unfurl"));
  ProcessResult version = unfurl({"--version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_THAT(version.out, StartsWith("Unfurl "));
}

TEST_F(TerminalTest, UnknownServiceListsTheServicesWithStatusTwo) {
  ProcessResult r = unfurl({"--service", "no-such", "--save-as", dir_ / "x", "notes.txt"});
  EXPECT_EQ(r.exitStatus, 2) << r.describe();
  EXPECT_THAT(r.err, HasSubstr("unknown service 'no-such'"));
  // tar.gz stands for the list: one service that is known to be there.
  EXPECT_THAT(r.err, HasSubstr("tar.gz"));
}

TEST_F(TerminalTest, AServiceWithoutASavePathOffATerminalMakesNothing) {
  ProcessResult r = unfurl({"--service", "tar.gz", "notes.txt"});
  // Status 1 and not 2: the command line is well formed, but there is no terminal on which to ask
  // for the path.
  EXPECT_EQ(r.exitStatus, 1) << r.describe();
  EXPECT_THAT(r.err, HasSubstr("--save-as"));
  EXPECT_THAT(r.out, IsEmpty());
}

TEST_F(TerminalTest, InfoPrintsTheVersionLineAndTheTable) {
  ProcessResult r = unfurl({"--info"});
  EXPECT_EQ(r.exitStatus, 0) << r.describe();
  // The version is read from the bundle and not written here, so a new version doesn't break the
  // test.
  EXPECT_THAT(
      r.out,
      StartsWith("Unfurl " + contentsOfFile(std::string(UNFURL_BUNDLE_DIR) + "/Resources/version").optional().value()));
  EXPECT_THAT(r.out, HasSubstr("extensions"));
  // A table row: the leading newline ties the extension to the start of a line, and " +" allows
  // for any column width.
  EXPECT_THAT(r.out, ::testing::ContainsRegex("\n\\.tar\\.gz +tar"));
}

// resource is a file in the bundle's Resources directory that gets spoiled; message is how the
// program must describe the list it then can't read.
struct BrokenBundleCase {
  const char* name;
  const char* resource;
  const char* message;
};

class BrokenBundleTest : public TerminalTest, public ::testing::WithParamInterface<BrokenBundleCase> {};

TEST_P(BrokenBundleTest, StartUpFailsWithOneMessageAndNoWorkingDirectory) {
  BundleCopy bundle(dir_);
  // An array that is opened and never closed, so the parser has to fail. It is written into the
  // copy, because the other tests share the built bundle.
  ASSERT_TRUE(writeContentsToFile(bundle.resource(GetParam().resource), "( unterminated").ok());
  ProcessResult r = unfurl({"notes.txt"}, bundle.path());
  // Status 3 marks a failed start, apart from 1 for a file that failed and 2 for bad usage.
  EXPECT_EQ(r.exitStatus, 3) << r.describe();
  EXPECT_THAT(r.err, HasSubstr(GetParam().message));
  EXPECT_THAT(r.err, HasSubstr(bundle.resource(GetParam().resource)));  // the problem names the file
  EXPECT_THAT(workingDirectories(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Lists, BrokenBundleTest,
                         ::testing::Values(BrokenBundleCase{"FilesConfig", "filesConfig.plist",
                                                            "The list of archive types (filesConfig) could not be read"},
                                           BrokenBundleCase{"ServicesConfig", "servicesConfig.plist",
                                                            "The list of compression services (servicesConfig)"}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(TerminalTest, AMissingTempFilesDirectoryIsNamedUnchanged) {
  // The name holds a space, a percent sign and %@, which a formatting function would take for a
  // placeholder. The path must come through as plain text.
  std::string missing = dir_ / "gone 100%@ here";
  ProcessResult r = unfurl({"-TempFilesDirectory", missing});
  EXPECT_EQ(r.exitStatus, 3) << r.describe();
  EXPECT_THAT(r.err, HasSubstr("could not make its working directory in " + missing + "."));
}

TEST_F(TerminalTest, AReadOnlyTempFilesDirectoryFailsForAnOrdinaryUser) {
  // Root may write anywhere, so the program runs as nobody against a
  // directory only root may write to.
  std::string readOnly = dir_ / "read-only";
  ASSERT_TRUE(createDirectory(readOnly, 0755).ok());
  std::string home = dir_ / "nobody-home";
  ASSERT_TRUE(createDirectory(home, 0777).ok());
  // Set explicitly because a mode given at creation is usually cut down by the umask, and the
  // other user has to write here.
  ASSERT_EQ(::chmod(home.c_str(), 0777), 0);
  // That user also has to pass through the scratch directory to reach anything inside it.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  std::vector<std::string> argv{UNFURL_BINARY, "--terminal", "-TempFilesDirectory", readOnly};
  // Root ignores permission bits, so setpriv changes to user and group 65534 and drops the extra
  // groups before starting the program. An ordinary user owns the directory, so there it is enough
  // to take away the write permission.
  if (::geteuid() == 0) {
    argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  } else {
    ASSERT_EQ(::chmod(readOnly.c_str(), 0555), 0);
  }
  // Built by hand so that home and settings lie in the directory the unprivileged user may write
  // to; otherwise the start could fail for another reason.
  ProcessOptions options;
  options.environment = {{"HOME", home}, {"XDG_CONFIG_HOME", home + "/config"}};
  options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY"};
  ProcessResult r = test::runProcess(argv, options);
  EXPECT_EQ(r.exitStatus, 3) << r.describe();
  EXPECT_THAT(r.err, HasSubstr("could not make its working directory in " + readOnly + "."));
  EXPECT_THAT(*contentsOfDirectory(readOnly), IsEmpty());
}

TEST_F(TerminalTest, AnUnreadableSettingsFileIsKeptAsideAndTheRunGoesOn) {
  std::string config = dir_ / "scratch/config/unfurl";
  ASSERT_EQ(test::runProcess({"mkdir", "-p", config}).exitStatus, 0);
  // A dictionary that breaks off before its value, so it can't be parsed.
  ASSERT_TRUE(writeContentsToFile(config + "/settings.plist", "{ Debug = ").ok());
  ProcessResult r = unfurl({});
  EXPECT_EQ(r.exitStatus, 0) << r.describe();
  EXPECT_THAT(r.err, HasSubstr("settings.plist.unreadable-"));
  std::vector<std::string> names = *contentsOfDirectory(config);
  // Exactly two entries: the spoiled file under its new name and one more beside it, with nothing
  // else left behind.
  EXPECT_EQ(names.size(), 2u);
}

}  // namespace
}  // namespace unfurl
