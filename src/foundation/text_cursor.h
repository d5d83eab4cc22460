// What the text readers of the foundation share (the property-list readers
// and the XML reader): a position in the text with its line, and the
// character classes they all read by.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace unfurl::parsing {

inline bool isAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

inline bool isHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// REQUIRES: isHexDigit(c).
inline int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

inline bool isSurrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// "0x0a": a byte as error messages show it.
inline std::string hexByte(unsigned char c) {
  static const char kDigits[] = "0123456789abcdef";
  return std::string("0x") + kDigits[c >> 4] + kDigits[c & 0xF];
}

// Position and line bookkeeping. A line ends at "\n", "\r\n" or a lone
// "\r".
class TextCursor {
 public:
  explicit TextCursor(std::string_view text) : text_(text) {}

  bool atEnd() const { return pos_ >= text_.size(); }
  // REQUIRES: !atEnd().
  unsigned char peek() const { return static_cast<unsigned char>(text_[pos_]); }
  bool startsWith(std::string_view prefix) const { return text_.substr(pos_).starts_with(prefix); }

  void advance() {
    char c = text_[pos_++];
    if (c == '\n' || (c == '\r' && (atEnd() || text_[pos_] != '\n'))) ++line_;
  }
  void advance(size_t count) {
    for (size_t i = 0; i < count && !atEnd(); ++i) advance();
  }
  // To `end` (at most the end of the text) at once, counting the line ends
  // on the way as advance() would one by one: each "\n", and each "\r"
  // that no "\n" follows.
  void advanceTo(size_t end) {
    end = std::min(end, text_.size());
    if (end <= pos_) return;
    const char* const first = text_.data() + pos_;
    const char* const last = text_.data() + end;
    for (const char* at = first; (at = static_cast<const char*>(std::memchr(at, '\n', last - at))) != nullptr; ++at)
      ++line_;
    for (const char* at = first; (at = static_cast<const char*>(std::memchr(at, '\r', last - at))) != nullptr; ++at) {
      const size_t next = static_cast<size_t>(at - text_.data()) + 1;
      if (next >= text_.size() || text_[next] != '\n') ++line_;
    }
    pos_ = end;
  }

  std::string_view text() const { return text_; }
  size_t offset() const { return pos_; }
  int line() const { return line_; }

  // The line a fault at the current position is reported on. At the end
  // of the text that is the last line that has anything on it, not the
  // empty one after a final line break.
  int faultLine() const {
    if (!atEnd() || text_.empty()) return line_;
    char last = text_.back();
    return last == '\n' || last == '\r' ? line_ - 1 : line_;
  }

  // The next character, as error messages show it.
  std::string found() const {
    if (atEnd()) return "end of input";
    unsigned char c = peek();
    if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    return "byte " + hexByte(c);
  }

 protected:
  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
};

}  // namespace unfurl::parsing
