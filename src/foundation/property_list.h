// Property lists: the tree of strings, arrays and dictionaries in which the
// configuration, the defaults, the user's settings and the .strings tables
// are kept.
//
// Reading accepts the OpenStep text syntax and XML property lists, chosen by
// content. Writing always produces the OpenStep text syntax. Strings are byte
// strings (UTF-8 where they are text); every scalar of an XML list (integer,
// real, true/false, date, data) is read as its text, since the program only
// ever reads strings: <true/> and <false/> as "YES" and "NO" (booleans are
// read by their first letter), <data> as its base64 text without blanks, and
// OpenStep data <0fbd 77> as its hex digits ("0fbd77").
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/status.h"

namespace unfurl {

class PlistValue;
using PlistArray = std::vector<PlistValue>;
// The order of a dictionary's keys: std::string's own (byte by byte, as
// unsigned), with look-ups by what a key is spelled as (a literal, a view)
// that make no string for it, and a literal compared without measuring it
// first.
struct PlistKeyLess {
  using is_transparent = void;
  bool operator()(const std::string& a, const std::string& b) const { return a < b; }
  bool operator()(const std::string& a, std::string_view b) const { return std::string_view(a) < b; }
  bool operator()(std::string_view a, const std::string& b) const { return a < std::string_view(b); }
  bool operator()(const std::string& a, const char* b) const { return literalOrder(a, b) < 0; }
  bool operator()(const char* a, const std::string& b) const { return literalOrder(b, a) > 0; }

 private:
  // Below 0 when `a` comes before `b`, 0 when they are the same, above 0 after.
  static int literalOrder(const std::string& a, const char* b) {
    for (std::size_t i = 0;; ++i) {
      if (b[i] == '\0') return i == a.size() ? 0 : 1;
      if (i == a.size()) return -1;
      const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
      if (x != y) return x < y ? -1 : 1;
    }
  }
};
using PlistDictionary = std::map<std::string, PlistValue, PlistKeyLess>;

/// One node of a property list: a string, an array or a dictionary.
class PlistValue {
 public:
  PlistValue() : value_(std::string()) {}
  PlistValue(std::string s) : value_(std::move(s)) {}          // NOLINT: implicit by design
  PlistValue(const char* s) : value_(std::string(s)) {}        // NOLINT
  PlistValue(PlistArray a) : value_(std::move(a)) {}           // NOLINT
  PlistValue(PlistDictionary d) : value_(std::move(d)) {}      // NOLINT

  bool isString() const { return std::holds_alternative<std::string>(value_); }
  bool isArray() const { return std::holds_alternative<PlistArray>(value_); }
  bool isDictionary() const { return std::holds_alternative<PlistDictionary>(value_); }

  // REQUIRES: the matching is...() is true.
  const std::string& string() const { return std::get<std::string>(value_); }
  const PlistArray& array() const { return std::get<PlistArray>(value_); }
  const PlistDictionary& dictionary() const { return std::get<PlistDictionary>(value_); }
  PlistArray& array() { return std::get<PlistArray>(value_); }
  PlistDictionary& dictionary() { return std::get<PlistDictionary>(value_); }

  /// The value under `key` of a dictionary; nullptr for a missing key or
  /// when this value is not a dictionary.
  const PlistValue* objectForKey(const std::string& key) const;

  /// The string under `key` of a dictionary; nullptr when missing or when
  /// the value there is not a string.
  const std::string* stringForKey(const std::string& key) const;

  bool operator==(const PlistValue& other) const { return value_ == other.value_; }

  using Variant = std::variant<std::string, PlistArray, PlistDictionary>;
  const Variant& variant() const { return value_; }
  Variant& variant() { return value_; }

 private:
  Variant value_;
};

/// Why a property list could not be read: the parts of the message of a
/// reader's failure.
struct PlistError {
  std::string file;    ///< path of the file, empty for text parsed directly
  int line = 0;        ///< 1-based line of the fault, 0 when not about one line
  std::string reason;  ///< what was expected or what went wrong

  /// "file:line: reason" (parts that are unknown are left out).
  std::string describe() const;
};

/// Parses `text` (OpenStep or XML syntax, detected by content). Nesting
/// deeper than kMaxPlistDepth is refused rather than risk the stack. A
/// failure's message is PlistError::describe() ("line: reason").
Result<PlistValue> parsePropertyList(std::string_view text);

/// Reads and parses the file at `path`. A failure on a missing or
/// unreadable file or a parse error ("path:line: reason").
Result<PlistValue> readPropertyListFile(const std::string& path);

/// Parses a .strings table: `"key" = "value";` pairs, comments allowed
/// (the OpenStep syntax of a dictionary without its outer braces; a file
/// that holds a whole dictionary in braces, or an XML dictionary, is read
/// as well).
Result<PlistDictionary> parseStringsTable(std::string_view text);
Result<PlistDictionary> readStringsFile(const std::string& path);

/// The OpenStep text form of `value`, ending with a newline. Strings are
/// written bare where the syntax allows and quoted with escapes otherwise;
/// the result parses back to an equal value.
std::string writePropertyList(const PlistValue& value);

/// An array or string written on one line in the OpenStep syntax, the way
/// traces show lists: (-c) or (a, "b c"), dictionaries as {a = b; }.
std::string describePropertyList(const PlistValue& value);

inline constexpr int kMaxPlistDepth = 512;

}  // namespace unfurl
