// The terminal front end in the user's language: its own messages, the
// usage and the reasons a command line is refused come from the bundle's
// strings tables, German in a German session and English otherwise, with
// the file names, options and service keys as they were given. A German
// run of each outcome holds no English sentence of the program's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <set>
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

// Runs the program with `dir` as its working directory, so a case can name a file without a path.
// The fixed arguments come first and the case's own follow. They point the temporary files at
// dir/tmp, which each caller creates before the first run.
ProcessResult runIn(const char* locale, const TempDir& dir, std::vector<std::string> arguments) {
  std::vector<std::string> argv{UNFURL_BINARY, "--terminal", "-TempFilesDirectory", dir / "tmp"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ProcessOptions options;
  options.environment = test::isolatedEnvironment(dir / "scratch");
  // LC_ALL outranks LANG and the other LC_ variables, so the case's locale holds whatever else the
  // environment sets.
  options.environment["LC_ALL"] = locale;
  // LANGUAGE is gettext's own list of preferred languages and can outrank LC_ALL for messages. A
  // value inherited from the developer's session could change the language under test.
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
  // The file is passed as a bare name, yet the first two messages are expected with its full path
  // under `dir`. The service messages stop before the list of services, so adding a service breaks
  // no case.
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
    // Both locales of an outcome share `what`, so the locale is needed to tell which of the two
    // failed.
    SCOPED_TRACE(std::string(c.what) + " in " + c.locale);
    ProcessResult r = runIn(c.locale, dir, c.arguments);
    // Here it is enough that the run fails. The exact status of these three outcomes is pinned by
    // the test of German outcomes further down.
    EXPECT_NE(r.exitStatus, 0) << r.describe();
    EXPECT_THAT(r.err, HasSubstr(c.expected)) << r.describe();
  }
}

// The note of a request that succeeded.
TEST(TerminalLanguageTest, TheNoteOfLinksThatPointOutSpeaksTheUsersLanguage) {
  TempDir dir("unfurl-language");
  ASSERT_TRUE(createDirectory(dir / "tmp").ok());
  ASSERT_TRUE(createDirectory(dir / "tree").ok());
  // The absolute target is what makes the link point out of the unpacked files. Creating a
  // symbolic link does not require its target to exist.
  ASSERT_EQ(::symlink("/etc/hostname", (dir / "tree/abs").c_str()), 0);
  // tar runs inside dir/tree, so the member is stored as plain "abs", the name the expected note
  // quotes. Without a dereferencing option tar stores the link itself, not what it points to.
  test::runSampleTool({"tar", "-c", "-z", "-f", dir / "links.tar.gz", "abs"}, dir / "tree");
  // Both texts run to the end of the line, so the count of 1 and the single "abs -> /etc/hostname"
  // must agree: a second link listed after it would fail the match.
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
  // An unknown option such as --bogus is refused with status 2, while the misspelt setting -debug
  // is only remarked on and the run ends with 0. The --bogus texts break off at "(did you mean --"
  // and its German form, which leaves the suggested option open.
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
    // Compares just as many characters as `out` has, 26 for "usage: unfurl [--terminal]", so the
    // rest of the usage can change freely. Output shorter than that gives a shorter substring and
    // a plain mismatch, since substr from 0 does not throw.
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
  // The spaces in the headings are part of what is checked: "extensions" with three and "Endungen"
  // with five both start the second column at offset 13.
  for (const Case& c : {Case{"C", "extensions   tools", "yes"}, Case{"de_DE.UTF-8", "Endungen     Programme", "ja"}}) {
    SCOPED_TRACE(c.locale);
    ProcessResult r = runIn(c.locale, dir, {"--info"});
    ASSERT_EQ(r.exitStatus, 0) << r.describe();
    // The newline in front ties the heading to the start of a line, and means it cannot be the
    // very first line of the output.
    EXPECT_THAT(r.out, HasSubstr("\n" + c.heading)) << r.out;
    // tar is installed wherever the tests run: its types say so.
    bool found = false;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      // rfind with position 0 tests only the start of the line. A row counts as tar's when it
      // begins with the tar.gz extension, alone or first in a list, or names tar as a separate
      // word.
      if (line.rfind("tar.gz ", 0) == 0 || line.rfind("tar.gz,", 0) == 0 || line.find(" tar ") != std::string::npos) {
        // Two spaces on both sides make the word a column of its own, so a "ja" inside a longer
        // word does not count. One such row is enough.
        if (line.find("  " + c.yes + "  ") != std::string::npos) found = true;
      }
    }
    EXPECT_TRUE(found) << "no installed type says \"" << c.yes << "\":\n" << r.out;
  }
}

