/*
 * Reads property lists and strings tables, in OpenStep text or XML, into PlistValue trees, and
 * writes such trees as OpenStep text. The bytes are first brought to UTF-8, then the opening
 * characters choose the reader. Both readers share the cursor's position and line count, and keep
 * a stack of open containers into which deliver() puts each finished value. Scalars of every kind
 * end up as strings. A fault is thrown from wherever it is found and becomes an empty result with
 * a PlistError in guarded().
 */
#include "platform/foundation/property_list.h"

#include "utils/utf8.h"

#include <cstring>
#include <exception>
#include <utility>

#include "platform/foundation/file_manager.h"

namespace unfurl {

// The pointer leads into this value's own dictionary and must not outlive it. A missing key and a
// value that is no dictionary both give null.
const PlistValue* PlistValue::objectForKey(const std::string& key) const {
  if (!isDictionary()) return nullptr;
  const PlistDictionary& entries = dictionary();
  auto found = entries.find(key);
  return found == entries.end() ? nullptr : &found->second;
}

const std::string* PlistValue::stringForKey(const std::string& key) const {
  const PlistValue* value = objectForKey(key);
  return value != nullptr && value->isString() ? &value->string() : nullptr;
}

std::string PlistError::describe() const {
  std::string out = file;
  if (line > 0) {
    if (!out.empty()) out += ':';
    out += std::to_string(line);
  }
  if (!out.empty()) out += ": ";
  out += reason;
  return out;
}

namespace {

// Parse faults unwind the parser as this exception; it never leaves this
// file: every public entry point turns it into a PlistError.
struct ParseFailure {
  int line;
  std::string reason;
};

[[noreturn]] void fail(int line, std::string reason) { throw ParseFailure{line, std::move(reason)}; }

const std::string kDepthReason = "nesting deeper than " + std::to_string(kMaxPlistDepth) + " levels";

bool isAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isHexDigit(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// The caller has checked the character with isHexDigit or as a decimal digit; anything else would
// give a meaningless number.
int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The characters a string may be written with outside quotes.
bool isBareAscii(unsigned char c) { return isAsciiAlnum(c) || (c != 0 && std::strchr("_$+/:.-", c) != nullptr); }

// Reading also takes bytes of multi-byte UTF-8 sequences bare, so that
// hand-written files may hold non-English names without quotes.
bool isBareChar(unsigned char c) { return c >= 0x80 || isBareAscii(c); }

bool isOpenStepBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isXmlNameChar(unsigned char c) {
  return isAsciiAlnum(c) || c >= 0x80 || c == '_' || c == ':' || c == '.' || c == '-';
}

bool isXmlBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isSurrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

std::string hexByte(unsigned char c) {
  static const char kDigits[] = "0123456789abcdef";
  return std::string("0x") + kDigits[c >> 4] + kDigits[c & 0xF];
}

// The text as UTF-8: a UTF-8 byte order mark is dropped, and text with a
// UTF-16 byte order mark (as .strings files often are) is converted.
std::string_view decodeText(std::string_view text, std::string& storage) {
  // The result is a view of either the caller's text or storage, so both have to outlive the
  // reader that works on it.
  if (text.starts_with("\xEF\xBB\xBF")) return text.substr(3);
  bool littleEndian = text.starts_with("\xFF\xFE");
  if (!littleEndian && !text.starts_with("\xFE\xFF")) return text;
  // With an even size, unitAt() can read the second byte of a unit without passing the end.
  if (text.size() % 2 != 0) fail(0, "invalid UTF-16 text: odd number of bytes");
  storage.clear();
  // A two-byte unit becomes at most three bytes of UTF-8, and a four-byte surrogate pair becomes
  // four, so this is enough for the whole text.
  storage.reserve(text.size() * 3 / 2);
  auto unitAt = [&](size_t i) -> char32_t {
    auto first = static_cast<unsigned char>(text[i]);
    auto second = static_cast<unsigned char>(text[i + 1]);
    return littleEndian ? (second << 8 | first) : (first << 8 | second);
  };
  for (size_t i = 2; i < text.size(); i += 2) {
    char32_t unit = unitAt(i);
    // A high surrogate needs a whole second unit after it. D83D DE00 gives 0x10000 + (0x3D << 10)
    // + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < text.size()) {
      char32_t low = unitAt(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        appendUtf8(storage, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        // Together with the step of the loop this passes both units of the pair.
        i += 2;
        continue;
      }
    }
    if (isSurrogate(unit)) fail(0, "invalid UTF-16 text: unpaired surrogate");
    appendUtf8(storage, unit);
  }
  return storage;
}

bool looksLikeXml(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && isXmlBlank(static_cast<unsigned char>(text[start]))) ++start;
  std::string_view rest = text.substr(start);
  // A "<" alone does not mean XML, since OpenStep data such as <0fbd> begins with it too.
  return rest.starts_with("<?xml") || rest.starts_with("<!DOCTYPE") || rest.starts_with("<plist") ||
         rest.starts_with("<!--");
}

// Position and line bookkeeping shared by both readers. A line ends at
// "\n", "\r\n" or a lone "\r".
class Cursor {
 protected:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool atEnd() const { return pos_ >= text_.size(); }
  // Needs a character to be there: callers check atEnd() first, or have just matched a prefix.
  // startsWith() may be asked at the end, where it is false for a non-empty prefix.
  unsigned char peek() const { return static_cast<unsigned char>(text_[pos_]); }
  bool startsWith(std::string_view prefix) const { return text_.substr(pos_).starts_with(prefix); }

