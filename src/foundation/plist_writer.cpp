// Writing property lists in the OpenStep text syntax.
#include <string>
#include <string_view>

#include "foundation/plist_syntax.h"

namespace unfurl {
namespace {

using parsing::isBareAscii;

bool writesBare(std::string_view s) {
  if (s.empty() || s.starts_with("//") || s.find("/*") != std::string_view::npos) return false;
  for (char c : s) {
    if (!isBareAscii(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

void appendString(std::string& out, std::string_view s) {
  if (writesBare(s)) {
    out += s;
    return;
  }
  out += '"';
  for (char ch : s) {
    // Where plain char is signed, a byte from 0x80 up would be negative and pass the test for
    // control characters below.
    auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      // Always three digits, so that a digit after it is not taken in.
      out += '\\';
      // The byte in octal, highest digit first: 0x1B gives 0, 3, 3 and is written \033, 0x7F gives
      // \177.
      out += static_cast<char>('0' + (c >> 6));
      out += static_cast<char>('0' + ((c >> 3) & 7));
      out += static_cast<char>('0' + (c & 7));
    } else {
      // Bytes from 0x80 up pass through unescaped, so UTF-8 text stays readable between the
      // quotes.
      out += ch;
    }
  }
  out += '"';
}

void appendIndent(std::string& out, int level) { out.append(static_cast<size_t>(level) * 4, ' '); }

// The caller has already indented the line on which the value starts, so `level` serves only the
// children and the closing bracket. No newline follows the value, which lets the caller put "," or
// ";" right after it.
void appendValue(std::string& out, const PlistValue& value, int level) {
  if (value.isString()) {
    appendString(out, value.string());
  } else if (value.isArray()) {
    const PlistArray& items = value.array();
    if (items.empty()) {
      out += "()";
      return;
    }
    out += "(\n";
    for (size_t i = 0; i < items.size(); ++i) {
      appendIndent(out, level + 1);
      appendValue(out, items[i], level + 1);
      out += i + 1 < items.size() ? ",\n" : "\n";
    }
    appendIndent(out, level);
    out += ')';
  } else {
    const PlistDictionary& entries = value.dictionary();
    if (entries.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    for (const auto& [key, item] : entries) {
      appendIndent(out, level + 1);
      appendString(out, key);
      out += " = ";
      appendValue(out, item, level + 1);
      out += ";\n";
    }
    appendIndent(out, level);
    out += '}';
  }
}

// Needs no case for empty containers, since the loops then add nothing between the brackets.
void appendOneLine(std::string& out, const PlistValue& value) {
  if (value.isString()) {
    appendString(out, value.string());
  } else if (value.isArray()) {
    out += '(';
    bool first = true;
    for (const PlistValue& item : value.array()) {
      if (!first) out += ", ";
      first = false;
      appendOneLine(out, item);
    }
    out += ')';
  } else {
    out += '{';
    for (const auto& [key, item] : value.dictionary()) {
      appendString(out, key);
      out += " = ";
      appendOneLine(out, item);
      out += "; ";
    }
    out += '}';
  }
}

}  // namespace

std::string writePropertyList(const PlistValue& value) {
  std::string out;
  appendValue(out, value, 0);
  out += '\n';
  return out;
}

std::string describePropertyList(const PlistValue& value) {
  std::string out;
  appendOneLine(out, value);
  return out;
}

}  // namespace unfurl
