// A small, strict XML reader for the few files desktop integration reads
// and edits in place: Thunar's uca.xml and the per-type files of a shared
// MIME database. It keeps the byte offsets of every element, so that an
// edit can splice the original text and leave every other byte alone.
//
// Well-formedness is checked (matching tags, quoted attributes, known
// entities, one root element); DTDs are skipped, not interpreted. Nothing
// is resolved from outside the text.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace unfurl::integration {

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

/// The root element of `text`, or nullopt with "line N: reason" in `error`.
std::optional<XmlElement> parseXml(std::string_view text, std::string* error);

/// `text` with & < > " escaped, for element content and attribute values.
std::string xmlEscaped(std::string_view text);

}  // namespace unfurl::integration
