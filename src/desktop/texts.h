// The desktop's own texts: each one is a key of the bundle's strings tables
// (Resources/<language>.lproj/Localizable.strings), the same tables the
// controller and the terminal read, in the user's language (LC_ALL, else
// LC_MESSAGES, else LANG) and English where that language has no text. A
// text the terminal shows too is the same key ("PasswordFor", "Cancel"
// buttons, "yes"/"no"). Qt's own dialogs keep Qt's own catalogue
// (translations.h).
#pragma once

#include <QString>
#include <initializer_list>
#include <string>
#include <string_view>

namespace unfurl::desktop {

/// The text of `key` as the table has it ("%@" and "%%" left in place).
QString localizedText(const char* key);

/// The text of `key` with each "%@" replaced by the next of `arguments`,
/// byte for byte (a file name need not be UTF-8), and "%%" by "%".
std::string localizedString(const char* key, std::initializer_list<std::string_view> arguments);

/// The same, as a QString.
QString localizedText(const char* key, std::initializer_list<std::string_view> arguments);

}  // namespace unfurl::desktop
