// The command that opens a file, built without running anything: the names
// its placeholders stand for, their quoted values, and the filled command,
// which a real /bin/sh then reads back into the names as they were.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "decompression/opening_command.h"
#include "support/process.h"

namespace unfurl {
namespace {

using ::testing::ElementsAre;

// One row gives a path and the extension that matched it, then the names expected once that
// extension is cut off. The cut takes the extension as given, not the last dot: `a.tar.gz` with
// `.tar.gz` leaves `a`.
struct NamesCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  std::string path;
  std::string extension;
  std::string nameWithoutExtension;
  std::string pathWithoutExtension;
  // A format in which `%@` marks the place of a number, so a literal percent sign is doubled:
  // `50%` gives `U_50%%_%@`. Dots in the name turn into underscores.
  std::string directoryPattern;
};

class OpeningNamesTest : public ::testing::TestWithParam<NamesCase> {};

TEST_P(OpeningNamesTest, GiveTheNamesAndTheDirectoryPattern) {
  const NamesCase& c = GetParam();
  OpeningNames names = openingNames(c.path, c.extension);
  EXPECT_EQ(names.path, c.path);
  EXPECT_EQ(names.extension, c.extension);
  // The table has no column for this name; it is cut from the path here. For `/data/a.tar.gz` the
  // last slash is at 5, so the name starts at 6.
  EXPECT_EQ(names.fileName, c.path.substr(c.path.rfind('/') + 1));
  EXPECT_EQ(names.nameWithoutExtension, c.nameWithoutExtension);
  EXPECT_EQ(names.pathWithoutExtension, c.pathWithoutExtension);
  EXPECT_EQ(names.directoryPattern, c.directoryPattern);
}

// `times` counts copies, not bytes: 126 copies of the two-byte "é" make 252 bytes. The string
// constructor that repeats can only repeat a single byte.
std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The dot rows show that names and patterns part ways. An empty name, `.` and `..` become
// underscores in the name columns, while the pattern is built from the uncut original: nothing
// between `U_` and `_%@` for the empty name, one underscore for each dot otherwise. `...` is an
// ordinary file name and stays.
INSTANTIATE_TEST_SUITE_P(
    Names, OpeningNamesTest,
    ::testing::Values(
        NamesCase{"Ordinary", "/data/a.tar.gz", ".tar.gz", "a", "/data/a", "U_a_%@"},
        NamesCase{"DotsInTheName", "/data/my.data.zip", ".zip", "my.data", "/data/my.data", "U_my_data_%@"},
        NamesCase{"Percent", "/data/50%.zip", ".zip", "50%", "/data/50%", "U_50%%_%@"},
        NamesCase{"QuotesAndDollars", "/d/\"a\" $b `c` \\d.gz", ".gz", "\"a\" $b `c` \\d", "/d/\"a\" $b `c` \\d",
                  "U_\"a\" $b `c` \\d_%@"},
        NamesCase{"Newline", "/d/one\ntwo.gz", ".gz", "one\ntwo", "/d/one\ntwo", "U_one\ntwo_%@"},
        NamesCase{"OnlyTheExtension", "/data/.gz", ".gz", "_", "/data/_", "U__%@"},
        NamesCase{"OneDot", "/data/..gz", ".gz", "_", "/data/_", "U___%@"},
        NamesCase{"TwoDots", "/data/...gz", ".gz", "__", "/data/__", "U____%@"},
        NamesCase{"ThreeDotsAreAName", "/data/....gz", ".gz", "...", "/data/...", "U_____%@"},
        // 255 - "U__" - three digits leaves 249 bytes; 249 would cut an "é".
        NamesCase{"LongNameCutAtACharacter", "/d/" + repeated("\xc3\xa9", 126) + ".gz", ".gz",
                  repeated("\xc3\xa9", 126), "/d/" + repeated("\xc3\xa9", 126),
                  "U_" + repeated("\xc3\xa9", 124) + "_%@"},
        NamesCase{"LongAsciiNameCutAtTheRoom", "/d/" + std::string(300, 'x') + ".gz", ".gz", std::string(300, 'x'),
                  "/d/" + std::string(300, 'x'), "U_" + std::string(249, 'x') + "_%@"}),
    [](const auto& test) { return std::string(test.param.name); });

// The order matters: it is compared with `searches`, and both lists of expected values below
// follow it position by position.
constexpr const char* kPlaceholders[] = {"%%FILE%%",
                                         "%%FILENAME-WITHOUT_PATH%%",
                                         "%%FILENAME-WITHOUT_FILE_EXTENSION%%",
                                         "%%FILENAME-WITHOUT_FILE_EXTENSION-WITHOUT_PATH%%",
                                         "%%FILE_EXTENSION%%",
                                         "%%TEMPORARY_DIRECTORY%%",
                                         "%%APP_BUNDLE_DIRECTORY%%",
                                         "%%APP_RESOURCE_DIRECTORY%%"};

TEST(OpeningCommandTest, ListsThePlaceholdersInOrderThenTheWrappedPrograms) {
  OpeningNames names = openingNames("/data/a.tar.gz", ".tar.gz");
  // The template uses only two of the eight general placeholders, yet all are expected in
  // `searches`.
  OpeningCommand command = openingCommand("tar -xf %%FILE%% -C %%TEMPORARY_DIRECTORY%% # %%WRAPPED_PROGRAM_TAR%%", names,
                                          "/w/U_a_0", {"/app", "/app/Resources"},
                                          WrappedPrograms{{"%%WRAPPED_PROGRAM_TAR%%"}, {"/app/Resources/tar"}, {}});
  std::vector<std::string> searches(std::begin(kPlaceholders), std::end(kPlaceholders));
  searches.push_back("%%WRAPPED_PROGRAM_TAR%%");
  EXPECT_EQ(command.searches, searches);
  // `values` runs parallel to `searches`. The extension and the wrapped program's path stand bare,
  // while the other values carry their own double quotes, so a template must not add any.
  EXPECT_THAT(command.values, ElementsAre("\"/data/a.tar.gz\"", "\"a.tar.gz\"", "\"/data/a\"", "\"a\"", ".tar.gz",
                                          "\"/w/U_a_0\"", "\"/app\"", "\"/app/Resources\"", "/app/Resources/tar"));
  EXPECT_EQ(command.command, "tar -xf \"/data/a.tar.gz\" -C \"/w/U_a_0\" # /app/Resources/tar");
}

// Every value is one word to a POSIX shell and reads back as the name it
// stands for, whatever bytes the name holds; a placeholder's text inside a
// name is not replaced again.
class OpeningCommandShellTest : public ::testing::TestWithParam<const char*> {};

TEST_P(OpeningCommandShellTest, AShellReadsEveryValueBackAsItsName) {
  const std::string file = std::string("/data/") + GetParam() + ".gz";
  const std::string directory = std::string("/w/U_") + GetParam() + "_0";
  OpeningNames names = openingNames(file, ".gz");
  // `printf` reuses its format for each argument and ends each with a NUL, the one byte no path
  // can hold, so names with newlines still come apart correctly. The names are arguments, not
  // format, so their percent signs print unchanged.
  std::string commandTemplate = "printf '%s\\0'";
  for (const char* placeholder : kPlaceholders) commandTemplate += std::string(" ") + placeholder;
  // The bundle directories hold shell syntax too, since double quotes alone would not stop `$HOME`
  // or backquotes from being expanded.
  OpeningCommand command = openingCommand(commandTemplate, names, directory, {"/app $HOME", "/app `x`/Res"}, {});

  test::ProcessResult run = test::runProcess({"/bin/sh", "-c", command.command});
  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  std::vector<std::string> words;
  // Each NUL closes one word, and an empty word is kept. A value the shell split in two would give
  // more than eight words and fail the match below.
  for (std::size_t start = 0, end; (end = run.out.find('\0', start)) != std::string::npos; start = end + 1) {
    words.push_back(run.out.substr(start, end - start));
  }
  EXPECT_THAT(words, ElementsAre(file, names.fileName, names.pathWithoutExtension, names.nameWithoutExtension, ".gz",
                                 directory, "/app $HOME", "/app `x`/Res"));
}

// The empty name and `.` make the files `.gz` and `..gz`, whose name without extension is `_`; the
// expected words therefore come from `names`, not from the parameter.
INSTANTIATE_TEST_SUITE_P(Names, OpeningCommandShellTest,
                         ::testing::Values("plain", "two words", "\"double\" 'single'", "$HOME ${PATH} $(id)",
                                           "`id` \\back\\slash", "new\nline\ttab", "%%FILE%% %%FILE_EXTENSION%%",
                                           "!history *glob? [a]", "", ".", "-starts-with-dash"));

}  // namespace
}  // namespace unfurl
