// The shipped strings tables, read with the program's own reader: every
// language has every key of the English table and no other, and each text
// takes as many "%@" arguments as the English one, so that no language
// drops a path from a message or shows a stray "%@"; and the code and the
// English table name the same keys, so that no text shows as its key and no
// text waits in the tables for code that is gone.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "foundation/file_manager.h"
#include "foundation/property_list.h"
#include "support/process.h"

namespace unfurl {
namespace {

const std::string kResources = std::string(UNFURL_SOURCE_DIR) + "/resources";
// The usage table is not listed here: a language may do without it, while a language lacking one
// of these two fails in readTable().
const char* const kTables[] = {"Localizable", "filesConfigComments"};

/// The "%@" arguments a format takes; "%%" is a literal percent sign and
/// takes none ("%%@" is a percent sign and an at sign).
int argumentCount(const std::string& format) {
  int count = 0;
  // Comparing i + 1 with the size keeps format[i + 1] in range, passes over a lone "%" at the end
  // and also holds for an empty text. In "%%%@" the pair at 0 is literal and the step goes to 2,
  // where "%@" counts, giving 1.
  for (size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (format[i + 1] == '@') ++count;
    ++i;  // "%%" and "%@" alike: the next character is taken
  }
  return count;
}

/// What is wrong with `other` measured against `english`, one line each;
/// empty when the two agree.
std::vector<std::string> differences(const PlistDictionary& english, const PlistDictionary& other) {
  std::vector<std::string> problems;
  // The first pass walks the English keys and adds at most one line for each, since a missing key
  // or a value that is no text ends that key's check. Keys found only in `other` need the second
  // pass below.
  for (const auto& [key, value] : english) {
    auto it = other.find(key);
    if (it == other.end()) {
      problems.push_back("missing key \"" + key + "\"");
      continue;
    }
    // Both values are checked before string() is called on them for the counting.
    if (!value.isString() || !it->second.isString()) {
      problems.push_back("\"" + key + "\" is not a text");
      continue;
    }
    int expected = argumentCount(value.string());
    int found = argumentCount(it->second.string());
    if (expected != found) {
      problems.push_back("\"" + key + "\" takes " + std::to_string(found) + " %@ instead of " +
                         std::to_string(expected) + ": \"" + it->second.string() + "\"");
    }
  }
  for (const auto& [key, value] : other) {
    if (english.find(key) == english.end()) problems.push_back("key \"" + key + "\" is not in the English table");
  }
  return problems;
}

PlistDictionary readTable(const std::string& path) {
  Result<PlistDictionary> table = readStringsFile(path);
  EXPECT_TRUE(table.ok()) << path << ": " << table.status().describe();
  return table.value_or(PlistDictionary{});
}

std::string joined(const std::vector<std::string>& lines) {
  std::ostringstream text;
  for (const std::string& line : lines) text << "  " << line << "\n";
  return text.str();
}

/// The languages the bundle ships besides English.
std::vector<std::string> translatedLanguages() {
  // The list stays empty when the directory can't be opened, so callers have to check that they
  // got something. Its order is that of the directory and is not sorted.
  std::vector<std::string> languages;
  if (DIR* dir = ::opendir(kResources.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      const std::string suffix = ".lproj";
      // The name must be longer than the suffix, so that a bare ".lproj" does not become a
      // language with an empty name; "de.lproj" gives "de".
      if (name.size() > suffix.size() && name.ends_with(suffix) && name != "en.lproj") {
        languages.push_back(name.substr(0, name.size() - suffix.size()));
      }
    }
    ::closedir(dir);
  }
  return languages;
}

TEST(ArgumentCountTest, CountsEachPercentAtAndNoLiteralPercent) {
  struct Case {
    const char* format;
    int count;
  };
  // The cases with "%%" matter most: a plain search for "%@" would find one in "%%@ is literal",
  // where the count has to be 0.
  for (const Case& c :
       {Case{"", 0}, Case{"no arguments", 0}, Case{"%@", 1}, Case{"In %@: %@.", 2}, Case{"100%% sure", 0},
        Case{"%%@ is literal", 0}, Case{"%%%@", 1}, Case{"trailing %", 0}, Case{"%@%@", 2}}) {
    EXPECT_EQ(argumentCount(c.format), c.count) << c.format;
  }
}

TEST(StringsTablesCheckTest, FindsAMissingKeyAnExtraKeyAndAMissingArgument) {
  // The check itself, on small tables with one fault each.
  test::TempDir dir("unfurl-strings");
  writeContentsToFile(dir / "en.strings", "\"A\" = \"one %@\";\n\"B\" = \"two %@ and %@\";\n\"C\" = \"100%% sure\";\n")
      .ok();
  struct Case {
    const char* name;
    const char* translated;
    const char* problem;
  };
  for (const Case& c : {
           Case{"agrees", "\"A\" = \"eins %@\";\n\"B\" = \"%@ und %@\";\n\"C\" = \"ganz sicher\";\n", ""},
           Case{"missing key", "\"A\" = \"eins %@\";\n\"C\" = \"ganz sicher\";\n", "missing key \"B\""},
           Case{"extra key", "\"A\" = \"eins %@\";\n\"B\" = \"%@ und %@\";\n\"C\" = \"x\";\n\"D\" = \"d\";\n",
                "key \"D\" is not in the English table"},
           Case{"argument lost", "\"A\" = \"eins %@\";\n\"B\" = \"%@ und %%@\";\n\"C\" = \"x\";\n",
                "\"B\" takes 1 %@ instead of 2"},
           Case{"argument added", "\"A\" = \"eins %@\";\n\"B\" = \"%@ und %@\";\n\"C\" = \"100 %@\";\n",
                "\"C\" takes 1 %@ instead of 0"},
       }) {
    SCOPED_TRACE(c.name);
    writeContentsToFile(dir / "de.strings", c.translated).ok();
    std::vector<std::string> problems = differences(readTable(dir / "en.strings"), readTable(dir / "de.strings"));
    if (std::string(c.problem).empty()) {
      EXPECT_TRUE(problems.empty()) << joined(problems);
    } else {
      ASSERT_EQ(problems.size(), 1u) << joined(problems);
      EXPECT_EQ(problems.front().substr(0, std::string(c.problem).size()), c.problem);
    }
  }
}

TEST(ShippedStringsTest, GermanIsShipped) {
  std::vector<std::string> languages = translatedLanguages();
  EXPECT_NE(std::find(languages.begin(), languages.end(), "de"), languages.end()) << "no de.lproj in " << kResources;
}

TEST(ShippedStringsTest, EveryLanguageHasTheEnglishKeysWithTheirArguments) {
  std::vector<std::string> languages = translatedLanguages();
  // Without this an empty list would let the loops below pass with nothing compared.
  ASSERT_FALSE(languages.empty()) << "no translated strings tables in " << kResources;
  for (const char* table : kTables) {
    std::string englishPath = kResources + "/en.lproj/" + table + ".strings";
    PlistDictionary english = readTable(englishPath);
    // Two empty tables would agree with each other, so the English one must hold something.
    EXPECT_FALSE(english.empty()) << englishPath << " holds no texts";
    for (const std::string& language : languages) {
      std::string path = kResources + "/" + language + ".lproj/" + table + ".strings";
      std::vector<std::string> problems = differences(english, readTable(path));
      EXPECT_TRUE(problems.empty()) << path << " against " << englishPath << ":\n" << joined(problems);
    }
  }
}

// --- The keys the code names -------------------------------------------

/// Every source file of the program, as one text.
std::string programSources() {
  std::string all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(UNFURL_SOURCE_DIR) + "/src")) {
    const std::string extension = entry.path().extension().string();
    if (extension == ".cpp" || extension == ".h") all += contentsOfFile(entry.path().string()).value_or("") + "\n";
  }
  return all;
}

