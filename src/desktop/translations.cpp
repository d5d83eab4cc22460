#include "desktop/translations.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>

#include "desktop/qt_text.h"

namespace unfurl::desktop {

Translations::Translations(const std::string& resourcePath, const std::vector<std::string>& languages) {
  for (const std::string& language : languages) {
    // The exact file: QTranslator's own search would also try shorter names
    // ("unfurl_de" for "unfurl_de_AT", then "unfurl"), and the order of the
    // languages is already the order of preference.
    std::string path = resourcePath + "/translations/unfurl_" + language + ".qm";
    QString file = pathToQString(path);
    if (!QFileInfo(file).isFile() || !own_.load(file)) continue;
    ownInstalled_ = QCoreApplication::installTranslator(&own_);
    if (!ownInstalled_) break;
    file_ = path;
    if (qt_.load(QStringLiteral("qtbase_") + toQString(language), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
      qtInstalled_ = QCoreApplication::installTranslator(&qt_);
    }
    break;
  }
}

Translations::~Translations() {
  if (qtInstalled_) QCoreApplication::removeTranslator(&qt_);
  if (ownInstalled_) QCoreApplication::removeTranslator(&own_);
}

}  // namespace unfurl::desktop
