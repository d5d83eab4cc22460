// Quoting for the formats desktop integration writes. Each file manager
// reads its command line by other rules, and a path or an archive type
// must reach Unfurl as one argument, unchanged, whatever bytes it holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/utf8.h"
#include "utils/string_utils.h"

namespace unfurl::integration {

/// One argument of a desktop entry's Exec key, quoted by the Desktop Entry
/// rules: left bare when it has no reserved character, else in double
/// quotes with a backslash before " ` $ and \; a literal % doubled. The
/// result still needs desktopStringValue to become the key's value.
std::string desktopExecArgument(std::string_view argument);

/// `arguments` quoted one by one and joined with spaces, then escaped as a
/// desktop entry string value: the text to put after "Exec=".
std::string desktopExecLine(const std::vector<std::string>& arguments);

/// A string value of a desktop entry or a GKeyFile (backslash, newline,
/// tab, carriage return and a leading space escaped).
std::string desktopStringValue(std::string_view value);

// shellQuoted (utils/string_utils.h) quotes for a POSIX shell, and for GLib.
using unfurl::shellQuoted;

/// Why `text` cannot go into the file managers' action formats (empty when
/// it can): it must be valid UTF-8 without control characters, and hold no
/// %, which Nemo would take for one of its field codes.
std::string unsafeForActions(std::string_view text);

// isValidUtf8 (foundation/utf8.h) says whether a text is UTF-8.
using unfurl::isValidUtf8;

}  // namespace unfurl::integration
