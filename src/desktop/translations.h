// Qt's own texts in the user's language: the buttons and labels of Qt's
// file dialogs and message boxes come from Qt's catalogue
// (qtbase_<language>.qm; Debian: qt6-translations-l10n), which Qt loads as
// it does for any program. The program's own texts are the bundle's strings
// tables (texts.h). Qt's catalogue is loaded for the language the tables
// speak: the first preferred language (LC_ALL, else LC_MESSAGES, else LANG)
// that has Resources/<language>.lproj/Localizable.strings, so that a file
// dialog and the window that opened it are in one language.
#pragma once

#include <QTranslator>
#include <string>
#include <vector>

namespace unfurl::desktop {

class Translations {
 public:
  /// Installs, while the object lives, Qt's own catalogue for the first of
  /// `languages` (most preferred first) that `<resourcePath>/<language>.lproj`
  /// has a strings table for, when Qt has one. With none, Qt's texts stay
  /// English. QCoreApplication must exist.
  Translations(const std::string& resourcePath, const std::vector<std::string>& languages);
  ~Translations();
  Translations(const Translations&) = delete;
  Translations& operator=(const Translations&) = delete;

  /// The language of the program's texts, for which Qt's catalogue was
  /// looked for; empty when the texts are English.
  const std::string& language() const { return language_; }
  /// Whether Qt's catalogue for it is in use.
  bool qtCatalogueInstalled() const { return qtInstalled_; }

 private:
  QTranslator qt_;
  bool qtInstalled_ = false;
  std::string language_;
};

}  // namespace unfurl::desktop
