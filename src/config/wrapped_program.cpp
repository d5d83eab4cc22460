#include "config/wrapped_program.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace unfurl {
namespace {

// Decodes one UTF-8 sequence at `i`; returns its length, 0 when invalid.
size_t decodeUtf8(const std::string& s, size_t i, char32_t* out) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  size_t length = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > s.size()) return 0;
  char32_t c = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMinimum[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *out = c;
  return length;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The case tables of the C.UTF-8 locale, whatever locale the program runs in.
locale_t utf8Locale() {
  static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

std::string uppercaseString(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  locale_t locale = utf8Locale();
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    size_t length = decodeUtf8(text, i, &c);
    if (length == 0) {
      out += text[i++];
      continue;
    }
    i += length;
    if (c == U'\u00DF') {  // sharp s has no single upper-case letter
      out += "SS";
    } else if (c < 0x80) {
      out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    } else {
      appendUtf8(out, locale != nullptr ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), locale)) : c);
    }
  }
  return out;
}

std::vector<std::string> wrappedProgramNames(const PlistDictionary& entry) {
  auto it = entry.find("wrapped_programs");
  if (it == entry.end()) return {};
  if (it->second.isString()) return {it->second.string()};
  std::vector<std::string> names;
  if (it->second.isArray()) {
    for (const PlistValue& name : it->second.array()) {
      if (name.isString()) names.push_back(name.string());
    }
  }
  return names;
}

std::string wrappedProgramPlaceholder(const std::string& name) {
  return "%%WRAPPED_PROGRAM_" + uppercaseString(name) + "%%";
}

}  // namespace unfurl