// --- No English in a German run ------------------------------------------

/// The English words of `text`: words common in English that no German
/// text of the program holds (so not "in", "an", "was", "will", "die"),
/// outside paths, options, placeholders and file names, which are the same
/// in every language.
std::vector<std::string> englishWords(const std::string& text) {
  // Entries must be lower case and letters only, because the text is lowered and cut at every
  // other character before it is looked up. An entry with a hyphen or an apostrophe could never
  // match.
  static const std::set<std::string> english = {
      "the",       "is",      "are",     "were",     "be",        "been",      "it",       "its",       "of",
      "to",        "and",     "or",      "for",      "with",      "from",      "by",       "on",        "at",
      "as",        "into",    "this",    "that",     "these",     "which",     "there",    "not",       "no",
      "cannot",    "could",   "does",    "did",      "has",       "have",      "would",    "should",    "file",
      "files",     "type",    "matches", "unpacked", "unpack",    "unpacking", "commands", "installed", "needs",
      "damaged",   "missing", "service", "services", "unknown",   "directory", "working",  "settings",  "while",
      "error",     "quit",    "tool",    "tools",    "runs",      "made",      "make",     "open",      "opened",
      "removed",   "nothing", "given",   "give",     "package",   "packages",  "left",     "short",     "end",
      "when",      "then",    "only",    "other",    "users",     "user",      "see",      "default",   "handler",
      "simulated", "note",    "task",    "executed", "matched",   "name",      "content",  "confined",  "writes",
      "temporary", "own",     "first",   "faster",   "cancelled", "failed",    "password", "read",      "quoting"};
  std::vector<std::string> found;
  std::istringstream tokens(text);
  for (std::string token; tokens >> token;) {
    // A path, a placeholder, an option, a file's name, a pattern.
    bool fileName = false;
    // A dot between two letters or digits marks a file name: "a.zip" is passed over, but
    // "cancelled." at the end of a sentence is still read. The bounds keep both neighbours inside
    // the token, and one of fewer than three characters skips the loop.
    for (size_t i = 1; i + 1 < token.size(); ++i) {
      // The cast matters for UTF-8 text: bytes of letters such as "ä" can be negative as char, and
      // passing those to the <cctype> functions is undefined.
      if (token[i] == '.' && std::isalnum(static_cast<unsigned char>(token[i - 1])) &&
          std::isalnum(static_cast<unsigned char>(token[i + 1]))) {
        fileName = true;
      }
    }
    // The whole token is dropped, so words joined by a slash are not looked at either. token[0]
    // exists because >> never yields an empty token.
    if (fileName || token.find_first_of("/%*=") != std::string::npos || token[0] == '-' || token[0] == '.') continue;
    std::string word;
    // Runs one step past the last character so that a word ending the token is looked up as well.
    // `letter` is false there before token[i] is read.
    for (size_t i = 0; i <= token.size(); ++i) {
      // In the C locale the bytes of an umlaut are not letters, so "beschädigt" is looked up as
      // "besch" and "digt". A word added to the list must not equal such a fragment.
      const bool letter = i < token.size() && std::isalpha(static_cast<unsigned char>(token[i]));
      if (letter) {
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(token[i])));
        continue;
      }
      // Between two separators `word` is empty and matches nothing. Repeated words are kept, in
      // the order of the text.
      if (english.count(word)) found.push_back(word);
      word.clear();
    }
  }
  return found;
}

// Checks the detector itself, since the German runs below rest on its empty result: a detector
// that missed English would let them pass.
TEST(EnglishWordsTest, FindsEnglishSentencesAndPassesOverGermanNamesAndPaths) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  };
  // In the fourth text every token is skipped for its slash, leading dash, percent sign or equals
  // sign, so "the", "file", "no" and "unknown" inside them go unreported. In the last, "(first"
  // still yields "first", as the bracket only separates.
  for (const Case& c : std::vector<Case>{
           {"Unfurl: a.zip is damaged or not a zip archive", {"is", "damaged", "or", "not"}},
           {"Unfurl: a.zip ist beschädigt oder kein zip-Archiv", {}},
           {"Unfurl: The command was cancelled.", {"the", "cancelled"}},
           {"/tmp/the/file.txt --no-unknown-keyword %%FILE%% = \"/x\"", {}},
           {"Archive dieser Art können nicht verschlüsselt werden; Was fehlschlug", {}},
           {"Programm gzip: igzip läuft (das erste installierte von igzip, pigz, gzip)", {}},
           {"gzip: igzip runs (first installed of igzip, pigz, gzip)", {"runs", "first", "installed", "of"}},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(englishWords(c.text), c.words);
  }
}

