// The OpenStep text syntax of property lists, and .strings tables (the
// contents of a dictionary without its braces).
#include <optional>
#include <utility>
#include <vector>

#include "foundation/plist_syntax.h"
#include "foundation/utf8.h"

namespace unfurl::parsing {
namespace {

// The reader keeps its own stack of open containers instead of recursing,
// so that no input can exhaust the call stack.

class OpenStepReader : TextCursor {
 public:
  explicit OpenStepReader(std::string_view text) : TextCursor(text) {}

  PlistValue readDocument() {
    run();
    return std::move(*result_);
  }

  // The contents of a dictionary without its braces, up to the end of the
  // text: the form of a .strings table.
  PlistDictionary readDictionaryContents() {
    stack_.push_back(Frame{true, true, line_, State::DictionaryKey, PlistValue(PlistDictionary()), {}});
    run();
    return std::move(result_->dictionary());
  }

  // Whether the first thing after blanks and comments is "{".
  bool opensWithBrace() {
    skipBlanks();
    return !atEnd() && peek() == '{';
  }

 private:
  enum class State {
    DictionaryKey,
    DictionaryEquals,
    DictionaryValue,
    DictionarySemicolon,
    ArrayValue,
    ArraySeparator,
  };

  struct Frame {
    bool isDictionary;
    bool braceless;  // the implicit dictionary of a .strings table, closed by the end of the text
    int startLine;
    State state;
    PlistValue container;
    std::string key;
  };

  void run() {
    for (;;) {
      skipBlanks();
      if (stack_.empty()) {
        if (result_) {
          if (!atEnd()) fail(faultLine(), "expected end of input after the property list, found " + found());
          return;
        }
        if (atEnd()) fail(0, "empty property list");
        beginValue();
        continue;
      }
      if (atEnd()) {
        finishAtEnd();
        continue;
      }
      Frame& frame = stack_.back();
      unsigned char c = peek();
      switch (frame.state) {
        case State::DictionaryKey:
          if (c == '}' && !frame.braceless) {
            advance();
            closeContainer();
          } else if (c == '"') {
            frame.key = readQuoted();
            frame.state = State::DictionaryEquals;
          } else if (isBareChar(c)) {
            frame.key = readBare();
            frame.state = State::DictionaryEquals;
          } else {
            fail(faultLine(), std::string(frame.braceless ? "expected a key" : "expected a key or '}' in dictionary") +
                            ", found " + found());
          }
          break;
        case State::DictionaryEquals:
          if (c != '=') {
            fail(faultLine(), "expected '=' after key " + quotedForMessage(frame.key) + ", found " + found());
          }
          advance();
          frame.state = State::DictionaryValue;
          break;
        case State::DictionaryValue:
          beginValue();
          break;
        case State::DictionarySemicolon:
          // Reported on the line of the value that lacks it, not where the
          // next token happens to be.
          if (c != ';') fail(valueEndLine_, "expected ';' after value in dictionary, found " + found());
          advance();
          frame.state = State::DictionaryKey;
          break;
        case State::ArrayValue:
          if (c == ')') {
            advance();
            closeContainer();
          } else {
            beginValue();
          }
          break;
        case State::ArraySeparator:
          if (c == ',') {
            advance();
            frame.state = State::ArrayValue;
          } else if (c == ')') {
            advance();
            closeContainer();
          } else {
            fail(faultLine(), "expected ',' or ')' after value in array, found " + found());
          }
          break;
      }
    }
  }

  void finishAtEnd() {
    Frame& frame = stack_.back();
    if (frame.braceless) {
      switch (frame.state) {
        case State::DictionaryKey:
          closeContainer();
          return;
        case State::DictionaryEquals:
          fail(faultLine(), "expected '=' after key " + quotedForMessage(frame.key) + ", found end of input");
        case State::DictionaryValue:
          fail(faultLine(), "expected a value, found end of input");
        default:
          fail(valueEndLine_, "expected ';' after value in dictionary, found end of input");
      }
    }
    fail(faultLine(), std::string("unterminated ") + (frame.isDictionary ? "dictionary" : "array") +
                          " (started on line " + std::to_string(frame.startLine) + ")");
  }

  // A scalar is read and delivered at once; a container is opened.
  void beginValue() {
    unsigned char c = peek();
    if (c == '{' || c == '(') {
      if (depth_ >= kMaxPlistDepth) fail(faultLine(), depthReason());
      ++depth_;
      bool isDictionary = c == '{';
      int startLine = line_;
      advance();
      stack_.push_back(Frame{isDictionary, false, startLine,
                             isDictionary ? State::DictionaryKey : State::ArrayValue,
                             isDictionary ? PlistValue(PlistDictionary()) : PlistValue(PlistArray()),
                             {}});
    } else if (c == '"') {
      deliver(readQuoted());
    } else if (c == '<') {
      deliver(readData());
    } else if (isBareChar(c)) {
      deliver(readBare());
    } else {
      fail(faultLine(), "expected a value, found " + found());
    }
  }

  void closeContainer() {
    PlistValue value = std::move(stack_.back().container);
    if (!stack_.back().braceless) --depth_;
    stack_.pop_back();
    deliver(std::move(value));
  }

  void deliver(PlistValue value) {
    valueEndLine_ = line_;
    if (stack_.empty()) {
      result_ = std::move(value);
      return;
    }
    Frame& frame = stack_.back();
    if (frame.isDictionary) {
      frame.container.dictionary().insert_or_assign(std::move(frame.key), std::move(value));
      frame.state = State::DictionarySemicolon;
    } else {
      frame.container.array().push_back(std::move(value));
      frame.state = State::ArraySeparator;
    }
  }

