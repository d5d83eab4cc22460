/*
 * Parses XML in one forward pass over a borrowed text, building a tree of elements that own their
 * strings and record byte offsets into that text. A single position moves through the prolog, the
 * root and what trails it; element() calls itself for nested elements, and entity() decodes
 * references into whichever string is being built. The first failure is remembered with its
 * position, and the callers unwind until document() turns it into a message with a line number.
 */
#include "integration/xml_reader.h"

#include "utils/utf8.h"

#include <cstdint>

namespace unfurl::integration {
namespace {

// Takes an unsigned char so that bytes from 0x80 up pass the last test, which lets multibyte UTF-8
// names through undecoded.
bool isNameChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == ':' || c >= 0x80;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Serves for one document() call, since position and error are not reset. pos_ stays at or below
// the text's size, which startsWith() needs because substr() throws beyond it.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<XmlElement> document(std::string* error) {
    std::optional<XmlElement> root;
    while (true) {
      skipSpace();
      if (pos_ >= text_.size()) break;
      if (startsWith("<?")) {
        if (!skipPast("?>", "an unterminated processing instruction")) break;
      } else if (startsWith("<!--")) {
        if (!skipPast("-->", "an unterminated comment")) break;
      } else if (startsWith("<!DOCTYPE")) {
        if (root) {
          fail("a DOCTYPE after the root element");
          break;
        }
        if (!skipDoctype()) break;
      } else if (text_[pos_] == '<') {
        if (root) {
          fail("a second root element");
          break;
        }
        root = element(0);
        if (!root) break;
      } else {
        fail("text outside the root element");
        break;
      }
    }
    if (error_.empty() && !root) fail("no root element");
    if (!error_.empty()) {
      if (error != nullptr) *error = "line " + std::to_string(lineAt(errorPos_)) + ": " + error_;
      return std::nullopt;
    }
    return root;
  }

 private:
  // Bounds the recursion of element(), and with it the stack used. The root has depth 0, so 257
  // nested elements still pass.
  static constexpr int kMaxDepth = 256;

  bool startsWith(std::string_view prefix) const { return text_.substr(pos_, prefix.size()) == prefix; }

  void skipSpace() {
    while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
  }

  // Keeps only the first reason; where pos_ stands at that call decides the line reported. The
  // constant false lets bool functions fail and return in one statement.
  bool fail(std::string reason) {
    if (error_.empty()) {
      error_ = std::move(reason);
      errorPos_ = pos_;
    }
    return false;
  }

  // Offsets only grow while reading, so lines are counted once.
  int lineAt(std::size_t offset) {
    if (offset < countedUpTo_) {
      countedUpTo_ = 0;
      countedLines_ = 1;
    }
    for (; countedUpTo_ < offset && countedUpTo_ < text_.size(); ++countedUpTo_) {
      countedLines_ += text_[countedUpTo_] == '\n';
    }
    return countedLines_;
  }

  // Leaves pos_ alone when the terminator is missing, so the error names the line where the
  // construct starts.
  bool skipPast(std::string_view terminator, const char* what) {
    std::size_t found = text_.find(terminator, pos_);
    if (found == std::string_view::npos) return fail(what);
    pos_ = found + terminator.size();
    return true;
  }

