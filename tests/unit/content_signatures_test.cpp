// An entry's own content test: "OFFSET: HEX HEX ..." ("??" for any byte),
// checked when the configuration is read and matched against a file's
// first bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/configuration.h"

namespace unfurl {
namespace {

using ::testing::HasSubstr;

// Checks how content signatures in an archive type list are parsed, refused and matched. typesFrom
// turns property list text into archive types; a list that is refused gives no value and leaves
// its reasons in the caller's problems vector. One test feeds it faulty signatures and compares
// the wording, the other puts accepted types into a Configuration and asks it which entry fits a
// file's first bytes.
std::optional<std::vector<ArchiveType>> typesFrom(const std::string& list, std::vector<std::string>& problems) {
  Result<PlistValue> parsed = parsePropertyList(list);
  EXPECT_TRUE(parsed) << list;
  if (!parsed) return std::nullopt;
  return archiveTypesFrom(*parsed, "filesConfig.plist", problems);
}

TEST(ContentSignatures, AFaultySignatureIsRefusedNamingIt) {
  struct Case {
    const char* signature;
    const char* problem;
  };
  for (const Case& c : {Case{"4D 53 43 46", "does not start with an offset and a colon"},
                        Case{"x: 4D", "does not start with an offset and a colon"},
                        Case{"0: 4G", "holds \"4G\", which is no byte in hexadecimal"},
                        Case{"0: 4D5", "holds \"4D\", which is no byte in hexadecimal"},
                        Case{"0:", "names no byte"},
                        Case{"0: ?? ??", "names no byte"},
                        Case{"4095: 4D 53", "looks further than 4096 bytes into the file"}}) {
    SCOPED_TRACE(c.signature);
    // A fresh vector for each case keeps the count of exactly one problem meaningful.
    std::vector<std::string> problems;
    EXPECT_FALSE(typesFrom(std::string("({ file_extension = .a; command = x; content_signatures = (\"") + c.signature +
                               "\"); })",
                           problems));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_THAT(problems[0], HasSubstr(std::string("\"content_signatures\": \"") + c.signature + "\" " + c.problem));
  }
  std::vector<std::string> problems;
  // A dictionary is neither of the accepted forms, so the complaint is about the key as a whole
  // and quotes no signature.
  EXPECT_FALSE(typesFrom("({ file_extension = .a; command = x; content_signatures = { a = b; }; })", problems));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_THAT(problems[0], HasSubstr("\"content_signatures\" must be a string or an array of strings"));
}

TEST(ContentSignatures, TheFirstEntryWhoseSignatureTheFileHoldsWins) {
  std::vector<std::string> problems;
  std::optional<std::vector<ArchiveType>> types = typesFrom(
      R"((
        { file_extension = .one; command = x; content_signatures = ("2: 2D 6C 68 ?? 2D"); },
        { file_extension = .two; command = x; content_signatures = ("0: 44 4F 53 00", "0: 44 4F 53 01"); },
        { file_extension = .three; command = x; content_signatures = "0: 44 4F 53"; }
      ))",
      problems);
  ASSERT_TRUE(types) << problems.front();
  Configuration configuration;
  configuration.archiveTypes = std::move(*types);
  struct Case {
    std::string head;
    const char* extension;  // nullptr: none
    const char* signature;
  };
  // Heads with a zero byte are given with a length, since a plain literal would end at that byte.
  // "DOS\x01" also fits .three, but .two is listed earlier and its second signature fits. The
  // pattern at offset 2 has five bytes and needs a head of 7, so the 6 bytes ending in "-lh5"
  // match nothing.
  for (const Case& c : {Case{std::string("\x1a\x00-lh5-rest", 12), ".one", "2: 2D 6C 68 ?? 2D"},
                        Case{std::string("\x1a\x00-lhd-", 7), ".one", "2: 2D 6C 68 ?? 2D"},
                        Case{std::string("DOS\x01", 4), ".two", "0: 44 4F 53 01"},
                        Case{"DOS\x05", ".three", "0: 44 4F 53"},
                        Case{"DO", nullptr, nullptr},
                        Case{std::string("\x1a\x00-lh5", 6), nullptr, nullptr},
                        Case{"", nullptr, nullptr}}) {
    SCOPED_TRACE(c.head);
    const auto [type, signature] = configuration.archiveTypeForSignature(c.head);
    if (c.extension == nullptr) {
      EXPECT_EQ(type, nullptr);
      // With no match there is no type or signature to look into, so the case ends before the
      // pointers are used.
      continue;
    }
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->extensions.front(), c.extension);
    EXPECT_EQ(signature->text, c.signature);
  }
}

}  // namespace
}  // namespace unfurl
