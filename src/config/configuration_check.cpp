/*
 * Validates the two parsed configuration lists and returns what is wrong with them as text, one
 * string per problem in the order found. Each entry gets its own Checker, which puts the entry's
 * prefix before every message and appends to the list owned by the calling function. A failed test
 * does not stop the following ones, so one pass can report several problems of the same entry. An
 * entry that is not a dictionary gets just that one message.
 */
#include "config/configuration_check.h"

namespace unfurl {
namespace {

// An empty array passes, since no element fails the test. An entry can therefore give empty
// "shell_args", while extensions has to test for emptiness itself.
bool isStringArray(const PlistValue& value) {
  if (!value.isArray()) return false;
  for (const PlistValue& element : value.array()) {
    if (!element.isString()) return false;
  }
  return true;
}

bool isStringOrStringArray(const PlistValue& value) { return value.isString() || isStringArray(value); }

class Checker {
 public:
  Checker(std::string where, std::vector<std::string>& problems) : where_(std::move(where)), problems_(problems) {}

  void fail(const std::string& what) { problems_.push_back(where_ + ": " + what); }

  // Tests presence and kind only, so an empty string passes.
  void requireString(const PlistDictionary& entry, const std::string& key) {
    auto it = entry.find(key);
    if (it == entry.end()) {
      fail("\"" + key + "\" is missing");
    } else if (!it->second.isString()) {
      fail("\"" + key + "\" must be a string");
    }
  }

  void extensions(const PlistDictionary& entry, bool arrayAllowed) {
    auto it = entry.find("file_extension");
    if (it == entry.end()) return fail("\"file_extension\" is missing");
    const PlistValue& value = it->second;
    if (!(arrayAllowed ? isStringOrStringArray(value) : value.isString())) {
      return fail(arrayAllowed ? "\"file_extension\" must be a string or an array of strings"
                               : "\"file_extension\" must be a string");
    }
    // Brings both accepted forms to one list, so that the tests below serve either: the string
    // ".zip" becomes a list of one. It is a named variable because list may refer to it until the
    // loop ends.
    const PlistArray single{value.isString() ? value : PlistValue()};
    const PlistArray& list = value.isArray() ? value.array() : single;
    // An empty array is reported here and the loop then does nothing; an empty string is a list of
    // one and is reported by the loop.
    if (list.empty()) fail("\"file_extension\" lists no extension");
    for (const PlistValue& extension : list) {
      if (extension.string().empty()) fail("\"file_extension\" holds an empty extension");
    }
  }

  void optionalShellKeys(const PlistDictionary& entry) {
    if (auto it = entry.find("shell"); it != entry.end() && !it->second.isString()) fail("\"shell\" must be a string");
    if (auto it = entry.find("shell_args"); it != entry.end() && !isStringArray(it->second)) {
      fail("\"shell_args\" must be an array of strings");
    }
    if (auto it = entry.find("wrapped_programs"); it != entry.end() && !isStringOrStringArray(it->second)) {
      fail("\"wrapped_programs\" must be a string or an array of strings");
    }
  }

  void comments(const PlistDictionary& entry) {
    auto it = entry.find("Comments");
    if (it == entry.end() || it->second.isString()) return;
    if (it->second.isDictionary()) {
      for (const auto& [extension, comment] : it->second.dictionary()) {
        if (!comment.isString()) fail("the comment for \"" + extension + "\" in \"Comments\" must be a string");
      }
      return;
    }
    fail("\"Comments\" must be a string or a dictionary of strings");
  }

 private:
  std::string where_;
  // Refers to the caller's list, which must outlive the checker.
  std::vector<std::string>& problems_;
};

}  // namespace

std::vector<std::string> checkFilesConfig(const PlistArray& list, const std::string& file) {
  std::vector<std::string> problems;
  for (size_t i = 0; i < list.size(); ++i) {
    // Messages count entries from 1: list[2] is reported as "entry 3".
    Checker check(file + ": entry " + std::to_string(i + 1), problems);
    if (!list[i].isDictionary()) {
      check.fail("is not a dictionary");
      continue;
    }
    const PlistDictionary& entry = list[i].dictionary();
    check.extensions(entry, true);
    check.requireString(entry, "command");
    check.optionalShellKeys(entry);
    check.comments(entry);
  }
  return problems;
}

std::vector<std::string> checkServicesConfig(const PlistDictionary& services, const std::string& file) {
  std::vector<std::string> problems;
  for (const auto& [key, value] : services) {
    Checker check(file + ": service \"" + key + "\"", problems);
    if (!value.isDictionary()) {
      check.fail("is not a dictionary");
      continue;
    }
    // An array is refused here, even one holding a single string.
    check.extensions(value.dictionary(), false);
    check.requireString(value.dictionary(), "command");
    check.optionalShellKeys(value.dictionary());
  }
  return problems;
}

}  // namespace unfurl