  void advance() {
    char c = text_[pos_++];
    // pos_ has moved on already, so text_[pos_] is the character after c. In "\r\n" the "\r" is
    // not counted and the "\n" is, which makes one line.
    if (c == '\n' || (c == '\r' && (atEnd() || text_[pos_] != '\n'))) ++line_;
  }
  void advance(size_t count) {
    for (size_t i = 0; i < count && !atEnd(); ++i) advance();
  }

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
    // Control characters and bytes beyond ASCII are shown as hex, so the message stays printable.
    if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    return "byte " + hexByte(c);
  }

  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
};

// ---------------------------------------------------------------------------
// OpenStep text syntax. The reader keeps its own stack of open containers
// instead of recursing, so that no input can exhaust the call stack.

class OpenStepReader : Cursor {
 public:
  explicit OpenStepReader(std::string_view text) : Cursor(text) {}

  PlistValue readDocument() {
    run();
    // run() returns only when result_ is set; every other way out is an exception.
    return std::move(*result_);
  }

  // The contents of a dictionary without its braces, up to the end of the
  // text: the form of a .strings table.
  PlistDictionary readDictionaryContents() {
    // With this frame on the stack before run() starts, the first token is taken as a key instead
    // of a top-level value. The frame is not counted in depth_, and closeContainer() leaves depth_
    // alone for it.
    stack_.push_back(Frame{true, true, line_, State::DictionaryKey, PlistValue(PlistDictionary()), {}});
    run();
    return std::move(result_->dictionary());
  }

  // Whether the first thing after blanks and comments is "{".
  bool opensWithBrace() {
    // This moves the cursor, so the document itself is read with a fresh reader.
    skipBlanks();
    return !atEnd() && peek() == '{';
  }

 private:
  // What the innermost open container expects next. A dictionary goes round through key, equals,
  // value and semicolon; an array alternates between value and separator. The step that follows a
  // value is set by deliver(), because a nested container may open and close in between.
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
    // The key read last, held here while its value is being read, however deeply that value nests.
    std::string key;
  };

