/*
 * Fetches texts from the main bundle by key, fills in arguments where given, and converts to
 * QString for Qt callers.
 */
#include "desktop/texts.h"

#include "desktop/qt_text.h"
#include "foundation/bundle.h"
#include "foundation/format.h"

namespace unfurl::desktop {
namespace {

std::string lookUp(const char* key) { return Bundle::mainBundleString(key, ""); }

}  // namespace

QString localizedText(const char* key) { return toQString(lookUp(key)); }

std::string localizedString(const char* key, std::initializer_list<std::string_view> arguments) {
  return stringWithFormat(lookUp(key), arguments);
}

QString localizedText(const char* key, std::initializer_list<std::string_view> arguments) {
  // Arguments go in while the text is still bytes; only the finished text is converted.
  return toQString(localizedString(key, arguments));
}

}  // namespace unfurl::desktop
