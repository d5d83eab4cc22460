// The plain reasons of a failed run: how an entry's "error_reasons" are
// checked when the configuration is read, and which reason a tool's
// standard error gives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/configuration.h"
#include "foundation/property_list.h"

namespace unfurl {
namespace {

using ::testing::HasSubstr;

// Wraps the single entry in parentheses, so that the parser sees the array of entries
// archiveTypesFrom expects. An entry that does not parse is recorded as a test failure and gives
// nullopt, with `problems` left as it was; faults in the entry's keys come back through
// `problems`.
std::optional<std::vector<ArchiveType>> typesFrom(const std::string& entry, std::vector<std::string>& problems) {
  Result<PlistValue> list = parsePropertyList("(" + entry + ")");
  EXPECT_TRUE(list) << entry;
  if (!list) return std::nullopt;
  return archiveTypesFrom(*list, "filesConfig.plist", problems);
}

// Each entry has one fault, and must give no types and exactly one problem. The match is by
// substring, so a case may name only the part that matters to it, as the third one leaves out the
// list of allowed reasons.
TEST(ErrorReasonsConfiguration, AFaultyKeyIsRefusedNamingTheEntryAndTheFault) {
  struct Case {
    const char* entry;
    const char* problem;
  };
  const std::vector<Case> cases = {
      {R"({ file_extension = .a; command = x; error_reasons = ("Is not archive"); })",
       "entry 1: \"error_reasons\" must be a dictionary"},
      {R"({ file_extension = .a; command = x; error_reasons = { "Is not archive" = broken; }; })",
       "the reason of \"Is not archive\" in \"error_reasons\" must be one of damaged, cut-short, later-volume, "
       "unsupported-method, disk-full, permission"},
      {R"({ file_extension = .a; command = x; error_reasons = { "Is not archive" = (damaged); }; })",
       "the reason of \"Is not archive\""},
      {R"({ file_extension = .a; command = x; error_reasons = { "" = damaged; }; })",
       "\"error_reasons\" holds an empty text"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> problems;
    EXPECT_FALSE(typesFrom(c.entry, problems)) << c.entry;
    // Must stop the test, as the next check reads problems[0].
    ASSERT_EQ(problems.size(), 1u) << c.entry;
    EXPECT_THAT(problems[0], HasSubstr(c.problem)) << c.entry;
  }
}

TEST(ErrorReasonsConfiguration, EveryReasonIsReadByItsName) {
  std::vector<std::string> problems;
  std::optional<std::vector<ArchiveType>> types = typesFrom(
      R"({ file_extension = .a; command = x; error_reasons = { a = damaged; b = cut-short; c = later-volume;
           d = unsupported-method; e = disk-full; f = permission; }; })",
      problems);
  ASSERT_TRUE(types) << problems.front();
  const ArchiveType& type = types->front();
  const std::vector<std::pair<std::string, ErrorReason>> expected = {
      {"a", ErrorReason::Damaged},           {"b", ErrorReason::CutShort},  {"c", ErrorReason::NeedsLaterVolume},
      {"d", ErrorReason::UnsupportedMethod}, {"e", ErrorReason::DiskFull}, {"f", ErrorReason::Permission},
  };
  for (const auto& [text, reason] : expected) {
    // None of the letters a to f occurs in "tool: ", so the match can only come from the text put
    // after it.
    EXPECT_EQ(type.errorReasonIn("tool: " + text + "\n"), reason) << text;
    // The name must lead back to the same reason, so a reason added to one of the two functions
    // alone fails here once it is listed above.
    EXPECT_EQ(errorReasonNamed(errorReasonName(reason)), reason);
    EXPECT_FALSE(errorReasonKey(reason).empty());
  }
}

// The place in the output decides, not the order of the keys in the dictionary.
TEST(ErrorReasons, TheTextFoundFirstGivesTheReason) {
  std::vector<std::string> problems;
  std::optional<std::vector<ArchiveType>> types =
      typesFrom(R"({ file_extension = .tar.xz; command = x; error_reasons = {
           "Compressed data is corrupt" = damaged; "Unexpected EOF in archive" = cut-short;
           "Unexpected end of input" = cut-short;
           "compressed data error" = damaged; "compressed data error: unexpected end of file" = cut-short; }; })",
                problems);
  ASSERT_TRUE(types) << problems.front();
  const ArchiveType& type = types->front();
  struct Case {
    const char* standardError;
    std::optional<ErrorReason> reason;
  };
  // In the first case the xz text starts at offset 13 and tar's complaint only on the next line,
  // so Damaged wins. In the third, "compressed data error" (21 characters) and its longer form
  // (45) both start at offset 15, and the longer gives CutShort; in the fourth only the shorter
  // matches.
  const std::vector<Case> cases = {
      // A damaged stream makes tar complain of its end afterwards.
      {"xz: (stdin): Compressed data is corrupt\ntar: Unexpected EOF in archive\n", ErrorReason::Damaged},
      {"xz: (stdin): Unexpected end of input\ntar: Unexpected EOF in archive\n", ErrorReason::CutShort},
      // Of two texts at the same place, the longer one.
      {"lbzip2: stdin: compressed data error: unexpected end of file\n", ErrorReason::CutShort},
      {"lbzip2: stdin: compressed data error: bad block header magic\n", ErrorReason::Damaged},
      // The system's words are known to every entry.
      {"tar: a.txt: Cannot write: No space left on device\ntar: Unexpected EOF in archive\n", ErrorReason::DiskFull},
      {"tar: a.txt: Cannot open: Permission denied\n", ErrorReason::Permission},
      {"tar: something nobody foresaw\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(type.errorReasonIn(c.standardError), c.reason) << c.standardError;
}

}  // namespace
}  // namespace unfurl
