// UTF-8 encoding and decoding of single code points, for the readers that
// turn escapes into text and for case mapping.
#pragma once

#include <cstddef>
#include <string>

namespace unfurl {

/// Appends the UTF-8 form of `codePoint` (at most U+10FFFF).
void appendUtf8(std::string& out, char32_t codePoint);

/// Decodes the UTF-8 sequence starting at `text[index]` into `codePoint`;
/// returns its length in bytes, or 0 when the bytes there are not valid
/// UTF-8 (overlong forms and surrogates included).
std::size_t decodeUtf8(const std::string& text, std::size_t index, char32_t* codePoint);

}  // namespace unfurl
