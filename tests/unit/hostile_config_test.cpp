// Start-up with configuration files that are wrong in every way a file
// can be: the wrong kind at the top or inside an entry, empty extensions,
// ten megabytes, ten thousand levels, not a file at all. Each must end in
// the start-up alert with a message that names the file and the fault;
// none may crash or hang the program.
//
// Every start-up runs in a child process with a deadline, so that a crash
// or a hang fails its own case instead of the whole test program. The child
// hands back what the front end saw as a property list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <poll.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "decompression/matching.h"
#include "foundation/file_manager.h"
#include "foundation/property_list.h"
#include "support/recording_ui.h"
#include "support/test_bundle.h"

namespace unfurl {
namespace {

using test::RecordingFrontEnd;
using test::TestBundle;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Generous: a start-up takes milliseconds, a few seconds under the
// sanitizers with ten megabytes to read. Only a hang gets near it.
constexpr int kHangGuardSeconds = 30;

/// What the front end saw of one start-up.
struct Outcome {
  /// Empty when the start-up finished; else how the child ended ("hung",
  /// "killed by signal 6", ...).
  std::string abnormalEnd;
  // The messages in the order they were shown, so a test can pin both their number and their text.
  std::vector<std::string> alerts;
  std::vector<std::string> problems;
  bool terminated = false;
  bool initializationFailed = false;
  // Stays nullopt when the child's report has no such key, which tells "no directory" apart from
  // an empty path.
  std::optional<std::string> workingDirectory;
  /// The command of the entry that the probe file matched, when asked.
  std::optional<std::string> probeCommand;
};

// Builds the array straight from the range, each string becoming one PlistValue; an empty vector
// gives an empty array, which strings() turns back into an empty vector.
PlistArray stringArray(const std::vector<std::string>& strings) { return PlistArray(strings.begin(), strings.end()); }

// The inverse of stringArray. A missing key (null) or a value that is no array gives an empty
// list, while an item of another kind becomes a placeholder, so that it still takes up a place and
// an ElementsAre on the list fails.
std::vector<std::string> strings(const PlistValue* value) {
  std::vector<std::string> out;
  if (value == nullptr || !value->isArray()) return out;
  for (const PlistValue& item : value->array()) out.push_back(item.isString() ? item.string() : "(not a string)");
  return out;
}

// In the child: start up as the main loop would and describe the result.
std::string startAndDescribe(const TestBundle& bundle, const std::string& probe) {
  RecordingFrontEnd frontEnd(bundle.settingsPath, bundle.bundlePath);
  ApplicationDelegate& controller = frontEnd.start();
  // No main loop turns in the child, so the calls posted during start-up are run here by hand,
  // before the alerts, the problems and the quit flag are read.
  frontEnd.application.runPostedCalls();
  PlistDictionary seen;
  std::vector<std::string> alerts;
  for (const test::AlertRecord& alert : frontEnd.alerts.shown) alerts.push_back(alert.message);
  seen["alerts"] = stringArray(alerts);
  seen["problems"] = stringArray(controller.startupProblems());
  // Flags travel as the texts YES and NO. launchGuarded compares with "YES", so a flag missing
  // from the report reads as false.
  seen["terminated"] = frontEnd.application.terminated ? "YES" : "NO";
  seen["initializationFailed"] = controller.initializationFailed() ? "YES" : "NO";
  // The key is left out when there is no working directory; the parent then keeps its nullopt.
  if (controller.appWorkingDirectory()) seen["workingDirectory"] = *controller.appWorkingDirectory();
  if (!probe.empty()) {
    // Asks the loaded configuration which entry would handle the probe path. With no match the key
    // stays out of the report, and the parent's probeCommand stays nullopt.
    const FileMatch match = matchFileToConfig(controller.configuration(), probe, frontEnd.bundle);
    if (match.type != nullptr) seen["probeCommand"] = match.type->command;
  }
  return writePropertyList(PlistValue(seen));
}

// Forks, lets the child write its report into a pipe and reads it in the parent until end of file
// or the deadline. The ways of ending badly are then told apart in a fixed order: hung, killed by
// a signal, non-zero exit status, report that does not parse. The first that applies fills
// abnormalEnd and returns at once, leaving the other fields at their defaults, so a caller must
// check abnormalEnd before it looks at anything else.
Outcome launchGuarded(const TestBundle& bundle, const std::string& probe = {}) {
  Outcome outcome;
  int fds[2];
  // Made before the fork, so that both processes hold the two ends; each then closes the end it
  // does not use.
  if (::pipe(fds) != 0) {
    outcome.abnormalEnd = "no pipe";
    return outcome;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    outcome.abnormalEnd = "no fork";
    return outcome;
  }
  // The child must leave through _exit on every path. A return would carry on with the test
  // program in a second process, and a normal exit would run the exit handlers and flush the
  // output buffers copied from the parent.
  if (child == 0) {
    ::close(fds[0]);
    const std::string text = startAndDescribe(bundle, probe);
    // A write to a pipe may take just part of the text, so the loop goes on from what has been
    // written. A report larger than the pipe's buffer blocks here until the parent has read some
    // of it.
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
      // Status 3 reaches the parent as "exit status 3", so a report that was cut short is not
      // taken for a whole one.
      if (n <= 0) ::_exit(3);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);

  std::string text;
  // One deadline for the whole start-up, not one per read: a child that trickles out bytes gains
  // no extra time. The steady clock is not moved by changes to the wall clock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kHangGuardSeconds);
  bool hung = false;
  // Reading comes before waitpid. The other way round, a child blocked on a full pipe and a parent
  // waiting for its exit would hold each other up for good.
  for (;;) {
    // Worked out afresh on each pass, so that time already spent counts. The cast drops fractions:
    // with 0.4 ms left the count is 0 and the start-up is taken as hung.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      hung = true;
      break;
    }
    pollfd entry{fds[0], POLLIN, 0};
    // Waits for at most the time left, which is never above 30000 ms and so fits an int. When the
    // child dies without writing, poll still wakes up, because the write end is closed.
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A timeout returns 0 and goes back to the top, where the deadline check sets hung. A failed
    // poll is tried again in the same way until the deadline.
    if (ready <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      // Zero is the end of file. It arrives once the last write end is closed, which is why the
      // parent closed its own copy after the fork; with that copy open, even a good start-up would
      // run into the deadline. An interrupted read (EINTR) falls through to the next pass, and any
      // other error ends the reading and leaves the verdict to the exit status and the parser.
      break;
    }
  }
  ::close(fds[0]);
  // Must come before waitpid, which would otherwise wait for the hung child without a limit.
  if (hung) ::kill(child, SIGKILL);
  int status = 0;
  // Collects the child in every case, so that no zombie stays behind, and starts again when a
  // signal interrupts the wait.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Tested before the signal: a hung child was killed with SIGKILL just above and would otherwise
  // be reported as "killed by signal 9".
  if (hung) {
    outcome.abnormalEnd = "hung: no result within " + std::to_string(kHangGuardSeconds) + " s";
    return outcome;
  }
  if (WIFSIGNALED(status)) {
    outcome.abnormalEnd = "killed by signal " + std::to_string(WTERMSIG(status));
    return outcome;
  }
  if (WEXITSTATUS(status) != 0) {
    outcome.abnormalEnd = "exit status " + std::to_string(WEXITSTATUS(status));
    return outcome;
  }
  Result<PlistValue> seen = parsePropertyList(text);
  if (!seen || !seen->isDictionary()) {
    // The first 200 bytes are enough to recognise the output without flooding the test log.
    outcome.abnormalEnd = "unreadable report: " + text.substr(0, 200);
    return outcome;
  }
  outcome.alerts = strings(seen->objectForKey("alerts"));
  outcome.problems = strings(seen->objectForKey("problems"));
  // stringForKey gives a pointer that may be null, hence the check before each dereference below.
  const std::string* terminated = seen->stringForKey("terminated");
  outcome.terminated = terminated != nullptr && *terminated == "YES";
  const std::string* failed = seen->stringForKey("initializationFailed");
  outcome.initializationFailed = failed != nullptr && *failed == "YES";
  if (const std::string* directory = seen->stringForKey("workingDirectory")) outcome.workingDirectory = *directory;
  if (const std::string* command = seen->stringForKey("probeCommand")) outcome.probeCommand = *command;
  return outcome;
}

// For example, repeated("ab", 3) is "ababab" and zero times gives an empty text. The count must
// not be negative, because the reserve casts it to an unsigned size.
std::string repeated(const std::string& piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Ends with the one alert of a failed start, the quit, and no working
// directory left behind; returns nothing, so call through ASSERT_NO_FATAL_FAILURE.
void expectFailedStart(const Outcome& outcome, const TestBundle& bundle, const std::string& alert) {
  // A fatal check, since after an abnormal end the remaining fields hold defaults and would add
  // misleading failures. It leaves just this function; the caller stops through
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(outcome.abnormalEnd, "");
  // ElementsAre with one element also rejects a second alert.
  EXPECT_THAT(outcome.alerts, ElementsAre(alert));
  EXPECT_TRUE(outcome.terminated);
  EXPECT_TRUE(outcome.initializationFailed);
  EXPECT_FALSE(outcome.workingDirectory);
  // The fallback list is not empty on purpose: a directory that cannot be listed fails the check
  // instead of passing as an empty one.
  EXPECT_THAT(contentsOfDirectory(bundle.tempFiles).value_or(std::vector<std::string>{"(unreadable)"}), IsEmpty());
}

// Any name other than filesConfig.plist gives the services alert, so callers must pass one of the
// two lists.
std::string alertFor(const std::string& file) { return file == "filesConfig.plist" ? "ELF" : "ELS"; }

// ---------------------------------------------------------------------------

struct WrongKindCase {
  // Used by the generator at the end of the INSTANTIATE as the last part of the test's name, so it
  // must be unique within the suite and made of letters, digits and underscores.
  const char* name;
  const char* file;
  const char* contents;
  const char* problem;  // after "<path>: "
};

// GoogleTest builds a new fixture for each case, so each one starts from its own fresh bundle and
// a list overwritten by one case is not seen by the next.
class WrongKindTest : public ::testing::TestWithParam<WrongKindCase> {
 protected:
  TestBundle bundle_;
};

TEST_P(WrongKindTest, IsRefusedNamingTheFileTheEntryAndTheKey) {
  const WrongKindCase& c = GetParam();
  bundle_.writeResource(c.file, c.contents);
  const Outcome outcome = launchGuarded(bundle_);
  ASSERT_NO_FATAL_FAILURE(expectFailedStart(outcome, bundle_, alertFor(c.file)));
  // Compares the complete text and allows exactly one problem, so the contents of a case must hold
  // a single fault.
  EXPECT_THAT(outcome.problems, ElementsAre(bundle_.resourcePath + "/" + c.file + ": " + c.problem));
}

// A well-formed document whose entry has both an extension and a command. The kind of the command
// is its one fault, so nothing but that is reported.
constexpr const char* kXmlCommandArray = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<array>
  <dict>
    <key>file_extension</key><string>.a</string>
    <key>command</key><array><string>tar</string><string>-xf</string></array>
  </dict>
</array>
</plist>
)";

// Entries of filesConfig.plist are counted from 1 in the messages, while services are named by
// their key. The two lists differ in what they take: file_extension may be a string or an array in
// filesConfig.plist but must be a string in servicesConfig.plist. The %% around VOLUME_SIZE is
// literal text in the expected message, which is compared as it stands and goes through no
// formatting.
INSTANTIATE_TEST_SUITE_P(
    Lists, WrongKindTest,
    ::testing::Values(
        // The whole list of the wrong kind.
        WrongKindCase{"FilesConfigIsAString", "filesConfig.plist", "\"(a, b)\"",
                      "the archive-type list must be an array"},
        WrongKindCase{"FilesConfigIsAnXmlDictionary", "filesConfig.plist",
                      "<plist><dict><key>a</key><string>b</string></dict></plist>",
                      "the archive-type list must be an array"},
        WrongKindCase{"ServicesConfigIsAnArray", "servicesConfig.plist", "({ file_extension = .a; command = x; })",
                      "the services list must be a dictionary"},
        WrongKindCase{"ServicesConfigIsAString", "servicesConfig.plist", "services",
                      "the services list must be a dictionary"},
        // An array where a string belongs (XML integers are text, so a
        // number is no fault: a container is).
        WrongKindCase{"CommandIsAnXmlArray", "filesConfig.plist", kXmlCommandArray,
                      "entry 1: \"command\" must be a string"},
        WrongKindCase{"ShellIsAnArray", "filesConfig.plist",
                      "({ file_extension = .a; command = x; shell = (/bin/sh, -e); })",
                      "entry 1: \"shell\" must be a string"},
        WrongKindCase{"ServiceExtensionIsAnArray", "servicesConfig.plist",
                      "{ tgz = { file_extension = (.tgz); command = x; }; }",
                      "service \"tgz\": \"file_extension\" must be a string"},
        WrongKindCase{"ServiceCommandIsADictionary", "servicesConfig.plist",
                      "{ tgz = { file_extension = .tgz; command = { sh = x; }; }; }",
                      "service \"tgz\": \"command\" must be a string"},
        WrongKindCase{"ServiceVolumeCommandWithoutItsSize", "servicesConfig.plist",
                      "{ tgz = { file_extension = .tgz; command = x; volume_command = \"7z a -v\"; }; }",
                      "service \"tgz\": \"volume_command\" must be a command that holds %%VOLUME_SIZE%%"},
        WrongKindCase{"ServiceFileManagerActionIsAList", "servicesConfig.plist",
                      "{ tgz = { file_extension = .tgz; command = x; file_manager_action = (YES); }; }",
                      "service \"tgz\": \"file_manager_action\" must be YES or NO"},
        WrongKindCase{"ServiceIsAString", "servicesConfig.plist", "{ tgz = \"tar -czf\"; }",
                      "service \"tgz\": is not a dictionary"},
        // A dictionary where a list belongs.
        WrongKindCase{"ExtensionsAreADictionary", "filesConfig.plist",
                      "({ file_extension = { a = .a; }; command = x; })",
                      "entry 1: \"file_extension\" must be a string or an array of strings"},
        WrongKindCase{"ExtensionListHoldsAList", "filesConfig.plist",
                      "({ file_extension = (.a, (.b)); command = x; })",
                      "entry 1: \"file_extension\" must be a string or an array of strings"},
        WrongKindCase{"WrappedProgramsAreADictionary", "filesConfig.plist",
                      "({ file_extension = .a; command = x; wrapped_programs = { tar = tar; }; })",
                      "entry 1: \"wrapped_programs\" must be a string or an array of strings"},
        WrongKindCase{"ShellArgumentsAreADictionary", "filesConfig.plist",
                      "({ file_extension = .a; command = x; shell_args = { c = -c; }; })",
                      "entry 1: \"shell_args\" must be an array of strings"},
        WrongKindCase{"CommentsAreAnArray", "filesConfig.plist",
                      "({ file_extension = .a; command = x; Comments = (a); })",
                      "entry 1: \"Comments\" must be a string or a dictionary of strings"},
        WrongKindCase{"ACommentIsAnArray", "filesConfig.plist",
                      "({ file_extension = (.a, .b); command = x; Comments = { .a = (x); }; })",
                      "entry 1: the comment for \".a\" in \"Comments\" must be a string"},
        // Extensions that match nothing, or every name.
        WrongKindCase{"ExtensionIsEmpty", "filesConfig.plist", "({ file_extension = \"\"; command = x; })",
                      "entry 1: \"file_extension\" holds an empty extension"},
        WrongKindCase{"ExtensionListIsEmpty", "filesConfig.plist", "({ file_extension = (); command = x; })",
                      "entry 1: \"file_extension\" lists no extension"},
        WrongKindCase{"ServiceExtensionIsEmpty", "servicesConfig.plist",
                      "{ tgz = { file_extension = \"\"; command = x; }; }",
                      "service \"tgz\": \"file_extension\" holds an empty extension"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(HostileConfigTest, EveryFaultOfEveryEntryIsListedInOrder) {
  TestBundle bundle;
  // Entry 2 is correct and still counts, so the last one is reported as entry 3. The comma after
  // the last entry is legal: no problem is expected for it.
  bundle.writeResource("filesConfig.plist",
                       "(\n"
                       "  { file_extension = .a; command = x; shell = (sh); wrapped_programs = { a = b; }; },\n"
                       "  { file_extension = .b; command = x; },\n"
                       "  { file_extension = \"\"; },\n"
                       ")\n");
  const Outcome outcome = launchGuarded(bundle);
  ASSERT_NO_FATAL_FAILURE(expectFailedStart(outcome, bundle, "ELF"));
  const std::string file = bundle.resourcePath + "/filesConfig.plist: ";
  // Checking goes on after a fault, within an entry as well as to the next one: entries 1 and 3
  // give two messages each. ElementsAre also pins the order.
  EXPECT_THAT(outcome.problems, ElementsAre(file + "entry 1: \"shell\" must be a string",
                                            file + "entry 1: \"wrapped_programs\" must be a string or an array of strings",
                                            file + "entry 3: \"file_extension\" holds an empty extension",
                                            file + "entry 3: \"command\" is missing"));
}

// ---------------------------------------------------------------------------
// Ten thousand levels: refused at the reader's limit, on the line where the
// limit was passed.

constexpr int kDeep = 10000;

// One file nested far beyond the reader's limit, with the line on which the limit is passed.
struct DeepCase {
  const char* name;
  const char* file;
  // A function and not a text, so that the long contents are built when the case runs and not when
  // the tests are registered.
  std::function<std::string()> contents;
  int line;
};

class DeepNestingTest : public ::testing::TestWithParam<DeepCase> {
 protected:
  TestBundle bundle_;
};

TEST_P(DeepNestingTest, IsRefusedAtTheLimitWithTheLine) {
  const DeepCase& c = GetParam();
  bundle_.writeResource(c.file, c.contents());
  const Outcome outcome = launchGuarded(bundle_);
  ASSERT_NO_FATAL_FAILURE(expectFailedStart(outcome, bundle_, alertFor(c.file)));
  // The limit in the message comes from the reader's own constant, so a changed limit needs no
  // change here as long as it stays below kDeep.
  EXPECT_THAT(outcome.problems, ElementsAre(bundle_.resourcePath + "/" + c.file + ":" + std::to_string(c.line) +
                                            ": nesting deeper than " + std::to_string(kMaxPlistDepth) + " levels"));
}

INSTANTIATE_TEST_SUITE_P(
    Lists, DeepNestingTest,
    ::testing::Values(
        DeepCase{"ArraysOnOneLine", "filesConfig.plist",
                 [] { return repeated("(", kDeep) + repeated(")", kDeep); }, 1},
        // One <array> per line after <plist>: the limit is passed by the
        // array on line kMaxPlistDepth + 2.
        DeepCase{"XmlArraysOnePerLine", "filesConfig.plist",
                 [] { return "<plist>\n" + repeated("<array>\n", kDeep) + repeated("</array>\n", kDeep) + "</plist>\n"; },
                 kMaxPlistDepth + 2},
        DeepCase{"DictionariesOnePerLine", "servicesConfig.plist",
                 [] { return repeated("{ a =\n", kDeep) + "x" + repeated("; }", kDeep); }, kMaxPlistDepth + 1},
        DeepCase{"XmlDictionaries", "servicesConfig.plist",
                 [] { return "<plist>" + repeated("<dict><key>a</key>", kDeep) + "<string/>" +
                             repeated("</dict>", kDeep) + "</plist>"; },
                 1},
        DeepCase{"InsideTheCommentsOfAnEntry", "filesConfig.plist",
                 [] {
                   return "(\n{ file_extension = .a; command = x;\n  Comments = " + repeated("{ a = ", kDeep) + "x" +
                          repeated("; }", kDeep) + "; }\n)\n";
                 },
                 3}),
    [](const auto& test) { return std::string(test.param.name); });

// The strings table cannot be read, so the alert shows the key it was looked up by in place of a
// text.
TEST(HostileConfigTest, AStringsTableTooDeepLeavesTheAlertInItsKey) {
  TestBundle bundle;
  bundle.writeResource("en.lproj/Localizable.strings", repeated("{ a = ", kDeep) + "x" + repeated("; }", kDeep));
  // The missing list is what makes the start fail and brings up an alert at all.
  bundle.removeResource("filesConfig.plist");
  const Outcome outcome = launchGuarded(bundle);
  ASSERT_NO_FATAL_FAILURE(expectFailedStart(outcome, bundle, "ErrorLoadingFilesConfig"));
  // One problem, and it concerns the list: the strings table that was refused is not among the
  // start-up problems.
  EXPECT_THAT(outcome.problems, ElementsAre(HasSubstr("no filesConfig.plist")));
}

// ---------------------------------------------------------------------------
// Ten megabytes.

// About 10 MB of entries ".k<i>z" (no extension is the end of another), the
// last of which is the one the probe file needs.
std::string tenMegabytesOfEntries(int* lines) {
  // The array is left open on purpose. One caller adds the closing parenthesis, the other uses its
  // absence as the fault.
  std::string list = "(\n";
  int i = 0;
  while (list.size() < 10 * 1024 * 1024) {
    list += "    { file_extension = (\".k" + std::to_string(i) + "z\", \".l" + std::to_string(i) +
            "z\"); command = \"tar -xf %%FILE%% -C %%TEMPORARY_DIRECTORY%%\"; wrapped_programs = (tar, gzip); },\n";
    ++i;
  }
  // The line count set below is one for the opening parenthesis, one per generated entry and one
  // for this entry: with two generated entries, 1 + 2 + 1 = 4.
  list += "    { file_extension = \".last\"; command = \"the last entry\"; }\n";
  *lines = 1 + i + 1;
  return list;
}

TEST(HostileConfigTest, TenMegabytesLoadWhole) {
  TestBundle bundle;
  int lines = 0;
  bundle.writeResource("filesConfig.plist", tenMegabytesOfEntries(&lines) + ")\n");
  // The probe's extension belongs to the last entry alone, so a match shows that the list was kept
  // to its end and not cut off at some size.
  const Outcome outcome = launchGuarded(bundle, "/somewhere/file.last");
  ASSERT_EQ(outcome.abnormalEnd, "");
  EXPECT_THAT(outcome.problems, IsEmpty());
  EXPECT_THAT(outcome.alerts, IsEmpty());
  EXPECT_TRUE(outcome.workingDirectory);
  // Compares an optional with a text: a probe without a match is nullopt and fails here too.
  EXPECT_EQ(outcome.probeCommand, "the last entry");
}

TEST(HostileConfigTest, AFaultAtTheEndOfTenMegabytesNamesItsLine) {
  TestBundle bundle;
  int lines = 0;
  // The closing parenthesis is missing: the fault is on the last line.
  bundle.writeResource("filesConfig.plist", tenMegabytesOfEntries(&lines));
  const Outcome outcome = launchGuarded(bundle);
  ASSERT_NO_FATAL_FAILURE(expectFailedStart(outcome, bundle, "ELF"));
  // The text ends with a line break after the last entry, yet the fault is expected on that
  // entry's line and not on the empty one behind it. The start in brackets is the line of the
  // opening parenthesis.
  EXPECT_THAT(outcome.problems, ElementsAre(bundle.resourcePath + "/filesConfig.plist:" + std::to_string(lines) +
                                            ": unterminated array (started on line 1)"));
}

// ---------------------------------------------------------------------------
// Files that cannot be read as text, or are not files.

std::string garbage() {
  // A fixed seed, and a generator whose sequence the C++ standard lays down, so the same bytes
  // come out on each run and platform and a failure can be repeated.
  std::mt19937 random(7);
  std::string bytes(64 * 1024, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  bytes[0] = '(';  // past the syntax detection, into the reader
  return bytes;
}

struct UnreadableCase {
  const char* name;
  const char* file;
  // Puts the odd file in place. The test has removed the shipped one by then, so the path is free.
  std::function<void(const std::string& path)> make;
  const char* problem;  // right after the path
};

class UnreadableConfigTest : public ::testing::TestWithParam<UnreadableCase> {
 protected:
  TestBundle bundle_;
};

TEST_P(UnreadableConfigTest, IsReportedNamingTheFile) {
  const UnreadableCase& c = GetParam();
  const std::string path = bundle_.resourcePath + "/" + c.file;
  // mkdir and mkfifo fail on a name that exists, and the case would then quietly run with the good
  // list.
  bundle_.removeResource(c.file);
  c.make(path);
  const Outcome outcome = launchGuarded(bundle_);
  ASSERT_NO_FATAL_FAILURE(expectFailedStart(outcome, bundle_, alertFor(c.file)));
  // Just the beginning is compared, because what follows can depend on the system's error text or,
  // for the random bytes, on where the reader gives up.
  ASSERT_THAT(outcome.problems, ElementsAre(StartsWith(path + c.problem)));
}

// The UTF-16 text is built with an explicit length of 5, since a plain C string would end at the
// zero byte. Two of the bytes are the byte order mark and three follow, which is one and a half
// units.
INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableConfigTest,
    ::testing::Values(
        UnreadableCase{"Empty", "filesConfig.plist", [](const std::string& p) { writeContentsToFile(p, "").ok(); },
                       ": empty property list"},
        UnreadableCase{"BinaryGarbage", "servicesConfig.plist",
                       [](const std::string& p) { writeContentsToFile(p, garbage()).ok(); }, ":"},
        UnreadableCase{"OddUtf16", "filesConfig.plist",
                       [](const std::string& p) { writeContentsToFile(p, std::string("\xFF\xFE(\0)", 5)).ok(); },
                       ": invalid UTF-16 text: odd number of bytes"},
        UnreadableCase{"ADirectory", "filesConfig.plist", [](const std::string& p) { ::mkdir(p.c_str(), 0755); },
                       ": cannot read file: "},
        // Nobody will ever write into it: opening it must not wait for a writer.
        UnreadableCase{"ANamedPipe", "servicesConfig.plist", [](const std::string& p) { ::mkfifo(p.c_str(), 0644); },
                       ": "}),
    [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------
// The user's own settings file: never fatal. It is kept aside and the
// shipped defaults are used.

struct SettingsCase {
  const char* name;
  // Creates the faulty settings at the given path; the folder above it must exist by then.
  std::function<void(const std::string& path)> make;
};

class HostileSettingsTest : public ::testing::TestWithParam<SettingsCase> {
 protected:
  TestBundle bundle_;
};

TEST_P(HostileSettingsTest, IsKeptAsideAndTheDefaultsAreUsed) {
  // The folders are made one level at a time, parent first, before the case puts its file into
  // them.
  ASSERT_TRUE(createDirectory(bundle_.root + "/config").ok());
  ASSERT_TRUE(createDirectory(bundle_.root + "/config/unfurl").ok());
  GetParam().make(bundle_.settingsPath);
  const Outcome outcome = launchGuarded(bundle_);
  ASSERT_EQ(outcome.abnormalEnd, "");
  EXPECT_THAT(outcome.alerts, IsEmpty());
  EXPECT_THAT(outcome.problems, IsEmpty());
  // The directory lies in the bundle's own temporary folder, so the value came from the defaults;
  // the array case names "/" and would show if it were used.
  EXPECT_EQ(outcome.workingDirectory, bundle_.tempFiles + "/unfurl_0");
  std::vector<std::string> names =
      contentsOfDirectory(bundle_.root + "/config/unfurl").value_or(std::vector<std::string>{});
  // A directory listing has no fixed order. After sorting, the plain name comes first, because it
  // is a prefix of the other.
  std::sort(names.begin(), names.end());
  // Two names and no more: the new settings and the old file moved aside. The end of the second
  // name is left open.
  EXPECT_THAT(names, ElementsAre("settings.plist", StartsWith("settings.plist.unreadable-")));
  Result<PlistValue> saved = readPropertyListFile(bundle_.settingsPath);
  ASSERT_TRUE(saved && saved->isDictionary());
  // Fatal, because the next line dereferences the pointer.
  ASSERT_NE(saved->stringForKey("TempFilesDirectory"), nullptr);
  EXPECT_EQ(*saved->stringForKey("TempFilesDirectory"), bundle_.tempFiles);
}

// One case per kind of trouble: nesting beyond the limit, a list where a dictionary belongs, and a
// named pipe, on which an ordinary open for reading would wait for a writer and run into the
// deadline.
INSTANTIATE_TEST_SUITE_P(
    Files, HostileSettingsTest,
    ::testing::Values(
        SettingsCase{"TenThousandLevels",
                     [](const std::string& p) {
                       writeContentsToFile(p, repeated("{ a = ", kDeep) + "x" + repeated("; }", kDeep)).ok();
                     }},
        SettingsCase{"AnArray", [](const std::string& p) { writeContentsToFile(p, "(TempFilesDirectory, /)").ok(); }},
        SettingsCase{"ANamedPipe", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace unfurl
