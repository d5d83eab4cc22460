// Which legacy encoding names are in, and the names in UTF-8: pure, no
// I/O, so that it can be tested and fuzzed on its own.
//
// Many archives carry their members' names as the bytes of whatever code
// page the machine that made them used: a zip from Windows holds its names
// in the DOS code page (CP437 or CP850 in the West, CP932 in Japan, CP936
// in China, CP866 in Russia) unless it sets the format's UTF-8 flag, an
// lzh from Japan holds Shift-JIS, an old tar holds Latin-1. The names that
// are not valid UTF-8 are read together: libuchardet says which encoding
// they are in (it tells the East Asian and Cyrillic encodings apart well
// once it has two or three names), and iconv converts them. libuchardet
// knows no DOS code page, and calls Western names in CP437 "ISO-8859-1" or
// "MAC-CENTRALEUROPE": for Western names the DOS code pages and
// Windows-1252 are each tried, and the one under which the names read as
// Latin letters wins.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace unfurl {

/// `bytes` read as `encoding` (an iconv name) and written in UTF-8; nullopt
/// when a byte sequence is not valid in that encoding, or when the result
/// would hold a control character, a slash or nothing at all (no name may).
std::optional<std::string> nameInUtf8(std::string_view bytes, const std::string& encoding);

/// What libuchardet says of `names` read together (its upper-case charset
/// name, such as "SHIFT_JIS"), empty when it cannot tell.
std::string detectedCharset(const std::vector<std::string>& names);

/// The encoding (an iconv name) that all of `names` are read in: the one
/// libuchardet names when that is an East Asian, Cyrillic or other
/// non-Western one, or the Western code page under which the names read as
/// letters (CP437, CP850, Windows-1252, in that order when they tie). Empty
/// when no encoding converts every name, or when the names are too few or
/// too odd to tell (a lone short Japanese name reads as Latin letters as
/// badly as it reads as anything: it is left alone).
std::string encodingOfNames(const std::vector<std::string>& names);

}  // namespace unfurl