/// The keys the code looks up: the first text argument of the lookups
/// (the bundle's localizedString, the desktop's localizedText and
/// localizedString, and the small helpers over them: localized, text,
/// fail, line; the task runner's taskText and taskLine), also as either
/// side of a choice ("a ? "One" : "Two"").
std::set<std::string> keysLookedUp(const std::string& sources) {
  static const std::string call =
      R"(\b(?:localizedString|localizedText|localized|text|fail|line|taskText|taskLine)\((?:[\w.]+,\s*)?)";
  static const std::regex single(call + R"re("([A-Z][A-Za-z0-9]+)")re");
  static const std::regex choice(call + R"re([\w.]+\s*\?\s*"([A-Z][A-Za-z0-9]+)"\s*:\s*"([A-Z][A-Za-z0-9]+)")re");
  std::set<std::string> keys;
  for (const std::regex* pattern : {&single, &choice}) {
    for (std::sregex_iterator it(sources.begin(), sources.end(), *pattern), end; it != end; ++it) {
      for (size_t group = 1; group < it->size(); ++group) {
        if ((*it)[group].matched) keys.insert((*it)[group].str());
      }
    }
  }
  return keys;
}

TEST(ShippedStringsTest, EveryKeyTheCodeLooksUpIsInTheEnglishTable) {
  const std::set<std::string> looked = keysLookedUp(programSources());
  ASSERT_GT(looked.size(), 100u) << "the lookups were not found in the sources";
  PlistDictionary english = readTable(kResources + "/en.lproj/Localizable.strings");
  std::string missing;
  for (const std::string& key : looked) {
    // The usage is a table of its own, and English in the code.
    if (key == "Usage") continue;
    if (!english.count(key)) missing += " " + key;
  }
  EXPECT_TRUE(missing.empty()) << "looked up, but not in en.lproj/Localizable.strings:" << missing;
}

