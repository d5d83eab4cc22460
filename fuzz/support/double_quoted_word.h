// A reader of one double-quoted POSIX shell word, written from the shell's
// rules (XCU 2.2.3) rather than from the quoting code it checks: inside
// double quotes a backslash escapes only $ ` " \ and newline (a backslash
// before a newline removes both), any other backslash stands for itself,
// and an unescaped $ or ` would start an expansion, so a word holding one
// is not literal text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace unfurl::fuzz {

/// The text `word` stands for when it is exactly one double-quoted word
/// whose content is literal; empty otherwise (an expansion, a closing quote
/// before the end, no closing quote).
inline std::optional<std::string> readDoubleQuotedWord(std::string_view word) {
  if (word.size() < 2 || word.front() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < word.size();) {
    const char c = word[i];
    if (c == '"') {
      if (i + 1 != word.size()) return std::nullopt;
      return out;
    }
    if (c == '$' || c == '`') return std::nullopt;
    if (c == '\\' && i + 1 < word.size()) {
      const char next = word[i + 1];
      if (next == '$' || next == '`' || next == '"' || next == '\\') {
        out += next;
        i += 2;
        continue;
      }
      if (next == '\n') {
        i += 2;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return std::nullopt;
}

}  // namespace unfurl::fuzz