/// The lines of a run that are the program's own: all of standard output
/// and, where a tool may have spoken, only the lines of standard error that
/// the program begins with its name (what follows a failure's headline is
/// the tool's own report, in the tool's language).
std::string programsOwnText(const ProcessResult& run, bool wholeStandardError) {
  std::string text = run.out;
  std::istringstream lines(run.err);
  for (std::string line; std::getline(lines, line);) {
    // In the narrow mode the later lines of a message of several lines are dropped too, since they
    // lack the name. The newline that getline removed is put back to keep the words of
    // neighbouring lines apart.
    if (wholeStandardError || line.rfind("Unfurl: ", 0) == 0 || line.rfind("unfurl: ", 0) == 0) text += line + "\n";
  }
  return text;
}

TEST(TerminalLanguageTest, AGermanRunOfEachOutcomeHoldsNoEnglishSentence) {
  TempDir dir("unfurl-german");
  ASSERT_TRUE(createDirectory(dir / "tmp").ok());
  ASSERT_TRUE(writeContentsToFile(dir / "notiz.txt", "hallo\n").ok());
  ASSERT_TRUE(writeContentsToFile(dir / "notizen.xyz", "kein Archiv\n").ok());
  test::runSampleTool({"tar", "-c", "-z", "-f", dir / "gut.tar.gz", "notiz.txt"}, dir.path());
  std::optional<std::string> whole = contentsOfFile(dir / "gut.tar.gz").optional();
  // The archive must be longer than the 40 bytes kept below, or the copy would be whole rather
  // than cut short.
  ASSERT_TRUE(whole && whole->size() > 40);
  // 40 bytes hold the complete gzip header, so the file still looks like gzip and fails only when
  // its data ends early.
  ASSERT_TRUE(writeContentsToFile(dir / "kurz.tar.gz", whole->substr(0, 40)).ok());
  // Starts with the signature of a zip entry and has nothing valid after it. The space after \x04
  // also ends the escape, which would otherwise take in any hex digit that followed.
  ASSERT_TRUE(writeContentsToFile(dir / "kaputt.zip", "PK\x03\x04 this is no zip at all, only its first bytes\n").ok());
  test::runSampleTool({"zip", "-q", "-P", "geheim", dir / "geheim.zip", "notiz.txt"}, dir.path());
  // A FIFO among the members, which the check after the run removes.
  ASSERT_EQ(::mkfifo((dir / "rohr").c_str(), 0644), 0);
  test::runSampleTool({"tar", "-c", "-f", dir / "rohr.tar", "notiz.txt", "rohr"}, dir.path());
  // Removed only after tar has stored it, so from here on the FIFO exists just as a member of
  // rohr.tar.
  ASSERT_EQ(::unlink((dir / "rohr").c_str()), 0);
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    // In these cases 1 is a request that failed, 2 a command line that was refused and 3 a failure
    // to start up.
    int status;
    std::string german;  ///< a part of what it says, to show the case came out as meant
    // Set where a tool's own report may follow the headline on standard error. Such lines may be
    // in English, so they are left out of the search.
    bool toolMaySpeak = false;
    // Applied over the isolated environment, so a case can replace a variable, as the missing tool
    // does with PATH.
    std::map<std::string, std::string> environment = {};
  };
  // The first case succeeds and has no sentence to look for, so it expects part of a name formed
  // from gut.tar.gz. The others expect a piece of the German message.
  const std::vector<Case> cases = {
      {"done", {"gut.tar.gz"}, 0, "U_gut_0"},
      {"a damaged archive", {"kaputt.zip"}, 1, "beschädigt", true},
      {"an archive cut short", {"kurz.tar.gz"}, 1, "abgeschnitten", true},
      {"an archive with a password, and no one to ask", {"geheim.zip"}, 1, "Passwort", true},
      {"a missing file", {"fehlt.zip"}, 1, "existiert nicht"},
      {"a member that is no regular file", {"rohr.tar"}, 1, "nicht entpackt: FIFO"},
      {"no matching type", {"notizen.xyz"}, 1, "Kein Archivtyp"},
      {"an unknown service", {"--service", "kein-dienst", "notiz.txt"}, 2, "unbekannter Dienst"},
      {"no save path", {"--service", "tar.gz", "notiz.txt"}, 1, "kein Archiv"},
      {"a missing tool", {"gut.tar.gz"}, 1, "nicht installiert", false, {{"PATH", "/nonexistent"}}},
      {"a shell that is not POSIX", {"-DefaultShell", "/bin/tcsh", "gut.tar.gz"}, 1, "POSIX-Shell"},
      {"the debug trace", {"-Debug", "YES", "-RunTask", "NO", "gut.tar.gz"}, 0, "Simulierter Befehl"},
      {"a start-up failure", {"-TempFilesDirectory", "/nonexistent/unfurl", "gut.tar.gz"}, 3, "Arbeitsverzeichnis"},
      {"no desktop integration to remove", {"--uninstall-desktop-integration"}, 0, "nicht installiert"},
      {"both integration options",
       {"--install-desktop-integration", "--uninstall-desktop-integration"},
       2,
       "schließen einander aus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv{UNFURL_BINARY, "--terminal", "--on-quit", "delete"};
    // A case that brings its own -TempFilesDirectory must put it first, since only the first
    // argument is looked at. The start-up failure relies on this to name a directory that cannot
    // be used.
    if (c.arguments.front() != "-TempFilesDirectory") argv.insert(argv.end(), {"-TempFilesDirectory", dir / "tmp"});
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    ProcessOptions options;
    options.environment = test::isolatedEnvironment(dir / "scratch");
    options.environment["LC_ALL"] = "de_DE.UTF-8";
    for (const auto& [name, value] : c.environment) options.environment[name] = value;
    // With the two XDG variables unset, the XDG convention falls back to directories under HOME,
    // not to ones named by the developer's session. The case with no desktop integration to remove
    // needs to find none.
    options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "LANGUAGE", "XDG_DATA_HOME", "XDG_STATE_HOME"};
    options.workingDirectory = dir.path();
    ProcessResult r = test::runProcess(argv, options);
    EXPECT_EQ(r.exitStatus, c.status) << r.describe();
    const std::string own = programsOwnText(r, !c.toolMaySpeak);
    // Searched in the program's own text, so where a tool may speak, a German word in its report
    // cannot satisfy the case.
    EXPECT_THAT(own, HasSubstr(c.german)) << r.describe();
    EXPECT_THAT(englishWords(own), ::testing::IsEmpty()) << own;
  }
}

