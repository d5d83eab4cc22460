#include "config/wrapped_program.h"

#include "config/configuration.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

#include "foundation/utf8.h"

namespace unfurl {
namespace {

// The case tables of the C.UTF-8 locale, whatever locale the program runs in;
// loaded only for a name beyond ASCII, which the program's own names never are.
locale_t utf8Locale() {
  // Created on the first call and kept from then on; null when the locale cannot be had.
  static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

std::string uppercaseString(const std::string& text) {
  std::string out;
  out.reserve(text.size());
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
      locale_t locale = utf8Locale();
      appendUtf8(out, locale != nullptr ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), locale)) : c);
    }
  }
  return out;
}

std::vector<std::string> wrappedProgramNames(const PlistDictionary& entry) {
  return commandSettingsFrom(entry).wrappedPrograms;
}

std::string wrappedProgramPlaceholder(const std::string& name) {
  return "%%WRAPPED_PROGRAM_" + uppercaseString(name) + "%%";
}

std::string wrappedFlagsPlaceholder(const std::string& name) { return "%%WRAPPED_FLAGS_" + uppercaseString(name) + "%%"; }

}  // namespace unfurl
