/*
 * Checks the text helpers that fill command templates, quote values for a shell and take paths
 * apart. Most tests walk a table of inputs and expected results. The two quoting functions are
 * also tried on real shells: a fixed and random set of texts is quoted, sent through printf in a
 * child process and compared byte for byte with what comes back. Two rules matter most here:
 * inserted text is not searched again, and a quoted text stays one literal word.
 */
#include "utils/string_utils.h"

#include <gtest/gtest.h>

#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace unfurl {
namespace {

using Strings = std::vector<std::string>;

TEST(StringByReplacing, ReplacesLeftToRightWithoutSearchingInsertedText) {
  struct Case {
    std::string text, search, with, expected;
  };
  // After a match the search goes on behind it: "aaa" with "aa" for "b" gives "ba", as only one
  // "a" is left at index 2. The result is not searched again, so "aab" with "ab" for "b" stays at
  // "ab". In "aaaaab" the match for "aab" starts at index 3, inside a run of failed partial
  // matches. The text with NUL bytes is built with an explicit length, since a plain literal would
  // end at the first one.
  const Case cases[] = {
      {"banana", "a", "aa", "baanaanaa"},
      {"aaaa", "aa", "b", "bb"},
      {"aaa", "aa", "b", "ba"},
      {"aab", "ab", "b", "ab"},
      {"banana", "a", "", "bnn"},
      {"BANANA", "a", "x", "BANANA"},
      {"banana", "", "x", "banana"},
      {"", "a", "b", ""},
      {"abc", "abc", "", ""},
      {"abab", "ab", "ab", "abab"},
      {"50%", "%", "%%", "50%%"},
      {"my.data.zip", ".", "_", "my_data_zip"},
      {"aaaaab", "aab", "X", "aaaX"},
      {std::string("a\0b\0", 4), std::string("\0", 1), "-", "a-b-"},
      {"\x80\xff\x80\xff", "\xff", "\xfe\xfe", "\x80\xfe\xfe\x80\xfe\xfe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("replacing \"" + c.search + "\" by \"" + c.with + "\" in \"" + c.text + "\"");
    EXPECT_EQ(stringByReplacing(c.text, c.search, c.with), c.expected);
  }
}

TEST(StringByReplacing, HandlesLongTextsWhoseSearchAlmostMatchesEverywhere) {
  // The only match starts at index 195000, but 5000 characters agree at each start before it.
  // Comparing afresh from each start would take about 195000 × 5000, close to a billion,
  // comparisons, which would show in the run time.
  const std::string text = std::string(200000, 'a') + "b";
  const std::string search = std::string(5000, 'a') + "b";
  EXPECT_EQ(stringByReplacing(text, search, "X"), std::string(195000, 'a') + "X");
}

TEST(StringByReplacingValuesInArray, SearchesOnlyTheTemplatesOwnCharacters) {
  struct Case {
    std::string name, text;
    Strings searches, replacements;
    std::string expected;
  };
  // Pairs apply in order, and a match may use only characters that came from the template. In
  // "a%%X%%" the first pair inserts "b"; the text then reads "ab", yet the pair for "ab" does not
  // match, because its "b" was inserted. With an empty value "a%%X%%b" also becomes "ab", but now
  // both letters are the template's own, so the result is "Q". In "abc" the pair for "ab" takes
  // the "b", which leaves nothing for "bc" to match.
  const Case cases[] = {
      {"inserted text is not searched by a later pair", "x", {"x", "y"}, {"y", "z"}, "y"},
      {"a later pair finds the template's own text", "y", {"x", "y"}, {"y", "z"}, "z"},
      {"each pair replaces the template's own text", "xy", {"x", "y"}, {"y", "z"}, "yz"},
      {"the earlier pair wins an overlap", "abc", {"ab", "bc"}, {"1", "2"}, "1c"},
      {"an empty search array changes nothing", "%%FILE%%", {}, {"ignored"}, "%%FILE%%"},
      {"an empty search text is never found", "abc", {""}, {"x"}, "abc"},
      {"replacements beyond the searches are ignored", "a", {"a"}, {"1", "2"}, "1"},
      {"every occurrence is replaced", "%%A%% and %%A%%", {"%%A%%"}, {"1"}, "1 and 1"},
      {"the first of two equal searches wins", "%%A%%", {"%%A%%", "%%A%%"}, {"1", "2"}, "1"},
      {"a value holding a placeholder passes unchanged", "unzip %%FILE%% %%FILE_EXTENSION%%",
       {"%%FILE%%", "%%FILE_EXTENSION%%"}, {"\"%%FILE_EXTENSION%%.zip\"", ".zip"},
       "unzip \"%%FILE_EXTENSION%%.zip\" .zip"},
      {"a value holding its own placeholder passes unchanged", "%%F%%", {"%%F%%"}, {"<%%F%%>"}, "<%%F%%>"},
      {"no match reaches into inserted text after it", "a%%X%%", {"%%X%%", "ab"}, {"b", "Q"}, "ab"},
      {"no match reaches into inserted text before it", "%%X%%b", {"%%X%%", "ab"}, {"a", "Q"}, "ab"},
      {"an empty value joins its neighbours", "a%%X%%b", {"%%X%%", "ab"}, {"", "Q"}, "Q"},
      {"no overlap within one pair", "aaa", {"aa"}, {"b"}, "ba"},
      {"an empty template stays empty", "", {"a"}, {"b"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stringByReplacingValuesInArray(c.text, c.searches, c.replacements), c.expected);
  }
}

TEST(StringByReplacingValuesInArray, FillsInValuesOfMegabytes) {
  // About 3 MB of quoted names, each holding the placeholder of the archive, while the archive's
  // name holds the placeholder of the files. Whichever pair goes first, searching inserted text
  // again would change the result.
  std::string files;
  for (int i = 0; i < 100000; ++i) {
    if (i > 0) files += ' ';
    files += stringWithShellCharactersQuoted("dir/%%ARCHIVE%% file " + std::to_string(i) + ".txt");
  }
  const std::string archive = stringWithShellCharactersQuoted("/out/%%FILES%%.tar");
  // %%ARCHIVE%% stands on both sides of %%FILES%%, so the template's own text after the huge value
  // must still be filled in.
  const std::string filled = stringByReplacingValuesInArray("tar -cf %%ARCHIVE%% %%FILES%%; echo %%ARCHIVE%%",
                                                            {"%%ARCHIVE%%", "%%FILES%%"}, {archive, files});
  EXPECT_EQ(filled, "tar -cf " + archive + " " + files + "; echo " + archive);
}

TEST(StringByDeletingSuffix, RemovesOnlyAnExactSuffix) {
  struct Case {
    std::string text, suffix;
    std::optional<std::string> expected;
  };
  // nullopt means that the text does not end in the suffix, while an empty string means that the
  // suffix was the whole text. An empty suffix ends any text, even an empty one, and removes
  // nothing.
  const Case cases[] = {
      {"archive.tar.gz", ".gz", "archive.tar"},
      {"archive.tar.gz", ".GZ", std::nullopt},
      {"archive.tar.gz", "", "archive.tar.gz"},
      {"archive.tar.gz", "archive.tar.gz", ""},
      {"archive.tar.gz", "x.archive.tar.gz", std::nullopt},
      {"archive.tar.gz", ".tar", std::nullopt},
      {"", "", ""},
      {"", ".gz", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("deleting \"" + c.suffix + "\" from \"" + c.text + "\"");
    EXPECT_EQ(stringByDeletingSuffix(c.text, c.suffix), c.expected);
  }
}

TEST(StringWithShellCharactersQuoted, EscapesTheFourDoubleQuoteSpecials) {
  struct Case {
    std::string text, expected;
  };
  // Inside double quotes a backslash goes before the double quote, the backslash, the dollar sign
  // and the backquote. Other characters, such as the single quote, the newline and "!", stay as
  // they are. An empty text still gives a pair of quotes, as otherwise the word would vanish from
  // the command line.
  const Case cases[] = {
      {"", "\"\""},
      {"/data/my archive.zip", "\"/data/my archive.zip\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},
      {"$HOME", "\"\\$HOME\""},
      {"`id`", "\"\\`id\\`\""},
      {"it's *;& \n!~", "\"it's *;& \n!~\""},
      {"\\\"$`", "\"\\\\\\\"\\$\\`\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(stringWithShellCharactersQuoted(c.text), c.expected);
  }
}

// What `program` writes to its standard output, read through a pipe; the
// program must exit with status 0.
std::string standardOutputOf(const Strings& argv) {
  // The pointers refer to the strings in argv, which outlive the call. execv takes non-const
  // pointers but does not change the text, hence the cast. It does not search PATH either, so
  // argv[0] must be a full path.
  std::vector<char*> pointers;
  for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  // execv finds the end of the arguments by this null pointer.
  pointers.push_back(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execv(pointers[0], pointers.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // The output is read to its end before the child is waited for. A child that writes more than
  // the pipe holds blocks until someone reads, so waiting first could hang both processes.
  std::string output;
  char buffer[65536];
  ssize_t count;
  while ((count = ::read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(count));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The exit status has a meaning only after a normal exit, so WIFEXITED is tested first. If execv
  // fails, the child ends with 127 and is reported here.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << argv[0] << " ended with " << status;
  return output;
}

// How a text is made one shell word.
using Quoting = std::string (*)(std::string_view);

// Hands every text to `shell` as one word of `printf '%s\0' <word>`, quoted
// by `quote`, and returns the NUL-terminated pieces that came out. A word
// that the shell split, expanded or cut would show up as a differing or
// extra piece.
Strings throughShell(const std::string& shell, const Strings& texts, Quoting quote) {
  // Each script stays well below the kernel's limit for one argument.
  constexpr std::size_t kScriptBudget = 64 * 1024;
  Strings pieces;
  // Runs on across the scripts, so the pieces come back in the order of the texts.
  std::size_t next = 0;
  while (next < texts.size()) {
    std::string script;
    // An empty script takes the next text whatever its size, so the outer loop always moves on.
    // Twice the text's size is the most that backslash escapes can make of it; the printf around
    // it is not counted. Single quoting can grow a text further, as each quote becomes four
    // characters, and the room between the budget and the kernel's limit covers that.
    while (next < texts.size() && (script.empty() || script.size() + 2 * texts[next].size() < kScriptBudget))
      script += "printf '%s\\0' " + quote(texts[next++]) + "\n";
    const std::string output = standardOutputOf({shell, "-c", script});
    std::size_t start = 0;
    // A piece ends at its NUL, so an empty text comes back as an empty piece instead of being
    // lost.
    for (std::size_t end; (end = output.find('\0', start)) != std::string::npos; start = end + 1)
      pieces.push_back(output.substr(start, end - start));
    // After the last NUL, start is one past it and equals the size of the output. A smaller value
    // means that the shell wrote something after the last word.
    EXPECT_EQ(start, output.size()) << "output after the last NUL";
  }
  return pieces;
}

// Handpicked texts with shell syntax, option-like words and control bytes, followed by 3000 random
// ones. None may hold a NUL byte: a shell argument cannot carry one, and throughShell splits the
// output at it.
Strings textsThatAShellMustPassLiterally() {
  Strings texts = {
      "",        "$(id)",     "`x`",        "\\\"",       "a\nb",       "*",        "~",          "!",
      "!!",      "$",         "\\",         "\\\\",       "\"",         "'",        "${HOME}",    "$HOME",
      "a\\\nb",  "\\\n",      "$\n",        "`\n`",       "\\$",        "\\`",      "$'x'",       "$\"x\"",
      "-n",      "-e",        "--",         "%s",         "%%",         "\\0",      "\\n",        "\x01",
      "\x7f",    "\x81\xff",  "~root",      "[a]*?",      "{a,b}",      "#x",       "}",          "a b\tc",
      "\t\r\v\f", "\x1b[31m", "$((1+1))",   "${#}",       "$@",         "$*",       "$1",         "$0",
      "\"$@\"",  "'\"'\"'",   "; rm -rf /", "&& echo x",  "| cat",      "> file",   "< file",     "2>&1",
  };
  // The fixed seed gives the same texts on each run with the same standard library, so a failure
  // can be repeated.
  std::mt19937 random(20240601);
  const std::string specials = "\\\"$`'\n!*?[]{}~#;&|<>() \t\x01\x7f\x80\xff";
  // Starts at 1 to leave out NUL. The type is int because the standard does not allow character
  // types for this distribution.
  std::uniform_int_distribution<int> anyByte(1, 255);
  // Both bounds are inclusive, hence the size less one.
  std::uniform_int_distribution<std::size_t> anySpecial(0, specials.size() - 1);
  std::uniform_int_distribution<int> coin(0, 1);
  const std::size_t lengths[] = {1, 2, 3, 5, 8, 16, 40, 100, 300, 1000, 4000};
  for (int i = 0; i < 3000; ++i) {
    // The upper bound cycles through the table: text 10 may have up to 4000 bytes, text 11 at most
    // 1. Short texts make special characters meet the quotes at either end; long ones make scripts
    // fill up.
    const std::size_t length = std::uniform_int_distribution<std::size_t>(0, lengths[i % std::size(lengths)])(random);
    std::string text;
    // About half of the bytes come from the special characters, so that neighbours such as a
    // backslash before a quote turn up often.
    for (std::size_t j = 0; j < length; ++j)
      text.push_back(coin(random) ? static_cast<char>(anyByte(random)) : specials[anySpecial(random)]);
    texts.push_back(text);
  }
  return texts;
}

void expectShellPassesEveryQuotedTextLiterally(const std::string& shell,
                                               Quoting quote = stringWithShellCharactersQuoted) {
  const Strings texts = textsThatAShellMustPassLiterally();
  const Strings pieces = throughShell(shell, texts, quote);
  // Stops here if the counts differ: the loop below indexes pieces by the texts' positions, and
  // one split word would shift all that follow.
  ASSERT_EQ(pieces.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(pieces[i], texts[i]) << "text " << i << " quoted as " << quote(texts[i]);
}

// Runs whatever shell /bin/sh is on this system.
TEST(StringWithShellCharactersQuoted, IsOneLiteralWordForDash) { expectShellPassesEveryQuotedTextLiterally("/bin/sh"); }

// Bash gets its own run where it is installed. "!" may stay unescaped in double quotes because
// history expansion is off in a shell started with -c.
TEST(StringWithShellCharactersQuoted, IsOneLiteralWordForBash) {
  if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash";
  expectShellPassesEveryQuotedTextLiterally("/bin/bash");
}

TEST(ShellQuoted, WrapsInSingleQuotesAndWritesEachQuoteOutside) {
  // Nothing is special between single quotes, so only the single quote needs care: it closes the
  // word, adds \' and opens it again. "it's" thus becomes 'it'\''s', which the shell joins into
  // one word.
  const std::pair<std::string, std::string> cases[] = {
      {"", "''"}, {"plain", "'plain'"}, {"it's", "'it'\\''s'"}, {"''", "''\\'''\\'''"},
      {"$HOME `id` \\ \"x\"\n", "'$HOME `id` \\ \"x\"\n'"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(shellQuoted(text), expected) << text;
}

TEST(ShellQuoted, IsOneLiteralWordForDash) { expectShellPassesEveryQuotedTextLiterally("/bin/sh", shellQuoted); }

TEST(ShellQuoted, IsOneLiteralWordForBash) {
  if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash";
  expectShellPassesEveryQuotedTextLiterally("/bin/bash", shellQuoted);
}

// An empty value is passed over, although any text contains the empty string; otherwise one blank
// entry in a list would match everything.
TEST(StringContainsValueFromArray, FindsAnyNonEmptyValueExactly) {
  EXPECT_TRUE(stringContainsValueFromArray("foobar", {"bar"}));
  EXPECT_FALSE(stringContainsValueFromArray("foobar", {"Bar"}));
  EXPECT_FALSE(stringContainsValueFromArray("foobar", {}));
  EXPECT_FALSE(stringContainsValueFromArray("foobar", {""}));
  EXPECT_TRUE(stringContainsValueFromArray("foobar", {"", "x", "oob"}));
  EXPECT_FALSE(stringContainsValueFromArray("", {"a"}));
}

TEST(ArrayForms, ApplyTheStringOperationToEachElementInOrder) {
  // In the first element the placeholder becomes "x", which the second pair leaves alone as
  // inserted text, while the template's own "x" becomes "X": "x-X". The third element shows the
  // same with nothing around it.
  EXPECT_EQ(arrayByReplacingInEachStringValuesInArray({"%%A%%-x", "y", "%%A%%"}, {"%%A%%", "x"}, {"x", "X"}),
            (Strings{"x-X", "y", "x"}));
  EXPECT_EQ(arrayByReplacingInEachStringValuesInArray({}, {"a"}, {"b"}), Strings{});
  EXPECT_EQ(arrayWithShellCharactersQuoted({"a b", "", "$x"}), (Strings{"\"a b\"", "\"\"", "\"\\$x\""}));
  EXPECT_EQ(arrayWithShellCharactersQuoted({}), Strings{});
}

TEST(LastPathComponent, IgnoresTrailingSlashes) {
  // A path of slashes alone has no name to return and gives "/", so only an empty path gives an
  // empty result.
  const std::pair<std::string, std::string> cases[] = {
      {"/a/b.zip", "b.zip"}, {"/a/b/", "b"}, {"/a/b//", "b"}, {"/", "/"}, {"//", "/"},
      {"", ""},              {"b.zip", "b.zip"}, {"/b", "b"},   {"a/b", "b"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(lastPathComponent(path), expected) << path;
}

TEST(StringByDeletingLastPathComponent, KeepsTheRootAndDropsSeparators) {
  // A trailing slash does not count as a component: "/a/b/" gives "/a", not "/a/b". A bare name
  // has no directory and gives an empty string, while a name directly under the root keeps "/".
  const std::pair<std::string, std::string> cases[] = {
      {"/a/b.zip", "/a"}, {"/b", "/"}, {"b", ""},   {"/", "/"},   {"", ""},
      {"/a/b/", "/a"},    {"a/b", "a"}, {"a//b", "a"}, {"//b", "/"}, {"/a/b/c", "/a/b"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(stringByDeletingLastPathComponent(path), expected) << path;
}

TEST(PathWithComponents, JoinsWithOneSlash) {
  EXPECT_EQ(pathWithComponents("/tmp", "X_0"), "/tmp/X_0");
  EXPECT_EQ(pathWithComponents("/tmp/", "X_0"), "/tmp/X_0");
  EXPECT_EQ(pathWithComponents("/", "X_0"), "/X_0");
  // An empty directory adds no slash, as "/X_0" would turn a relative name into one at the root.
  // This also puts back together what the deletion above makes of a bare name.
  EXPECT_EQ(pathWithComponents("", "X_0"), "X_0");
  EXPECT_EQ(pathWithComponents("rel/dir", "a b"), "rel/dir/a b");
}

TEST(ComponentsJoinedByString, PutsTheSeparatorBetweenItems) {
  EXPECT_EQ(componentsJoinedByString({}, " "), "");
  EXPECT_EQ(componentsJoinedByString({"a"}, " "), "a");
  // Items are joined as they are, without quoting, so the argument "x y" can no longer be told
  // from two arguments.
  EXPECT_EQ(componentsJoinedByString({"/bin/sh", "-c", "x y"}, " "), "/bin/sh -c x y");
  // Empty items count too: two of them still have one separator between them.
  EXPECT_EQ(componentsJoinedByString({"", ""}, ","), ",");
}

}  // namespace
}  // namespace unfurl
