// Property lists read from text and files: the syntax is chosen by
// content (plist_text_reader.cpp, plist_xml_reader.cpp); writing is in
// plist_writer.cpp.
#include "foundation/property_list.h"

#include <cstring>
#include <exception>
#include <utility>

#include "foundation/file_manager.h"
#include "foundation/plist_syntax.h"
#include "foundation/utf8.h"
#include "foundation/xml_reader.h"

namespace unfurl {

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

using parsing::fail;
using parsing::isSurrogate;
using parsing::openStepOpensWithBrace;
using parsing::ParseFailure;
using parsing::readOpenStepDictionaryContents;
using parsing::readOpenStepDocument;
using parsing::readXmlPropertyList;

// The text as UTF-8: a UTF-8 byte order mark is dropped, and text with a
// UTF-16 byte order mark (as .strings files often are) is converted.
std::string_view decodeText(std::string_view text, std::string& storage) {
  if (text.starts_with("\xEF\xBB\xBF")) return text.substr(3);
  bool littleEndian = text.starts_with("\xFF\xFE");
  if (!littleEndian && !text.starts_with("\xFE\xFF")) return text;
  if (text.size() % 2 != 0) fail(0, "invalid UTF-16 text: odd number of bytes");
  storage.clear();
  storage.reserve(text.size() * 3 / 2);
  auto unitAt = [&](size_t i) -> char32_t {
    auto first = static_cast<unsigned char>(text[i]);
    auto second = static_cast<unsigned char>(text[i + 1]);
    return littleEndian ? (second << 8 | first) : (first << 8 | second);
  };
  for (size_t i = 2; i < text.size(); i += 2) {
    char32_t unit = unitAt(i);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < text.size()) {
      char32_t low = unitAt(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        appendUtf8(storage, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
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
  return rest.starts_with("<?xml") || rest.starts_with("<!DOCTYPE") || rest.starts_with("<plist") ||
         rest.starts_with("<!--");
}

// Runs one of the readers, whose faults are exceptions inside them (none
// leaves this file), and words a fault for the caller, naming `file`.
template <typename Parse>
auto guarded(const std::string& file, Parse parse) -> Result<decltype(parse())> {
  try {
    return parse();
  } catch (const ParseFailure& failure) {
    return Status::Error(PlistError{file, failure.line, failure.reason}.describe());
  } catch (const std::exception& exception) {
    return Status::Error(PlistError{file, 0, std::string("cannot parse: ") + exception.what()}.describe());
  }
}

// Reads the file at `path` with `read`, naming the file in a failure.
template <typename Read>
auto readFileWith(const std::string& path, Read read) -> Result<decltype(read(std::string_view()))> {
  Result<std::string> contents = contentsOfFile(path);
  if (!contents) {
    return Status::Error(
        PlistError{path, 0, std::string("cannot read file: ") + std::strerror(contents.status().errorNumber())}
            .describe());
  }
  return guarded(path, [&] { return read(*contents); });
}

PlistValue readDocument(std::string_view text) {
  std::string storage;
  std::string_view decoded = decodeText(text, storage);
  return looksLikeXml(decoded) ? readXmlPropertyList(decoded) : readOpenStepDocument(decoded);
}

PlistDictionary readStringsTable(std::string_view text) {
  std::string storage;
  std::string_view decoded = decodeText(text, storage);
  // A strings table in braces or in XML is a whole property list; keys
  // never begin with "{" or "<", so the first character tells.
  bool isXml = looksLikeXml(decoded);
  if (isXml || openStepOpensWithBrace(decoded)) {
    PlistValue value = isXml ? readXmlPropertyList(decoded) : readOpenStepDocument(decoded);
    if (!value.isDictionary()) fail(0, "a strings table must be a dictionary");
    return std::move(value.dictionary());
  }
  return readOpenStepDictionaryContents(decoded);
}

}  // namespace

Result<PlistValue> parsePropertyList(std::string_view text) {
  return guarded({}, [&] { return readDocument(text); });
}

Result<PlistValue> readPropertyListFile(const std::string& path) { return readFileWith(path, readDocument); }

Result<PlistDictionary> parseStringsTable(std::string_view text) {
  return guarded({}, [&] { return readStringsTable(text); });
}

Result<PlistDictionary> readStringsFile(const std::string& path) { return readFileWith(path, readStringsTable); }

}  // namespace unfurl
