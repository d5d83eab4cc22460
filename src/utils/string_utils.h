// Text operations from which every command line is built: literal search
// and replace, the ordered substitution of placeholders, removal of a known
// suffix, and quoting for a POSIX shell; and, from the foundation, the
// taking apart and joining of paths.
//
// Strings are byte strings and every comparison is exact (byte for byte,
// case-sensitive). The operations are pure: each returns a new value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// lastPathComponent, stringByDeletingLastPathComponent and pathWithComponents.
#include "foundation/path.h"

namespace unfurl {

/// Every occurrence of `search` in `text` replaced by `with`, left to right
/// and without overlap; the search resumes right behind each inserted text,
/// so inserted text is never searched again. An empty `search` is never
/// found.
std::string stringByReplacing(std::string_view text, std::string_view search, std::string_view with);

/// Fills the template `text`: for each i in order, every occurrence of
/// searches[i] in the template's own characters is replaced by
/// replacements[i]. Text that a replacement brought in is never searched
/// again, by its own pair or a later one, and no match may reach into it.
/// Runs in time linear in the sizes of the template, the searches and the
/// output (times the number of pairs).
// REQUIRES: replacements.size() >= searches.size(); extra replacements are ignored.
std::string stringByReplacingValuesInArray(std::string_view text,
                                           const std::vector<std::string>& searches,
                                           const std::vector<std::string>& replacements);

/// `text` without its last suffix.size() bytes when they equal `suffix`,
/// else empty. An empty suffix always matches. A suffix longer than the text
/// does not match.
std::optional<std::string> stringByDeletingSuffix(std::string_view text, std::string_view suffix);

/// `text` as one double-quoted POSIX shell word: a backslash before every
/// backslash, double quote, dollar sign and backquote, the whole between
/// double quotes. Every other byte (newlines included) is kept as it is.
std::string stringWithShellCharactersQuoted(std::string_view text);

/// `text` as one single-quoted POSIX shell word: the whole between single
/// quotes, each ' written as '\''. Every other byte is kept as it is; GLib's
/// g_shell_parse_argv reads it the same way.
std::string shellQuoted(std::string_view text);

/// Whether any element of `values` occurs in `text`. An empty element is
/// never found; an empty list gives false.
bool stringContainsValueFromArray(std::string_view text, const std::vector<std::string>& values);

/// stringByReplacingValuesInArray applied to every element, in order.
std::vector<std::string> arrayByReplacingInEachStringValuesInArray(const std::vector<std::string>& array,
                                                                   const std::vector<std::string>& searches,
                                                                   const std::vector<std::string>& replacements);

/// stringWithShellCharactersQuoted applied to every element, in order.
std::vector<std::string> arrayWithShellCharactersQuoted(const std::vector<std::string>& array);

/// `items` joined with `separator`.
std::string componentsJoinedByString(const std::vector<std::string>& items, std::string_view separator);

/// `text` (a path, say) as one line that names it exactly, whatever its bytes: a
/// backslash becomes \\, a newline \n, a tab \t, every other byte below 0x20,
/// 0x7f and every byte that is not part of valid UTF-8 \xHH (two lower-case
/// hex digits); all else, valid UTF-8 above 0x7f included, stays as it is.
/// Text with none of those stays unchanged. `printf '%b'` (bash, GNU)
/// turns such a line back into the text.
std::string stringEscapedAsOneLine(std::string_view text);

}  // namespace unfurl