  // Takes one token a turn and acts on the state of the innermost container. An empty stack means
  // either that the top-level value has yet to begin or, once result_ is set, that nothing but
  // blanks and comments may follow.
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
        // Either throws or closes the braceless frame. In the latter case the next turn finds an
        // empty stack and a result, and returns.
        finishAtEnd();
        continue;
      }
      // beginValue() may push a frame and closeContainer() pops one, after which this reference
      // may dangle; no case uses it after those calls.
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
          // Also reached after a comma, so "(a, )" is an array of one item, just as "()" is an
          // empty one.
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
      // A table may end only between entries. A last entry without its ";" is a fault, reported on
      // the line where its value ended.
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
    // Only containers opened with a brace or parenthesis get here, since each case above returns
    // or throws.
    fail(faultLine(), std::string("unterminated ") + (frame.isDictionary ? "dictionary" : "array") +
                          " (started on line " + std::to_string(frame.startLine) + ")");
  }

  // A scalar is read and delivered at once; a container is opened.
  void beginValue() {
    unsigned char c = peek();
    if (c == '{' || c == '(') {
      // This reader does not recurse, but appendValue() and appendOneLine() do, one call for each
      // level; the limit bounds their recursion for parsed values.
      if (depth_ >= kMaxPlistDepth) fail(faultLine(), kDepthReason);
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
    // The container is moved out first because popping destroys its frame. After the pop,
    // deliver() finds the enclosing container on top, or an empty stack for the outermost value.
    PlistValue value = std::move(stack_.back().container);
    if (!stack_.back().braceless) --depth_;
    stack_.pop_back();
    deliver(std::move(value));
  }

  void deliver(PlistValue value) {
    // Noted before run() skips the blanks that follow, so it is the line on which the value ended,
    // even if the next token comes many lines later.
    valueEndLine_ = line_;
    if (stack_.empty()) {
      result_ = std::move(value);
      return;
    }
    Frame& frame = stack_.back();
    if (frame.isDictionary) {
      // The last of repeated keys wins: "{a = 1; a = 2;}" holds a = 2.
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
        advance(2);
        while (!startsWith("*/")) {
          if (atEnd()) fail(faultLine(), "unterminated comment (started on line " + std::to_string(startLine) + ")");
          advance();
        }
        advance(2);
      } else if (startsWith("//")) {
        while (!atEnd() && peek() != '\n' && peek() != '\r') advance();
      } else {
        return;
      }
    }
  }

  // "/" is one of the characters of bare strings, so "a//b" and "http://x"
  // are single strings as in the classic reader; but "/*" starts a comment
  // even right after one, since "*" could not continue it anyway.
  std::string readBare() {
    // Callers have seen a bare character and skipBlanks() has taken any comment before it, so at
    // least one character is read and run() moves forward.
    size_t start = pos_;
    while (!atEnd() && isBareChar(peek()) && !startsWith("/*")) advance();
    return std::string(text_.substr(start, pos_ - start));
  }

  std::string readQuoted() {
    int startLine = line_;
    advance();
    std::string out;
    for (;;) {
      size_t start = pos_;
      while (!atEnd() && peek() != '"' && peek() != '\\') advance();
      out.append(text_.substr(start, pos_ - start));
      if (atEnd()) fail(faultLine(), "unterminated quoted string (started on line " + std::to_string(startLine) + ")");
      if (peek() == '"') {
        advance();
        return out;
      }
      advance();
      // readEscape() looks at the next character straight away, so the text must not end on the
      // backslash.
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
        // A character beyond U+FFFF is written as two escapes: \UD83D\UDE00 gives U+1F600. The
        // second is tried only after a high surrogate.
        if (cp >= 0xD800 && cp <= 0xDBFF && startsWith("\\U")) {
          size_t savedPos = pos_;
          advance(2);
          char32_t low = readFourHexDigits();
          if (low >= 0xDC00 && low <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
            return;
          }
          // The second escape was no low half, so the cursor returns to it and the lone high half
          // fails below. line_ needs no restoring, as the characters passed hold no line break.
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
      // At most three octal digits belong to the escape: "\1012" gives "A" (0101 is 65) followed
      // by a plain "2".
      for (int digits = 0; digits < 3 && !atEnd() && peek() >= '0' && peek() <= '7'; ++digits) {
        value = value * 8 + (peek() - '0');
        advance();
      }
      // Three digits can reach 0777, which is 511 and does not fit in a byte.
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

  // Uses the one-line writer, which quotes where needed and escapes control characters, so a key
  // holding a line break does not split the message.
  static std::string quotedForMessage(const std::string& key) { return describePropertyList(PlistValue(key)); }

  std::vector<Frame> stack_;
  std::optional<PlistValue> result_;
  // Containers open now, without the implicit one of a strings table.
  int depth_ = 0;
  int valueEndLine_ = 0;
};

// ---------------------------------------------------------------------------
// XML property lists. Only the plist vocabulary is known; the DOCTYPE is
// skipped and never processed, so no entity can be declared or fetched.

class XmlReader : Cursor {
 public:
  explicit XmlReader(std::string_view text) : Cursor(text) {}

  // Handles one tag a turn; scalar elements are read through to their end tag within that turn.
  // The <plist> wrapper is not required: a value delivered while the stack is empty becomes the
  // result as well.
  PlistValue readDocument() {
    skipProlog();
    for (;;) {
      if (stack_.empty() && result_) {
        skipMisc();
        if (!atEnd()) fail(faultLine(), "expected end of input after the property list, found " + found());
        return std::move(*result_);
      }
      skipMisc();
      if (atEnd()) {
        if (stack_.empty()) fail(0, "empty property list");
        const Frame& frame = stack_.back();
        fail(faultLine(), "unterminated <" + frame.name + "> (opened on line " + std::to_string(frame.startLine) + ")");
      }
      if (peek() != '<') fail(faultLine(), "unexpected text " + textSnippet() + where());
      if (startsWith("</")) {
        // Taken before the tag is read, so that a fault names the line where the tag begins.
        int line = line_;
        closeElement(readEndTag(), line);
      } else if (startsWith("<![CDATA[")) {
        // Tested ahead of the general "<!" below, which would match it too and give the less exact
        // message.
        fail(faultLine(), "unexpected CDATA section" + where());
      } else if (startsWith("<!")) {
        fail(faultLine(), "unexpected markup declaration" + where());
      } else {
        startElement(readStartTag());
      }
    }
  }

 private:
  struct Tag {
    std::string name;
    int line;
    bool selfClosing;
  };

  struct Frame {
    std::string name;  // plist, dict or array
    int startLine;
    PlistValue container;
    // Set between a <key> and its value. Its presence decides whether a <dict> accepts a key or a
    // value next.
    std::optional<std::string> key;
    int keyLine = 0;
    // Used for <plist> only, to refuse a second value and to notice a missing one.
    bool hasValue = false;
  };

  std::string where() const { return stack_.empty() ? std::string() : " in <" + stack_.back().name + ">"; }

  void startElement(const Tag& tag) {
    const std::string& name = tag.name;
    // The wrapper gets a frame but no place in depth_, so closeElement() leaves before lowering
    // the count.
    if (name == "plist") {
      if (!stack_.empty()) fail(tag.line, "unexpected <plist>" + where());
      if (tag.selfClosing) fail(tag.line, "empty property list");
      stack_.push_back(Frame{name, tag.line, PlistValue(), std::nullopt});
      return;
    }
    static const char* const kKnown[] = {"key",     "dict", "array", "string", "integer",
                                         "real",    "date", "data",  "true",   "false"};
    bool known = false;
    for (const char* candidate : kKnown) known = known || name == candidate;
    if (!known) fail(tag.line, "unknown element <" + name + ">");

    bool isKey = name == "key";
    // Points into stack_, so it may not be used after a push. The container branch pushes and
    // returns at once; the scalar branch, which stores the key through it, pushes nothing.
    Frame* parent = stack_.empty() ? nullptr : &stack_.back();
    if (parent != nullptr && parent->name == "dict") {
      if (isKey && parent->key) failKeyWithoutValue(*parent);
      if (!isKey && !parent->key) fail(tag.line, "expected <key> in <dict>, found <" + name + ">");
    } else if (isKey) {
      fail(tag.line, "<key> outside of a <dict>");
    }
    if (parent != nullptr && parent->name == "plist" && parent->hasValue) {
      fail(tag.line, "<plist> holds more than one value");
    }

    if (name == "dict" || name == "array") {
      if (depth_ >= kMaxPlistDepth) fail(tag.line, kDepthReason);
      PlistValue empty = name == "dict" ? PlistValue(PlistDictionary()) : PlistValue(PlistArray());
      // "<dict/>" is complete already: it is delivered without a frame and must not raise depth_,
      // since no end tag will lower it.
      if (tag.selfClosing) {
        deliver(std::move(empty));
      } else {
        ++depth_;
        stack_.push_back(Frame{name, tag.line, std::move(empty), std::nullopt});
      }
      return;
    }

    std::string text = tag.selfClosing ? std::string() : readTextUntilEndTag(name, tag.line);
    if (isKey) {
      // parent is not null here: a <key> outside of a <dict> has failed above.
      parent->key = std::move(text);
      parent->keyLine = tag.line;
    } else if (name == "true" || name == "false") {
      if (!trimmed(text).empty()) fail(tag.line, "<" + name + "> must be empty");
      // Booleans are read by their first letter elsewhere in the program.
      deliver(PlistValue(name == "true" ? "YES" : "NO"));
    } else if (name == "data") {
      // The Base64 text is kept undecoded, only stripped of the blanks and line breaks it is
      // usually wrapped with.
      std::string base64;
      for (char c : text) {
        if (!isXmlBlank(static_cast<unsigned char>(c))) base64 += c;
      }
      deliver(PlistValue(std::move(base64)));
    } else if (name == "string") {
      deliver(PlistValue(std::move(text)));
    } else {
      // Numbers and dates stay text and are not checked: "<integer> 42 </integer>" gives "42". A
      // <string>, by contrast, keeps its blanks.
      deliver(PlistValue(trimmed(text)));
    }
  }

  void closeElement(const std::string& name, int line) {
    if (stack_.empty()) fail(line, "unexpected closing tag </" + name + ">");
    Frame& frame = stack_.back();
    if (name != frame.name) {
      fail(line, "mismatched closing tag </" + name + ">: expected </" + frame.name + "> (opened on line " +
                     std::to_string(frame.startLine) + ")");
    }
    // Catches a <dict> that ends right after a <key>.
    if (frame.key) failKeyWithoutValue(frame);
    if (frame.name == "plist") {
      if (!frame.hasValue) fail(line, "empty property list");
      result_ = std::move(frame.container);
      stack_.pop_back();
      return;
    }
    PlistValue value = std::move(frame.container);
    stack_.pop_back();
    --depth_;
    deliver(std::move(value));
  }

  [[noreturn]] void failKeyWithoutValue(const Frame& frame) {
    fail(frame.keyLine, "key " + describePropertyList(PlistValue(*frame.key)) + " has no value in <dict>");
  }

  void deliver(PlistValue value) {
    if (stack_.empty()) {
      result_ = std::move(value);
      return;
    }
    Frame& frame = stack_.back();
    if (frame.name == "plist") {
      // Overwrites nothing, as startElement() has refused a second value before it was read.
      frame.container = std::move(value);
      frame.hasValue = true;
    } else if (frame.name == "dict") {
      // The key is there, since startElement() lets no value into a <dict> without one. The reset
      // is needed because an optional still counts as set after its content was moved out.
      frame.container.dictionary().insert_or_assign(std::move(*frame.key), std::move(value));
      frame.key.reset();
    } else {
      frame.container.array().push_back(std::move(value));
    }
  }

  static std::string trimmed(std::string_view text) {
    size_t start = 0;
    size_t end = text.size();
    while (start < end && isXmlBlank(static_cast<unsigned char>(text[start]))) ++start;
    while (end > start && isXmlBlank(static_cast<unsigned char>(text[end - 1]))) --end;
    return std::string(text.substr(start, end - start));
  }

  // The character data of a scalar element, entities and CDATA sections
  // resolved and line ends normalised to "\n" as XML prescribes.
  std::string readTextUntilEndTag(const std::string& name, int startLine) {
    std::string out;
    for (;;) {
      size_t start = pos_;
      while (!atEnd() && peek() != '<' && peek() != '&' && peek() != '\r') advance();
      out.append(text_.substr(start, pos_ - start));
      if (atEnd()) fail(faultLine(), "unterminated <" + name + "> (opened on line " + std::to_string(startLine) + ")");
      unsigned char c = peek();
      if (c == '\r') {
        // "\r\n" and a lone "\r" both become a single "\n".
        advance();
        if (!atEnd() && peek() == '\n') advance();
        out += '\n';
      } else if (c == '&') {
        readReference(out);
      } else if (startsWith("</")) {
        int line = line_;
        std::string closing = readEndTag();
        if (closing != name) {
          fail(line, "mismatched closing tag </" + closing + ">: expected </" + name + "> (opened on line " +
                         std::to_string(startLine) + ")");
        }
        return out;
      } else if (startsWith("<![CDATA[")) {
        readCdata(out);
      } else if (startsWith("<!--")) {
        // A comment leaves no trace in the text: "a<!-- x -->b" is read as "ab".
        skipComment();
      } else if (startsWith("<?")) {
        skipProcessingInstruction();
      } else {
        int line = line_;
        advance();
        fail(line, "unexpected element <" + readName() + "> inside <" + name + ">");
      }
    }
  }

  void readCdata(std::string& out) {
    int startLine = line_;
    advance(9);
    for (;;) {
      size_t start = pos_;
      while (!atEnd() && peek() != ']' && peek() != '\r') advance();
      out.append(text_.substr(start, pos_ - start));
      if (atEnd()) fail(faultLine(), "unterminated CDATA section (started on line " + std::to_string(startLine) + ")");
      if (startsWith("]]>")) {
        advance(3);
        return;
      }
      if (peek() == '\r') {
        advance();
        if (!atEnd() && peek() == '\n') advance();
        out += '\n';
      } else {
        // A "]" that does not begin "]]>" is content. Only one character is passed, so "]]]>"
        // gives "]" and then closes the section.
        out += ']';
        advance();
      }
    }
  }

  void readReference(std::string& out) {
    int line = line_;
    size_t semicolon = text_.find(';', pos_);
    constexpr size_t kLongestReference = 12;  // "&#x10FFFF;" with room to spare
    // In "&#x10FFFF;" the semicolon is 9 characters after the "&". The limit keeps a stray "&"
    // from pairing with a semicolon far behind it.
    if (semicolon == std::string_view::npos || semicolon - pos_ > kLongestReference) {
      fail(line, "unterminated entity reference");
    }
    std::string_view name = text_.substr(pos_ + 1, semicolon - pos_ - 1);
    std::string shown = "&" + std::string(name) + ";";
    advance(semicolon + 1 - pos_);
    if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "amp") {
      out += '&';
    } else if (name == "quot") {
      out += '"';
    } else if (name == "apos") {
      out += '\'';
    } else if (name.starts_with('#')) {
      bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
      std::string_view digits = name.substr(hex ? 2 : 1);
      if (digits.empty()) fail(line, "invalid character reference " + shown);
      char32_t cp = 0;
      for (char d : digits) {
        auto c = static_cast<unsigned char>(d);
        bool valid = hex ? isHexDigit(c) : (c >= '0' && c <= '9');
        if (!valid) fail(line, "invalid character reference " + shown);
        cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(hexValue(c));
        // Checked after each digit, so cp is at most 0x10FFFF before the next multiplication and
        // cannot overflow, however many digits follow. "&#x41;" goes from 4 to 4 * 16 + 1 = 65.
        if (cp > 0x10FFFF) fail(line, "invalid character reference " + shown);
      }
      if (cp == 0 || isSurrogate(cp)) fail(line, "invalid character reference " + shown);
      appendUtf8(out, cp);
    } else {
      fail(line, "unknown entity " + shown);
    }
  }

  std::string readName() {
    size_t start = pos_;
    while (!atEnd() && isXmlNameChar(peek())) advance();
    return std::string(text_.substr(start, pos_ - start));
  }

  void skipXmlBlanks() {
    while (!atEnd() && isXmlBlank(peek())) advance();
  }

  // Attributes (the plist version) are checked for form and ignored.
  Tag readStartTag() {
    Tag tag{{}, line_, false};
    advance();
    tag.name = readName();
    if (tag.name.empty()) fail(faultLine(), "expected an element name after '<', found " + found());
    // Returns to none of its callers, because fail() throws; the peek() after each call therefore
    // has a character to look at.
    auto unterminated = [&] {
      fail(faultLine(), "unterminated tag <" + tag.name + " (started on line " + std::to_string(tag.line) + ")");
    };
    for (;;) {
      skipXmlBlanks();
      if (atEnd()) unterminated();
      if (startsWith("/>")) {
        advance(2);
        tag.selfClosing = true;
        return tag;
      }
      if (peek() == '>') {
        advance();
        return tag;
      }
      // Each turn from here on takes one name="value" pair. The value runs to the matching quote,
      // so a ">" or "/>" inside it does not end the tag.
      if (readName().empty()) fail(faultLine(), "malformed attribute in <" + tag.name + ">, found " + found());
      skipXmlBlanks();
      if (atEnd()) unterminated();
      if (peek() != '=') fail(faultLine(), "expected '=' in attribute of <" + tag.name + ">, found " + found());
      advance();
      skipXmlBlanks();
      if (atEnd()) unterminated();
      unsigned char quote = peek();
      if (quote != '"' && quote != '\'') {
        fail(faultLine(), "expected a quoted attribute value in <" + tag.name + ">, found " + found());
      }
      advance();
      while (!atEnd() && peek() != quote) advance();
      if (atEnd()) unterminated();
      advance();
    }
  }

  std::string readEndTag() {
    advance(2);
    std::string name = readName();
    skipXmlBlanks();
    if (atEnd() || peek() != '>') fail(faultLine(), "malformed closing tag </" + name + ">, found " + found());
    advance();
    return name;
  }

  void skipComment() {
    int startLine = line_;
    // The whole opening is passed first, so its own dashes cannot be part of the closing "-->".
    advance(4);
    while (!startsWith("-->")) {
      if (atEnd()) fail(faultLine(), "unterminated comment (started on line " + std::to_string(startLine) + ")");
      advance();
    }
    advance(3);
  }

  void skipProcessingInstruction() {
    int startLine = line_;
    advance(2);
    while (!startsWith("?>")) {
      if (atEnd()) {
        fail(faultLine(), "unterminated processing instruction (started on line " + std::to_string(startLine) + ")");
      }
      advance();
    }
    advance(2);
  }

  // Skipped whole, internal subset included: its declarations are never
  // acted on.
  void skipDoctype() {
    int startLine = line_;
    // A ">" ends the DOCTYPE only outside quotes and brackets. In <!DOCTYPE plist [<!ENTITY a
    // "]>">]> the quoted "]>" is passed over, the next ">" is still inside the bracket, and the
    // last one ends it.
    int bracketDepth = 0;
    unsigned char quote = 0;
    advance(2);
    for (;;) {
      if (atEnd()) fail(faultLine(), "unterminated DOCTYPE (started on line " + std::to_string(startLine) + ")");
      unsigned char c = peek();
      advance();
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++bracketDepth;
      } else if (c == ']') {
        --bracketDepth;
      } else if (c == '>' && bracketDepth <= 0) {
        return;
      }
    }
  }

  void skipMisc() {
    for (;;) {
      skipXmlBlanks();
      if (startsWith("<!--")) {
        skipComment();
      } else if (startsWith("<?")) {
        skipProcessingInstruction();
      } else {
        return;
      }
    }
  }

  // Only here is a DOCTYPE accepted; once the first element has begun, readDocument() refuses it
  // like any other "<!" markup.
  void skipProlog() {
    for (;;) {
      skipMisc();
      if (!startsWith("<!DOCTYPE")) return;
      skipDoctype();
    }
  }

  std::string textSnippet() const {
    // Shows at most 20 bytes and stops at a tag or line break, to keep the message short.
    size_t end = pos_;
    while (end < text_.size() && end - pos_ < 20 && text_[end] != '<' && text_[end] != '\n') ++end;
    return describePropertyList(PlistValue(std::string(text_.substr(pos_, end - pos_))));
  }

  std::vector<Frame> stack_;
  std::optional<PlistValue> result_;
  // Open <dict> and <array> elements; <plist> is not counted.
  int depth_ = 0;
};

