// What the property-list readers share: how a fault unwinds them, the
// characters of the OpenStep syntax, and the readers' entry points, which
// property_list.cpp chooses between by content. Internal to the property
// list module.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "foundation/property_list.h"
#include "foundation/text_cursor.h"

namespace unfurl::parsing {

// Parse faults unwind the readers as this exception; it never leaves the
// module: every public entry point turns it into a PlistError.
struct ParseFailure {
  int line;
  std::string reason;
};

[[noreturn]] inline void fail(int line, std::string reason) { throw ParseFailure{line, std::move(reason)}; }

inline std::string depthReason() { return "nesting deeper than " + std::to_string(kMaxPlistDepth) + " levels"; }

// The characters a string may be written with outside quotes.
inline bool isBareAscii(unsigned char c) {
  return isAsciiAlnum(c) || c == '_' || c == '$' || c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
}

// Reading also takes bytes of multi-byte UTF-8 sequences bare, so that
// hand-written files may hold non-English names without quotes.
inline bool isBareChar(unsigned char c) { return c >= 0x80 || isBareAscii(c); }

inline bool isOpenStepBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The OpenStep text syntax (plist_text_reader.cpp). Each reads the whole
// text, already decoded to UTF-8, and throws ParseFailure on a fault.
PlistValue readOpenStepDocument(std::string_view text);
// The contents of a dictionary without its braces, up to the end of the
// text: the form of a .strings table.
PlistDictionary readOpenStepDictionaryContents(std::string_view text);
// Whether the first thing after blanks and comments is "{".
bool openStepOpensWithBrace(std::string_view text);

// XML property lists (plist_xml_reader.cpp).
PlistValue readXmlPropertyList(std::string_view text);

}  // namespace unfurl::parsing