  void skipBlanks() {
    while (!atEnd()) {
      unsigned char c = peek();
      if (isOpenStepBlank(c)) {
        advance();
      } else if (startsWith("/*")) {
        int startLine = line_;
        const size_t close = text_.find("*/", pos_ + 2);
        if (close == std::string_view::npos) {
          advanceTo(text_.size());
          fail(faultLine(), "unterminated comment (started on line " + std::to_string(startLine) + ")");
        }
        advanceTo(close + 2);
      } else if (startsWith("//")) {
        advanceTo(text_.find_first_of("\n\r", pos_));
      } else {
        return;
      }
    }
  }

  // "/" is one of the characters of bare strings, so "a//b" and "http://x"
  // are single strings as in the classic reader; but "/*" starts a comment
  // even right after one, since "*" could not continue it anyway.
  std::string readBare() {
    const size_t start = pos_;
    size_t end = pos_;
    while (end < text_.size() && isBareChar(static_cast<unsigned char>(text_[end])) &&
           !(text_[end] == '/' && end + 1 < text_.size() && text_[end + 1] == '*'))
      ++end;
    advanceTo(end);
    return std::string(text_.substr(start, pos_ - start));
  }

  // Where the next `c` is from the current position up to `limit`;
  // `limit` when there is none before it.
  size_t spanEnd(char c, size_t limit) const {
    const void* found = std::memchr(text_.data() + pos_, c, limit - pos_);
    return found != nullptr ? static_cast<size_t>(static_cast<const char*>(found) - text_.data()) : limit;
  }

  std::string readQuoted() {
    int startLine = line_;
    advance();
    std::string out;
    for (;;) {
      const size_t start = pos_;
      advanceTo(spanEnd('\\', spanEnd('"', text_.size())));
      out.append(text_.substr(start, pos_ - start));
      if (atEnd()) fail(faultLine(), "unterminated quoted string (started on line " + std::to_string(startLine) + ")");
      if (peek() == '"') {
        advance();
        return out;
      }
      advance();
      if (atEnd()) fail(faultLine(), "unterminated quoted string (started on line " + std::to_string(startLine) + ")");
      readEscape(out);
    }
  }

  // After the backslash.
  void readEscape(std::string& out) {
    unsigned char c = peek();
    switch (c) {
      case 'a': out += '\a'; advance(); return;
      case 'b': out += '\b'; advance(); return;
      case 'f': out += '\f'; advance(); return;
      case 'n': out += '\n'; advance(); return;
      case 'r': out += '\r'; advance(); return;
      case 't': out += '\t'; advance(); return;
      case 'v': out += '\v'; advance(); return;
      case 'U': {
        advance();
        char32_t cp = readFourHexDigits();
        if (cp >= 0xD800 && cp <= 0xDBFF && startsWith("\\U")) {
          size_t savedPos = pos_;
          advance(2);
          char32_t low = readFourHexDigits();
          if (low >= 0xDC00 && low <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
            return;
          }
          pos_ = savedPos;
        }
        if (isSurrogate(cp)) fail(faultLine(), "unpaired surrogate in \\U escape");
        appendUtf8(out, cp);
        return;
      }
      default:
        break;
    }
    if (c >= '0' && c <= '7') {
      int value = 0;
      for (int digits = 0; digits < 3 && !atEnd() && peek() >= '0' && peek() <= '7'; ++digits) {
        value = value * 8 + (peek() - '0');
        advance();
      }
      if (value > 0377) fail(faultLine(), "octal escape larger than \\377");
      out += static_cast<char>(value);
      return;
    }
    out += static_cast<char>(c);
    advance();
  }

  char32_t readFourHexDigits() {
    char32_t cp = 0;
    for (int i = 0; i < 4; ++i) {
      if (atEnd() || !isHexDigit(peek())) fail(faultLine(), "expected 4 hex digits after \\U, found " + found());
      cp = cp * 16 + hexValue(peek());
      advance();
    }
    return cp;
  }

  // <0fbd 77> stands for bytes; the program only reads strings, so it is
  // kept as its hex digits ("0fbd77").
  std::string readData() {
    int startLine = line_;
    advance();
    std::string digits;
    for (;;) {
      if (atEnd()) fail(faultLine(), "unterminated data (started on line " + std::to_string(startLine) + ")");
      unsigned char c = peek();
      if (c == '>') break;
      if (isHexDigit(c)) {
        digits += static_cast<char>(c);
      } else if (!isOpenStepBlank(c)) {
        fail(faultLine(), "invalid " + found() + " in data");
      }
      advance();
    }
    advance();
    if (digits.size() % 2 != 0) fail(faultLine(), "odd number of hex digits in data");
    return digits;
  }

  static std::string quotedForMessage(const std::string& key) { return describePropertyList(PlistValue(key)); }

  std::vector<Frame> stack_;
  std::optional<PlistValue> result_;
  int depth_ = 0;
  int valueEndLine_ = 0;
};

}  // namespace

PlistValue readOpenStepDocument(std::string_view text) { return OpenStepReader(text).readDocument(); }

PlistDictionary readOpenStepDictionaryContents(std::string_view text) {
  return OpenStepReader(text).readDictionaryContents();
}

bool openStepOpensWithBrace(std::string_view text) { return OpenStepReader(text).opensWithBrace(); }

}  // namespace unfurl::parsing