  // A '>' ends the DOCTYPE only outside quotes and brackets, so those closing declarations in an
  // internal subset are passed over.
  bool skipDoctype() {
    int brackets = 0;
    char quote = 0;
    for (; pos_ < text_.size(); ++pos_) {
      char c = text_[pos_];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        --brackets;
      } else if (c == '>' && brackets <= 0) {
        ++pos_;
        return true;
      }
    }
    return fail("an unterminated DOCTYPE");
  }

  std::string name() {
    std::size_t start = pos_;
    while (pos_ < text_.size() && isNameChar(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }

  // Decodes the entity at pos_ (which is at '&') onto `out`.
  bool entity(std::string& out) {
    std::size_t semicolon = text_.find(';', pos_);
    // The limit keeps a stray '&' from reaching for a distant semicolon. The longest decimal
    // reference without leading zeros, &#1114111;, has its semicolon at distance 9 and fits.
    if (semicolon == std::string_view::npos || semicolon - pos_ > 12) return fail("a '&' that starts no entity");
    std::string_view ref = text_.substr(pos_ + 1, semicolon - pos_ - 1);
    if (ref == "lt") {
      out += '<';
    } else if (ref == "gt") {
      out += '>';
    } else if (ref == "amp") {
      out += '&';
    } else if (ref == "quot") {
      out += '"';
    } else if (ref == "apos") {
      out += '\'';
    } else if (ref.size() >= 2 && ref[0] == '#') {
      bool hex = ref[1] == 'x';
      std::string_view digits = ref.substr(hex ? 2 : 1);
      if (digits.empty()) return fail("an empty character reference");
      std::uint32_t code = 0;
      for (char d : digits) {
        int value;
        if (d >= '0' && d <= '9') {
          value = d - '0';
        } else if (hex && d >= 'a' && d <= 'f') {
          value = d - 'a' + 10;
        } else if (hex && d >= 'A' && d <= 'F') {
          value = d - 'A' + 10;
        } else {
          return fail("a bad character reference &" + std::string(ref) + ";");
        }
        code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(value);
        // Checked after each digit, so the next multiplication cannot overflow 32 bits: at most
        // 0x10FFFF * 16 + 15, which is 0x10FFFFF.
        if (code > 0x10FFFF) return fail("a character reference out of range");
      }
      if (code == 0) return fail("a character reference to NUL");
      appendUtf8(out, code);
    } else {
      return fail("an unknown entity &" + std::string(ref) + ";");
    }
    pos_ = semicolon + 1;
    return true;
  }

  // Expects pos_ at a '<' and on success leaves it just past the element. For a one-letter element
  // holding "hi" at the start of the text, begin is 0, contentBegin 3, contentEnd 5 and end 9.
  std::optional<XmlElement> element(int depth) {
    if (depth > kMaxDepth) {
      fail("elements nested too deeply");
      return std::nullopt;
    }
    XmlElement result;
    result.begin = pos_;
    result.line = lineAt(pos_);
    ++pos_;  // '<'
    result.name = name();
    if (result.name.empty()) {
      fail("a '<' that starts no element");
      return std::nullopt;
    }
    while (true) {
      std::size_t before = pos_;
      skipSpace();
      if (pos_ >= text_.size()) {
        fail("an unterminated start tag <" + result.name + ">");
        return std::nullopt;
      }
      if (startsWith("/>")) {
        pos_ += 2;
        result.contentBegin = result.contentEnd = result.end = pos_;
        return result;
      }
      if (text_[pos_] == '>') {
        ++pos_;
        break;
      }
      // Tested after both tag ends, which need no blank before them. Here another attribute must
      // follow, so b="1"c="2" is refused.
      if (before == pos_) {
        fail("attributes of <" + result.name + "> not separated by blanks");
        return std::nullopt;
      }
      std::string attribute = name();
      skipSpace();
      if (attribute.empty() || pos_ >= text_.size() || text_[pos_] != '=') {
        fail("a bad attribute in <" + result.name + ">");
        return std::nullopt;
      }
      ++pos_;
      skipSpace();
      if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) {
        fail("an unquoted attribute value in <" + result.name + ">");
        return std::nullopt;
      }
      char quote = text_[pos_++];
      std::string value;
      while (pos_ < text_.size() && text_[pos_] != quote) {
        if (text_[pos_] == '<') {
          fail("a '<' in an attribute value");
          return std::nullopt;
        }
        if (text_[pos_] == '&') {
          // A decoded quote goes straight into value and is not looked at again, so &quot; cannot
          // end the attribute.
          if (!entity(value)) return std::nullopt;
        } else {
          value += text_[pos_++];
        }
      }
      if (pos_ >= text_.size()) {
        fail("an unterminated attribute value");
        return std::nullopt;
      }
      ++pos_;
      if (!result.attributes.emplace(attribute, value).second) {
        fail("attribute " + attribute + " given twice");
        return std::nullopt;
      }
    }
    result.contentBegin = pos_;
    while (true) {
      if (pos_ >= text_.size()) {
        fail("<" + result.name + "> is never closed");
        return std::nullopt;
      }
      // The longer prefixes must be tried before the plain '<' below, which would take an end tag
      // or a comment for a child.
      if (startsWith("</")) {
        result.contentEnd = pos_;
        pos_ += 2;
        std::string closing = name();
        skipSpace();
        if (closing != result.name || pos_ >= text_.size() || text_[pos_] != '>') {
          fail("</" + closing + "> closes <" + result.name + ">");
          return std::nullopt;
        }
        ++pos_;
        result.end = pos_;
        return result;
      }
      if (startsWith("<!--")) {
        if (!skipPast("-->", "an unterminated comment")) return std::nullopt;
      } else if (startsWith("<![CDATA[")) {
        std::size_t start = pos_ + 9;
        if (!skipPast("]]>", "an unterminated CDATA section")) return std::nullopt;
        // CDATA is copied undecoded. pos_ is already past the three-byte terminator: for a section
        // at offset 0 holding "a<b", start is 9, pos_ is 15 and 3 bytes are taken.
        result.text.append(text_.substr(start, pos_ - 3 - start));
      } else if (startsWith("<?")) {
        if (!skipPast("?>", "an unterminated processing instruction")) return std::nullopt;
      } else if (text_[pos_] == '<') {
        std::optional<XmlElement> child = element(depth + 1);
        if (!child) return std::nullopt;
        result.children.push_back(std::move(*child));
      } else if (text_[pos_] == '&') {
        if (!entity(result.text)) return std::nullopt;
      } else {
        result.text += text_[pos_++];
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
  std::size_t errorPos_ = 0;
  std::size_t countedUpTo_ = 0;
  int countedLines_ = 1;
};

}  // namespace

// Looks at direct children only. The pointer aims into the children vector, so changing or
// destroying that vector can leave it dangling.
const XmlElement* XmlElement::child(std::string_view childName) const {
  for (const XmlElement& element : children) {
    if (element.name == childName) return &element;
  }
  return nullptr;
}

std::optional<XmlElement> parseXml(std::string_view text, std::string* error) { return Reader(text).document(error); }

// Escapes in one pass, so an '&' already starting an entity is escaped again: &lt; turns into
// &amp;lt;. Apostrophes stay as they are, so attribute values must be put in double quotes.
std::string xmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace unfurl::integration
