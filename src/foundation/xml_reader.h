// The program's one XML reader: a small, strict one for the few XML files
// it reads (XML property lists, and for desktop integration Thunar's
// uca.xml and the per-type files of a shared MIME database).
//
// Two layers. XmlScanner reads one piece of markup or text at a time and
// leaves the structure to its caller; the property-list reader builds its
// values on it. parseXml builds on it the tree of elements with the byte
// offsets of each, so that an edit can splice the original text and leave
// every other byte alone.
//
// Well-formedness is checked (matching tags, quoted attributes given once
// and separated by blanks, known entities, one root element). A DOCTYPE
// is skipped whole and never interpreted: no entity can be declared, and
// nothing is resolved from outside the text. Line ends in character data
// read as "\n", as XML prescribes.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/status.h"
#include "foundation/text_cursor.h"

namespace unfurl {

inline bool isXmlBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline bool isXmlNameChar(unsigned char c) {
  return parsing::isAsciiAlnum(c) || c >= 0x80 || c == '_' || c == ':' || c == '.' || c == '-';
}

/// Elements nest at most this many levels below the root of a tree that
/// parseXml builds.
inline constexpr int kMaxXmlDepth = 256;

/// A fault XmlScanner found; it throws this.
struct XmlFault {
  enum class Kind {
    UnterminatedComment,
    UnterminatedProcessingInstruction,
    UnterminatedDoctype,
    UnterminatedCdata,
    UnterminatedReference,
    UnknownEntity,
    InvalidCharacterReference,
    MissingElementName,
    UnterminatedTag,
    UnterminatedAttributeValue,
    MalformedAttribute,
    UnquotedAttributeValue,
    UnseparatedAttributes,
    MarkupInAttributeValue,
    RepeatedAttribute,
    MalformedEndTag,
  };

  Kind kind;
  int line;            ///< where the fault was found
  int startLine;       ///< where the construct it lies in began
  std::string reason;  ///< what went wrong, e.g. "unterminated comment (started on line 2)"
  std::string subject; ///< the element, attribute or reference concerned, when there is one
};

/// A start tag as XmlScanner::readStartTag read it.
struct XmlTag {
  std::string name;
  std::map<std::string, std::string> attributes;  ///< values with entities decoded
  int line = 1;            ///< of its '<'
  std::size_t begin = 0;   ///< offset of its '<'
  bool selfClosing = false;
};

/// Reads XML text a piece at a time. Each read starts where the caller saw
/// that piece begin and stops right after it; faults are thrown as XmlFault.
class XmlScanner : public parsing::TextCursor {
 public:
  explicit XmlScanner(std::string_view text) : TextCursor(text) {}

  void skipBlanks();
  /// The longest run of name characters here (possibly empty).
  std::string readName();

  // REQUIRES: at '<' (a start tag, so not "</", "<!" or "<?" if it is to
  // be valid).
  XmlTag readStartTag();
  // REQUIRES: at "</". Returns the element name.
  std::string readEndTag();
  // REQUIRES: at "<!--".
  void skipComment();
  // REQUIRES: at "<?".
  void skipProcessingInstruction();
  // REQUIRES: at "<!". Skipped whole, internal subset included.
  void skipDoctype();
  // REQUIRES: at "<![CDATA[". Appends the section's text to `out`.
  void readCdata(std::string& out);
  // REQUIRES: at '&'. Appends the character referred to to `out`.
  void readReference(std::string& out);
  /// Appends the character data up to the next '<' or '&' (or the end).
  void readCharacters(std::string& out);

 private:
  [[noreturn]] void fail(XmlFault::Kind kind, int line, std::string reason, std::string subject = {},
                         int startLine = 0) const;
  void appendLineEnd(std::string& out);
};

struct XmlElement {
  std::string name;
  std::map<std::string, std::string> attributes;  ///< values with entities decoded
  std::size_t begin = 0;         ///< offset of the '<' of the start tag
  std::size_t end = 0;           ///< offset just past the end tag (or of "/>")
  std::size_t contentBegin = 0;  ///< just past the start tag
  std::size_t contentEnd = 0;    ///< at the '<' of the end tag (== contentBegin when empty)
  int line = 1;                  ///< 1-based line of the start tag
  std::string text;              ///< the character data directly inside, decoded
  std::vector<XmlElement> children;

  /// The first child named `childName`, or nullptr.
  const XmlElement* child(std::string_view childName) const;
};

/// The root element of `text`, or a failure whose message is "line N:
/// reason". (The reader's faults are exceptions inside it; none leaves it.)
Result<XmlElement> parseXml(std::string_view text);

/// `text` with & < > " escaped, for element content and attribute values.
std::string xmlEscaped(std::string_view text);

}  // namespace unfurl