template <typename Parse>
auto guarded(PlistError* error, Parse parse) -> decltype(std::optional(parse())) {
  try {
    return parse();
  } catch (const ParseFailure& failure) {
    if (error != nullptr) *error = PlistError{{}, failure.line, failure.reason};
  } catch (const std::exception& exception) {
    if (error != nullptr) *error = PlistError{{}, 0, std::string("cannot parse: ") + exception.what()};
  }
  return std::nullopt;
}

std::optional<std::string> readForParsing(const std::string& path, PlistError* error) {
  int errorNumber = 0;
  std::optional<std::string> contents = readFile(path, &errorNumber);
  if (!contents && error != nullptr) {
    *error = PlistError{path, 0, std::string("cannot read file: ") + std::strerror(errorNumber)};
  }
  return contents;
}

// ---------------------------------------------------------------------------
// Writing.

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
      // The byte's bits are split 2, 3 and 3: 0x1B gives 0, 3 and 3, written as \033.
      out += static_cast<char>('0' + (c >> 6));
      out += static_cast<char>('0' + ((c >> 3) & 7));
      out += static_cast<char>('0' + (c & 7));
    } else {
      out += ch;
    }
  }
  out += '"';
}

void appendIndent(std::string& out, int level) { out.append(static_cast<size_t>(level) * 4, ' '); }