// Why the tools run unconfined, on a kernel without Landlock and with no
// bubblewrap on PATH: the reason is the user's language as well.
TEST(TerminalLanguageTest, WhyToolsRunUnconfinedSpeaksTheUsersLanguage) {
  TempDir dir("unfurl-language");
  ASSERT_TRUE(createDirectory(dir / "tmp").ok());
  ASSERT_TRUE(createDirectory(dir / "empty").ok());
  for (const auto& [locale, expected] : std::vector<std::pair<const char*, std::string>>{
           {"C", "Tools run unconfined: the kernel has no Landlock, and bubblewrap is not installed\n"},
           {"de_DE.UTF-8", "Werkzeuge laufen uneingeschränkt: der Kernel hat kein Landlock, und bubblewrap ist nicht "
                           "installiert\n"}}) {
    SCOPED_TRACE(locale);
    ProcessOptions options;
    options.environment = test::isolatedEnvironment(dir / "scratch");
    options.environment["LC_ALL"] = locale;
    // PATH names an existing but empty directory, so neither bubblewrap nor any tool can be found
    // through it. The list must still be printed with status 0.
    options.environment["PATH"] = dir / "empty";
    options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "LANGUAGE"};
    // NO_LANDLOCK_BINARY stands first and receives the program's whole command line as its
    // arguments. --info takes no archive, so no working directory is set.
    ProcessResult r = test::runProcess(
        {NO_LANDLOCK_BINARY, UNFURL_BINARY, "--terminal", "-TempFilesDirectory", dir / "tmp", "--info"}, options);
    EXPECT_EQ(r.exitStatus, 0) << r.describe();
    EXPECT_THAT(r.out, HasSubstr(expected)) << r.describe();
  }
}

}  // namespace
}  // namespace unfurl
