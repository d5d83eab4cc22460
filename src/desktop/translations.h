// The desktop's own texts in the user's language. The texts in the code are
// English; a translation is Resources/translations/unfurl_<language>.qm of
// the bundle, compiled from resources/translations/unfurl_<language>.ts by
// the build. The language is the one the bundle's strings tables follow
// (LC_ALL, else LC_MESSAGES, else LANG), so that the controller's messages
// and the windows speak the same language.
//
// Adding a language: copy resources/translations/unfurl_de.ts to
// unfurl_<language>.ts, set its language attribute, translate every
// message (Qt Linguist, or by hand), and build. After a change to the texts
// in the code, `cmake --build <build> --target unfurl_update_translations`
// brings every .ts up to date with the sources.
#pragma once

#include <QTranslator>
#include <string>
#include <vector>

namespace unfurl::desktop {

class Translations {
 public:
  /// Installs, while the object lives, the first of
  /// `<resourcePath>/translations/unfurl_<language>.qm` for `languages`
  /// (most preferred first) that exists, and Qt's own catalogue for that
  /// language (the file dialogs' and message boxes' texts) when Qt has
  /// one. With none, the texts stay English. QCoreApplication must exist.
  Translations(const std::string& resourcePath, const std::vector<std::string>& languages);
  ~Translations();
  Translations(const Translations&) = delete;
  Translations& operator=(const Translations&) = delete;

  /// The translation file in use; empty when none is.
  const std::string& file() const { return file_; }

 private:
  QTranslator own_;
  QTranslator qt_;
  bool ownInstalled_ = false;
  bool qtInstalled_ = false;
  std::string file_;
};

}  // namespace unfurl::desktop
