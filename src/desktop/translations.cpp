/*
 * Picks the first language that has a strings table and installs Qt's matching catalogue until
 * destruction; reaching English first ends the search with nothing installed.
 */
#include "desktop/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

#include "desktop/qt_text.h"
#include "foundation/file_manager.h"

namespace unfurl::desktop {

Translations::Translations(const std::string& resourcePath, const std::vector<std::string>& languages) {
  for (const std::string& language : languages) {
    // English is the texts of the code and of Qt alike.
    if (language == "en" || language.starts_with("en_")) break;
    // With "de_AT" then "de" listed and only de.lproj holding a table, "de" is taken.
    if (!fileExistsAtPath(resourcePath + "/" + language + ".lproj/Localizable.strings")) continue;
    language_ = language;
    if (qt_.load(QStringLiteral("qtbase_") + toQString(language), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
      qtInstalled_ = QCoreApplication::installTranslator(&qt_);
    }
    // Stops even when Qt has no such catalogue, as a later language would not match the program's
    // texts.
    break;
  }
}

Translations::~Translations() {
  if (qtInstalled_) QCoreApplication::removeTranslator(&qt_);
}

}  // namespace unfurl::desktop
