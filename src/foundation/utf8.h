// UTF-8 encoding and decoding of single code points, for the readers that
// turn escapes into text and for case mapping, and the test of a whole text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace unfurl {

/// Appends the UTF-8 form of `codePoint` (at most U+10FFFF).
void appendUtf8(std::string& out, char32_t codePoint);

/// Decodes the UTF-8 sequence starting at `text[index]` into `codePoint`;
/// returns its length in bytes, or 0 when the bytes there are not valid
/// UTF-8 (overlong forms and surrogates included).
std::size_t decodeUtf8(std::string_view text, std::size_t index, char32_t* codePoint);

/// Whether all of `text` is valid UTF-8 (no overlong forms, no surrogates,
/// nothing past U+10FFFF).
bool isValidUtf8(std::string_view text);

}  // namespace unfurl
