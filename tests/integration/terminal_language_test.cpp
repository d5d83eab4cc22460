// The terminal front end in the user's language: its own messages, the
// usage and the reasons a command line is refused come from the bundle's
// strings tables, German in a German session and English otherwise, with
// the file names, options and service keys as they were given.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

#include "foundation/file_manager.h"
#include "support/process.h"

namespace unfurl {
namespace {

using test::ProcessOptions;
using test::ProcessResult;
using test::TempDir;
using ::testing::HasSubstr;

ProcessResult runIn(const char* locale, const TempDir& dir, std::vector<std::string> arguments) {
  std::vector<std::string> argv{UNFURL_BINARY, "--terminal", "-TempFilesDirectory", dir / "tmp"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ProcessOptions options;
  options.environment = test::isolatedEnvironment(dir / "scratch");
  options.environment["LC_ALL"] = locale;
  options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "LANGUAGE"};
  options.workingDirectory = dir.path();
  return test::runProcess(argv, options);
}

TEST(TerminalLanguageTest, TheTerminalsOwnMessagesSpeakTheUsersLanguage) {
  TempDir dir("unfurl-language");
  ASSERT_TRUE(createDirectory(dir / "tmp").ok());
  ASSERT_TRUE(writeContentsToFile(dir / "notes.unknown", "not an archive\n").ok());
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    const char* locale;
    std::string expected;  ///< on standard error
  };
  const std::vector<Case> cases = {
      {"an unmatched file", {"notes.unknown"}, "C", dir / "notes.unknown: no archive type matches this file's name"},
      {"an unmatched file",
       {"notes.unknown"},
       "de_DE.UTF-8",
       dir / "notes.unknown: Kein Archivtyp passt zum Namen dieser Datei"},
      {"an unknown service", {"--service", "no-such", "notes.unknown"}, "C", "unknown service 'no-such'; the services are: "},
      {"an unknown service",
       {"--service", "no-such", "notes.unknown"},
       "de_DE.UTF-8",
       "unbekannter Dienst 'no-such'; die Dienste sind: "},
      // Off a terminal the save question has no one to answer it.
      {"no save path", {"--service", "tar.gz", "notes.unknown"}, "C", "no archive was made: give its path with --save-as"},
      {"no save path",
       {"--service", "tar.gz", "notes.unknown"},
       "de_DE.UTF-8",
       "es wurde kein Archiv angelegt: seinen Pfad mit --save-as PFAD angeben"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " in " + c.locale);
    ProcessResult r = runIn(c.locale, dir, c.arguments);
    EXPECT_NE(r.exitStatus, 0) << r.describe();
    EXPECT_THAT(r.err, HasSubstr(c.expected)) << r.describe();
  }
}

// The note of a request that succeeded.
TEST(TerminalLanguageTest, TheNoteOfLinksThatPointOutSpeaksTheUsersLanguage) {
  TempDir dir("unfurl-language");
  ASSERT_TRUE(createDirectory(dir / "tmp").ok());
  ASSERT_TRUE(createDirectory(dir / "tree").ok());
  ASSERT_EQ(::symlink("/etc/hostname", (dir / "tree/abs").c_str()), 0);
  test::runSampleTool({"tar", "-c", "-z", "-f", dir / "links.tar.gz", "abs"}, dir / "tree");
  for (const auto& [locale, expected] : std::vector<std::pair<const char*, std::string>>{
           {"C", "unfurl: links that point out of the unpacked files (1 of them) were kept as they are stored, "
                 "and nothing was unpacked through them: abs -> /etc/hostname\n"},
           {"de_DE.UTF-8", "unfurl: Links, die aus den entpackten Dateien hinauszeigen (1), blieben, wie sie "
                           "gespeichert sind; durch sie wurde nichts entpackt: abs -> /etc/hostname\n"}}) {
    SCOPED_TRACE(locale);
    ProcessResult r = runIn(locale, dir, {"--on-quit", "delete", "links.tar.gz"});
    EXPECT_EQ(r.exitStatus, 0) << r.describe();
    EXPECT_THAT(r.err, HasSubstr(expected)) << r.describe();
  }
}

TEST(TerminalLanguageTest, TheUsageAndTheRefusedCommandLineSpeakTheUsersLanguage) {
  TempDir dir("unfurl-language");
  ASSERT_TRUE(createDirectory(dir / "tmp").ok());
  struct Case {
    std::vector<std::string> arguments;
    const char* locale;
    int status;
    std::string out;  ///< how standard output begins
    std::string err;  ///< what standard error holds
  };
  const std::vector<Case> cases = {
      {{"--help"}, "C", 0, "usage: unfurl [--terminal]", ""},
      {{"--help"}, "de_DE.UTF-8", 0, "Aufruf: unfurl [--terminal]", ""},
      {{"--bogus"}, "C", 2, "", "unfurl: unknown option '--bogus' (did you mean --"},
      {{"--bogus"}, "de_DE.UTF-8", 2, "", "unfurl: unbekannte Option '--bogus' (gemeint ist vielleicht --"},
      {{"--on-quit", "later"}, "de_DE.UTF-8", 2, "", "unfurl: --on-quit nimmt keep oder delete, nicht 'later'"},
      {{"-Debug"}, "de_DE.UTF-8", 2, "",
       "unfurl: die Einstellung -Debug braucht einen Wert\n'unfurl --help' zeigt die Optionen.\n"},
      {{"-debug", "NO"}, "de_DE.UTF-8", 0, "",
       "unfurl: -debug ist keine Einstellung (gemeint ist vielleicht -Debug); es geht weiter\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front() + " in " + c.locale);
    ProcessResult r = runIn(c.locale, dir, c.arguments);
    EXPECT_EQ(r.exitStatus, c.status) << r.describe();
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << r.describe();
    EXPECT_THAT(r.err, HasSubstr(c.err)) << r.describe();
  }
}

TEST(TerminalLanguageTest, TheListOfTypesIsHeadedAndSaysYesInTheUsersLanguage) {
  TempDir dir("unfurl-language");
  ASSERT_TRUE(createDirectory(dir / "tmp").ok());
  struct Case {
    const char* locale;
    std::string heading;
    std::string yes;
  };
  for (const Case& c : {Case{"C", "extensions   tools", "yes"}, Case{"de_DE.UTF-8", "Endungen     Programme", "ja"}}) {
    SCOPED_TRACE(c.locale);
    ProcessResult r = runIn(c.locale, dir, {"--info"});
    ASSERT_EQ(r.exitStatus, 0) << r.describe();
    EXPECT_THAT(r.out, HasSubstr("\n" + c.heading)) << r.out;
    // tar is installed wherever the tests run: its types say so.
    bool found = false;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("tar.gz ", 0) == 0 || line.rfind("tar.gz,", 0) == 0 || line.find(" tar ") != std::string::npos) {
        if (line.find("  " + c.yes + "  ") != std::string::npos) found = true;
      }
    }
    EXPECT_TRUE(found) << "no installed type says \"" << c.yes << "\":\n" << r.out;
  }
}

}  // namespace
}  // namespace unfurl
