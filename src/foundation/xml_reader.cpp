/*
 * Reads XML in two layers. The scanner consumes one construct at a time from its cursor and throws
 * an XmlFault at the first error; its methods expect the cursor to stand on the opening characters
 * of their construct. The tree reader looks at what comes next, picks the scanner method for it
 * and collects elements on a stack until the root closes. It turns an XmlFault into a TreeFault
 * with its own wording, and parseXml() turns that into a failed Status, so neither of these
 * exceptions leaves parseXml().
 */
#include "foundation/xml_reader.h"

#include <utility>

#include "foundation/utf8.h"

namespace unfurl {

using parsing::hexValue;
using parsing::isHexDigit;
using parsing::isSurrogate;
using Kind = XmlFault::Kind;

// ---------------------------------------------------------------------------
// The scanner.

void XmlScanner::fail(Kind kind, int line, std::string reason, std::string subject, int startLine) const {
  throw XmlFault{kind, line, startLine, std::move(reason), std::move(subject)};
}

void XmlScanner::skipBlanks() {
  while (!atEnd() && isXmlBlank(peek())) advance();
}

std::string XmlScanner::readName() {
  size_t start = pos_;
  while (!atEnd() && isXmlNameChar(peek())) advance();
  return std::string(text_.substr(start, pos_ - start));
}

XmlTag XmlScanner::readStartTag() {
  XmlTag tag;
  // Line and offset are taken before the '<' is consumed, so they point at the start of the tag.
  tag.line = line_;
  tag.begin = pos_;
  advance();
  tag.name = readName();
  if (tag.name.empty()) {
    fail(Kind::MissingElementName, faultLine(), "expected an element name after '<', found " + found());
  }
  auto unterminated = [&](Kind kind) {
    fail(kind, faultLine(), "unterminated tag <" + tag.name + " (started on line " + std::to_string(tag.line) + ")",
         tag.name, tag.line);
  };
  for (;;) {
    size_t before = pos_;
    skipBlanks();
    if (atEnd()) unterminated(Kind::UnterminatedTag);
    if (startsWith("/>")) {
      advance(2);
      tag.selfClosing = true;
      return tag;
    }
    if (peek() == '>') {
      advance();
      return tag;
    }
    // Only right after a quoted value can anything follow without a blank.
    if (pos_ == before) {
      // In <a x="1"y="2"> the cursor has not moved since the closing quote when it meets y. Both
      // wordings carry the same kind.
      fail(Kind::UnseparatedAttributes, faultLine(),
           isXmlNameChar(peek()) ? "attributes of <" + tag.name + "> not separated by blanks"
                                 : "malformed attribute in <" + tag.name + ">, found " + found(),
           tag.name);
    }
    std::string attribute = readName();
    if (attribute.empty()) {
      fail(Kind::MalformedAttribute, faultLine(), "malformed attribute in <" + tag.name + ">, found " + found(),
           tag.name);
    }
    skipBlanks();
    if (atEnd()) unterminated(Kind::UnterminatedTag);
    if (peek() != '=') {
      fail(Kind::MalformedAttribute, faultLine(), "expected '=' in attribute of <" + tag.name + ">, found " + found(),
           tag.name);
    }
    advance();
    skipBlanks();
    if (atEnd()) unterminated(Kind::UnterminatedTag);
    unsigned char quote = peek();
    if (quote != '"' && quote != '\'') {
      fail(Kind::UnquotedAttributeValue, faultLine(),
           "expected a quoted attribute value in <" + tag.name + ">, found " + found(), tag.name);
    }
    advance();
    std::string value;
    while (!atEnd() && peek() != quote) {
      // Only a raw '<' is refused; one written as &lt; goes through readReference() and is kept.
      if (peek() == '<') fail(Kind::MarkupInAttributeValue, faultLine(), "a '<' in an attribute value", tag.name);
      if (peek() == '&') {
        readReference(value);
      } else {
        // Line breaks inside a value are kept byte for byte, unlike those in character data, which
        // become "\n".
        value += static_cast<char>(peek());
        advance();
      }
    }
    if (atEnd()) unterminated(Kind::UnterminatedAttributeValue);
    advance();
    // emplace() does not replace an existing entry and reports false, which is how a repeated name
    // is noticed.
    if (!tag.attributes.emplace(attribute, std::move(value)).second) {
      fail(Kind::RepeatedAttribute, faultLine(), "attribute " + attribute + " given twice", attribute);
    }
  }
}

std::string XmlScanner::readEndTag() {
  advance(2);
  std::string name = readName();
  skipBlanks();
  if (atEnd() || peek() != '>') {
    fail(Kind::MalformedEndTag, faultLine(), "malformed closing tag </" + name + ">, found " + found(), name);
  }
  advance();
  return name;
}

void XmlScanner::skipComment() {
  int startLine = line_;
  // The whole opener is skipped before the search, so its dashes cannot be part of the "-->":
  // "<!-->" is still an open comment.
  advance(4);
  while (!startsWith("-->")) {
    if (atEnd()) {
      fail(Kind::UnterminatedComment, faultLine(),
           "unterminated comment (started on line " + std::to_string(startLine) + ")", {}, startLine);
    }
    advance();
  }
  advance(3);
}

void XmlScanner::skipProcessingInstruction() {
  int startLine = line_;
  advance(2);
  while (!startsWith("?>")) {
    if (atEnd()) {
      fail(Kind::UnterminatedProcessingInstruction, faultLine(),
           "unterminated processing instruction (started on line " + std::to_string(startLine) + ")", {}, startLine);
    }
    advance();
  }
  advance(2);
}

void XmlScanner::skipDoctype() {
  int startLine = line_;
  int bracketDepth = 0;
  unsigned char quote = 0;
  advance(2);
  for (;;) {
    if (atEnd()) {
      fail(Kind::UnterminatedDoctype, faultLine(),
           "unterminated DOCTYPE (started on line " + std::to_string(startLine) + ")", {}, startLine);
    }
    unsigned char c = peek();
    advance();
    // Inside quotes nothing counts but the matching quote. In <!DOCTYPE a [<!ENTITY b ">">]> the
    // first '>' is quoted and the second lies within brackets, so only the last one ends the
    // DOCTYPE.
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

// At '\r': "\r\n" and a lone "\r" both read as "\n".
void XmlScanner::appendLineEnd(std::string& out) {
  advance();
  if (!atEnd() && peek() == '\n') advance();
  out += '\n';
}

void XmlScanner::readCdata(std::string& out) {
  int startLine = line_;
  advance(9);
  for (;;) {
    size_t start = pos_;
    while (!atEnd() && peek() != ']' && peek() != '\r') advance();
    // Ordinary bytes are copied as one run; the loop above stops only at the two characters that
    // need a closer look.
    out.append(text_.substr(start, pos_ - start));
    if (atEnd()) {
      fail(Kind::UnterminatedCdata, faultLine(),
           "unterminated CDATA section (started on line " + std::to_string(startLine) + ")", {}, startLine);
    }
    if (startsWith("]]>")) {
      advance(3);
      return;
    }
    if (peek() == '\r') {
      appendLineEnd(out);
    } else {
      // A ']' that does not begin "]]>" is content. In "a]]]>" the first bracket is added to the
      // text and the other two close the section.
      out += ']';
      advance();
    }
  }
}

void XmlScanner::readReference(std::string& out) {
  // Kept because the cursor moves past the semicolon before the name is examined; later faults
  // still name the line where the reference starts.
  int line = line_;
  size_t semicolon = text_.find(';', pos_);
  constexpr size_t kLongestReference = 12;  // "&#x10FFFF;" with room to spare
  // The distance is measured from the '&' to the ';', which is 9 for "&#x10FFFF;". A plain '&' in
  // text with a semicolon much further on is thus refused here, not taken as a long entity name.
  if (semicolon == std::string_view::npos || semicolon - pos_ > kLongestReference) {
    fail(Kind::UnterminatedReference, line, "unterminated entity reference");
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
    auto invalid = [&] {
      fail(Kind::InvalidCharacterReference, line, "invalid character reference " + shown, shown);
    };
    bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
    std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) invalid();
    char32_t cp = 0;
    for (char d : digits) {
      auto c = static_cast<unsigned char>(d);
      bool valid = hex ? isHexDigit(c) : (c >= '0' && c <= '9');
      if (!valid) invalid();
      // For "&#x41;" cp becomes 4, then 4 * 16 + 1 = 65, the letter A. The range check runs after
      // each digit, so cp cannot overflow however many digits follow.
      cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(hexValue(c));
      if (cp > 0x10FFFF) invalid();
    }
    if (cp == 0 || isSurrogate(cp)) invalid();
    appendUtf8(out, cp);
  } else {
    fail(Kind::UnknownEntity, line, "unknown entity " + shown, shown);
  }
}

void XmlScanner::readCharacters(std::string& out) {
  for (;;) {
    size_t start = pos_;
    while (!atEnd() && peek() != '<' && peek() != '&' && peek() != '\r') advance();
    out.append(text_.substr(start, pos_ - start));
    // Returns with the cursor on the '<' or '&', which the caller must handle; only a carriage
    // return is dealt with here before the loop goes on.
    if (atEnd() || peek() != '\r') return;
    appendLineEnd(out);
  }
}

// ---------------------------------------------------------------------------
// The element tree.

namespace {

// What the tree reader throws and parseXml() catches: the line and the wording for the user.
struct TreeFault {
  int line;
  std::string reason;
};

// What is wrong with a character reference ("&#...;") the scanner refused.
std::string characterReferenceFault(const std::string& shown) {
  bool hex = shown.size() > 3 && (shown[2] == 'x' || shown[2] == 'X');
  // Drops "&#" or "&#x"; the next line drops the ';', so "&#x;" leaves no digits.
  std::string_view digits = std::string_view(shown).substr(hex ? 3 : 2);
  digits.remove_suffix(1);
  if (digits.empty()) return "an empty character reference";
  char32_t cp = 0;
  for (char d : digits) {
    auto c = static_cast<unsigned char>(d);
    if (!(hex ? isHexDigit(c) : (c >= '0' && c <= '9'))) return "a bad character reference " + shown;
    cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(hexValue(c));
    if (cp > 0x10FFFF) return "a character reference out of range";
  }
  // A value other than 0 that gets this far was refused as a surrogate, such as "&#xD800;".
  return cp == 0 ? "a character reference to NUL" : "a bad character reference " + shown;
}

// The tree words the scanner's faults as the places that show them (in
// "it is not well-formed XML (line 3: ...)") always have.
TreeFault treeFault(const XmlFault& fault, const std::vector<XmlElement>& open) {
  // Unterminated comments, instructions and CDATA sections are reported where they start, the
  // other kinds at fault.line. Kinds without a wording here, such as RepeatedAttribute, keep the
  // scanner's reason and reach the return at the end.
  switch (fault.kind) {
    case Kind::UnterminatedComment: return {fault.startLine, "an unterminated comment"};
    case Kind::UnterminatedProcessingInstruction: return {fault.startLine, "an unterminated processing instruction"};
    case Kind::UnterminatedCdata: return {fault.startLine, "an unterminated CDATA section"};
    case Kind::UnterminatedDoctype: return {fault.line, "an unterminated DOCTYPE"};
    case Kind::UnterminatedReference: return {fault.line, "a '&' that starts no entity"};
    case Kind::UnknownEntity: return {fault.line, "an unknown entity " + fault.subject};
    case Kind::InvalidCharacterReference: return {fault.line, characterReferenceFault(fault.subject)};
    case Kind::MissingElementName: return {fault.line, "a '<' that starts no element"};
    case Kind::UnterminatedTag: return {fault.line, "an unterminated start tag <" + fault.subject + ">"};
    case Kind::UnterminatedAttributeValue: return {fault.line, "an unterminated attribute value"};
    case Kind::MalformedAttribute: return {fault.line, "a bad attribute in <" + fault.subject + ">"};
    case Kind::UnseparatedAttributes:
      return {fault.line, "attributes of <" + fault.subject + "> not separated by blanks"};
    case Kind::UnquotedAttributeValue: return {fault.line, "an unquoted attribute value in <" + fault.subject + ">"};
    case Kind::MalformedEndTag:
      if (!open.empty()) return {fault.line, "</" + fault.subject + "> closes <" + open.back().name + ">"};
      break;
    default:
      break;
  }
  return {fault.line, fault.reason};
}

// Builds the tree for one text. Elements not yet closed live in open_, and each moves into its
// parent's children when its end tag is read.
class TreeReader {
 public:
  explicit TreeReader(std::string_view text) : in_(text) {}

  XmlElement document() {
    try {
      return readDocument();
    } catch (const XmlFault& fault) {
      // The translation happens here because it needs open_, which still holds the unclosed
      // elements at the moment of the fault.
      throw treeFault(fault, open_);
    }
  }

 private:
  [[noreturn]] static void fail(int line, std::string reason) { throw TreeFault{line, std::move(reason)}; }

  XmlElement readDocument() {
    std::optional<XmlElement> root;
    for (;;) {
      in_.skipBlanks();
      if (in_.atEnd()) break;
      // The longer openers are tested before the bare '<', which would otherwise match them all
      // and send a comment to readRoot().
      if (in_.startsWith("<?")) {
        in_.skipProcessingInstruction();
      } else if (in_.startsWith("<!--")) {
        in_.skipComment();
      } else if (in_.startsWith("<!DOCTYPE")) {
        if (root) fail(in_.line(), "a DOCTYPE after the root element");
        in_.skipDoctype();
      } else if (in_.peek() == '<') {
        if (root) fail(in_.line(), "a second root element");
        root = readRoot();
      } else {
        fail(in_.line(), "text outside the root element");
      }
    }
    if (!root) fail(in_.line(), "no root element");
    return std::move(*root);
  }

  // The elements are read with a stack of those open rather than by
  // recursion; the depth is bounded all the same, for whoever walks the
  // tree afterwards.
  XmlElement readRoot() {
    // A root such as <a/> is complete at once and never goes on the stack, so the loop below can
    // rely on open_ not being empty.
    if (std::optional<XmlElement> empty = openElement()) return std::move(*empty);
    for (;;) {
      // Fetched anew on each round, since pushing to open_ can move its elements and leave an
      // older reference dangling.
      XmlElement& current = open_.back();
      if (in_.atEnd()) fail(in_.line(), "<" + current.name + "> is never closed");
      if (in_.startsWith("</")) {
        // The content ends before the closing tag and the element after it: for "<a>hi</a>" at
        // offset 0, contentBegin is 3, contentEnd is 5 and end is 9.
        current.contentEnd = in_.offset();
        int line = in_.line();
        std::string closing = in_.readEndTag();
        if (closing != current.name) fail(line, "</" + closing + "> closes <" + current.name + ">");
        current.end = in_.offset();
        // Moved out before pop_back() destroys it; current must not be used after that.
        XmlElement done = std::move(current);
        open_.pop_back();
        // The stack is empty only when the root itself has closed. What follows it is left to
        // readDocument().
        if (open_.empty()) return done;
        open_.back().children.push_back(std::move(done));
      } else if (in_.startsWith("<!--")) {
        in_.skipComment();
      } else if (in_.startsWith("<![CDATA[")) {
        in_.readCdata(current.text);
      } else if (in_.startsWith("<?")) {
        in_.skipProcessingInstruction();
      } else if (in_.peek() == '<') {
        // Tested before the element is opened, so kMaxXmlDepth + 1 elements can be open at once,
        // the root included. An empty element beyond that is refused too, though it would not stay
        // on the stack.
        if (open_.size() > static_cast<size_t>(kMaxXmlDepth)) fail(in_.line(), "elements nested too deeply");
        // The parent is reached through open_.back() again, not through current, because
        // openElement() may have changed the stack.
        if (std::optional<XmlElement> empty = openElement()) open_.back().children.push_back(std::move(*empty));
      } else if (in_.peek() == '&') {
        in_.readReference(current.text);
      } else {
        // Text, references and CDATA all append to the same string, so the text of <a>x<b/>y</a>
        // is "xy" and the place of the child within it is not kept there.
        in_.readCharacters(current.text);
      }
    }
  }

  // Reads a start tag: an empty element is returned whole, any other is
  // left open on the stack.
  std::optional<XmlElement> openElement() {
    XmlTag tag = in_.readStartTag();
    XmlElement element;
    element.name = std::move(tag.name);
    element.attributes = std::move(tag.attributes);
    element.begin = tag.begin;
    element.line = tag.line;
    element.contentBegin = in_.offset();
    if (tag.selfClosing) {
      // An empty element has an empty content range, with contentBegin, contentEnd and end all
      // just past the "/>".
      element.contentEnd = element.end = in_.offset();
      return element;
    }
    open_.push_back(std::move(element));
    // No value tells the caller that the element is now the innermost open one.
    return std::nullopt;
  }

  XmlScanner in_;
  // Innermost element last.
  std::vector<XmlElement> open_;
};

}  // namespace

// Looks at direct children only and returns the first match. The pointer leads into children, so
// it lasts no longer than that vector stays unchanged.
const XmlElement* XmlElement::child(std::string_view childName) const {
  for (const XmlElement& element : children) {
    if (element.name == childName) return &element;
  }
  return nullptr;
}

// Offsets in the returned elements count from the start of text, so a caller needs the same text
// to cut out an element's source.
Result<XmlElement> parseXml(std::string_view text) {
  try {
    return TreeReader(text).document();
  } catch (const TreeFault& fault) {
    return Status::Error("line " + std::to_string(fault.line) + ": " + fault.reason);
  }
}

// Apostrophes pass through unchanged, so the result suits element text and values in double
// quotes, but not values in single quotes.
std::string xmlEscaped(std::string_view text) {
  std::string out;
  // A lower bound, as each escape makes the text longer: '<' becomes four bytes.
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

}  // namespace unfurl