TEST(ShippedStringsTest, EveryKeyOfTheEnglishTableIsNamedInTheCode) {
  const std::string sources = programSources();
  // Named in pieces: "Opening"/"Making" and "NeedsProgram"/"NeedsPrograms".
  const std::set<std::string> namedInPieces = {"OpeningNeedsProgram", "OpeningNeedsPrograms", "MakingNeedsProgram",
                                               "MakingNeedsPrograms"};
  std::string unused;
  for (const auto& [key, value] : readTable(kResources + "/en.lproj/Localizable.strings")) {
    if (!namedInPieces.count(key) && sources.find("\"" + key + "\"") == std::string::npos) unused += " " + key;
  }
  EXPECT_TRUE(unused.empty()) << "in en.lproj/Localizable.strings, but named nowhere in src:" << unused;
}

// The usage text is translated whole (Usage.strings, key "Usage"): each
// translation names the same options as the English text, and the same
// number of times, so an option added in English and not translated shows.
std::multiset<std::string> optionsNamed(const std::string& text) {
  std::multiset<std::string> options;
  for (size_t i = 0; i < text.size(); ++i) {
    // A hyphen starts an option only at the beginning of the text or after a space, "[" or a
    // newline, so the one inside a word such as "read-only" is passed over.
    bool starts = text[i] == '-' && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '[' || text[i - 1] == '\n');
    if (!starts) continue;
    size_t end = i + 1;
    if (end < text.size() && text[end] == '-') ++end;
    // The name runs over lower-case letters, digits and hyphens and ends at anything else, such as
    // "=" or "]". The casts are needed because bytes of non-ASCII text may be negative as char,
    // which islower() and isdigit() do not accept.
    while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) || text[end] == '-' ||
                                 std::isdigit(static_cast<unsigned char>(text[end])))) {
      ++end;
    }
    // At least three characters are needed, so "-", "--" and a one-letter option such as "-x" are
    // left out, while "--service" goes in, once for each time it is named.
    if (end > i + 2) options.insert(text.substr(i, end - i));
    // The loop's own increment then lands on `end`, the first character after the name.
    i = end - 1;
  }
  return options;
}

TEST(ShippedStringsTest, EachTranslatedUsageNamesTheOptionsOfTheEnglishOne) {
  const std::multiset<std::string> english = optionsNamed(usageText());
  // If no options were recognised, two empty sets would compare equal; a known option shows that
  // the scan works on this text.
  ASSERT_GT(english.count("--service"), 0u) << "the options were not found in the usage";
  int translated = 0;
  for (const std::string& language : translatedLanguages()) {
    std::string path = kResources + "/" + language + ".lproj/Usage.strings";
    // A language without a usage table is passed over, but the count after the loop requires at
    // least one that has it.
    if (!fileExistsAtPath(path)) continue;
    SCOPED_TRACE(path);
    ++translated;
    PlistDictionary table = readTable(path);
    ASSERT_EQ(table.size(), 1u) << "the table holds the one key \"Usage\"";
    // The count comes first because table["Usage"] would insert the key if it were absent.
    ASSERT_TRUE(table.count("Usage") && table["Usage"].isString());
    const std::multiset<std::string> options = optionsNamed(table["Usage"].string());
    std::string problems;
    for (const std::string& option : english) {
      // The multiset yields an option once for each time it is named, so the search in `problems`
      // keeps it from being reported again. The spaces around it keep "--list" from being taken
      // for a part of "--list-all".
      if (options.count(option) != english.count(option) && problems.find(" " + option + " ") == std::string::npos) {
        problems += " " + option + " (" + std::to_string(options.count(option)) + " times, not " +
                    std::to_string(english.count(option)) + ")";
      }
    }
    for (const std::string& option : options) {
      // Here nothing filters repeats: an unknown option named twice is listed twice.
      if (!english.count(option)) problems += " " + option + " (not in the English text)";
    }
    EXPECT_TRUE(problems.empty()) << "options:" << problems;
    EXPECT_EQ(table["Usage"].string().back(), '\n');
  }
  EXPECT_GT(translated, 0) << "no translated usage";
}

}  // namespace
}  // namespace unfurl
