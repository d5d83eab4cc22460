// Every extension the shipped configuration opens has a comment for the
// supported-types panel in every language offered.
#include <gtest/gtest.h>

#include "foundation/property_list.h"

namespace unfurl {
namespace {

// Gathers the extensions from the `file_extension` entries of filesConfig.plist, then looks each
// one up as a key in the strings table of each language.
std::vector<std::string> shippedExtensions() {
  Result<PlistValue> list = readPropertyListFile(std::string(UNFURL_SOURCE_DIR) + "/resources/filesConfig.plist");
  std::vector<std::string> extensions;
  if (!list || !list->isArray()) return extensions;
  for (const PlistValue& entry : list->array()) {
    const PlistValue* value = entry.objectForKey("file_extension");
    // An entry without the key is skipped; one with it may hold a single string or an array of
    // them.
    if (value == nullptr) continue;
    if (value->isString()) extensions.push_back(value->string());
    if (value->isArray()) {
      for (const PlistValue& e : value->array()) extensions.push_back(e.string());
    }
  }
  return extensions;
}

TEST(ShippedCommentsTest, EveryExtensionHasACommentInEveryLanguage) {
  std::vector<std::string> extensions = shippedExtensions();
  // An unreadable or non-array plist also gives an empty list, with which the loops below would
  // pass having checked nothing.
  ASSERT_FALSE(extensions.empty());
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    Result<PlistDictionary> table = readStringsFile(std::string(UNFURL_SOURCE_DIR) + "/resources/" + language +
                                                    ".lproj/filesConfigComments.strings");
    // Ends the whole test, so a failure on "en" leaves "de" unchecked.
    ASSERT_TRUE(table) << table.status().describe();
    for (const std::string& extension : extensions) {
      auto it = table->find(extension);
      // An empty comment counts as missing, and the loop goes on to report further gaps.
      EXPECT_TRUE(it != table->end() && it->second.isString() && !it->second.string().empty())
          << "no comment for " << extension;
    }
  }
}

}  // namespace
}  // namespace unfurl
