#include "desktop/texts.h"

#include <mutex>
#include <optional>
#include <vector>

#include "desktop/qt_text.h"
#include "foundation/bundle.h"
#include "foundation/format.h"

namespace unfurl::desktop {
namespace {

// The bundle the program runs from, with its tables read once; made again
// when the environment names another bundle or language (as tests do).
std::string lookUp(const char* key) {
  static std::mutex mutex;
  static std::optional<Bundle> bundle;
  static std::vector<std::string> languages;
  const std::lock_guard<std::mutex> lock(mutex);
  Bundle current = Bundle::mainBundle();
  std::vector<std::string> wanted = Bundle::languagesFromEnvironment();
  if (!bundle || bundle->bundlePath() != current.bundlePath() || languages != wanted) {
    bundle.emplace(std::move(current));
    languages = std::move(wanted);
  }
  return bundle->localizedString(key, "", "");
}

}  // namespace

QString localizedText(const char* key) { return toQString(lookUp(key)); }

std::string localizedString(const char* key, std::initializer_list<std::string_view> arguments) {
  return stringWithFormat(lookUp(key), arguments);
}

QString localizedText(const char* key, std::initializer_list<std::string_view> arguments) {
  return toQString(localizedString(key, arguments));
}

}  // namespace unfurl::desktop