// Writes neither an indent before the value nor a line break after it; both are the caller's part.
// level is the depth of the line the value starts on, so items go one level deeper and the closing
// bracket returns to it.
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

// A dictionary keeps a semicolon and blank after each entry, the last included: {a = 1; b = (x,
// y); }.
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

std::optional<PlistValue> parsePropertyList(std::string_view text, PlistError* error) {
  return guarded(error, [&] {
    // Declared outside the reader because decoded may view it. The parsed value copies its
    // strings, so nothing refers to storage after the return.
    std::string storage;
    std::string_view decoded = decodeText(text, storage);
    return looksLikeXml(decoded) ? XmlReader(decoded).readDocument() : OpenStepReader(decoded).readDocument();
  });
}

std::optional<PlistValue> readPropertyListFile(const std::string& path, PlistError* error) {
  std::optional<std::string> contents = readForParsing(path, error);
  if (!contents) return std::nullopt;
  std::optional<PlistValue> value = parsePropertyList(*contents, error);
  // A parse fault knows its line but not its file, so the path is added here; a read fault has it
  // already.
  if (!value && error != nullptr) error->file = path;
  return value;
}

std::optional<PlistDictionary> parseStringsTable(std::string_view text, PlistError* error) {
  return guarded(error, [&] {
    std::string storage;
    std::string_view decoded = decodeText(text, storage);
    // A strings table in braces or in XML is a whole property list; keys
    // never begin with "{" or "<", so the first character tells.
    bool isXml = looksLikeXml(decoded);
    if (isXml || OpenStepReader(decoded).opensWithBrace()) {
      PlistValue value = isXml ? XmlReader(decoded).readDocument() : OpenStepReader(decoded).readDocument();
      // Thrown inside guarded(), so it reaches the caller as a PlistError like any syntax fault.
      if (!value.isDictionary()) fail(0, "a strings table must be a dictionary");
      return std::move(value.dictionary());
    }
    // An empty text is a valid, empty table here, while parsePropertyList() reports it as an empty
    // property list.
    return OpenStepReader(decoded).readDictionaryContents();
  });
}

std::optional<PlistDictionary> readStringsFile(const std::string& path, PlistError* error) {
  std::optional<std::string> contents = readForParsing(path, error);
  if (!contents) return std::nullopt;
  std::optional<PlistDictionary> table = parseStringsTable(*contents, error);
  if (!table && error != nullptr) error->file = path;
  return table;
}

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
