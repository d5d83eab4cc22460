#include "desktop/texts.h"

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <vector>

#include "desktop/qt_text.h"
#include "foundation/bundle.h"
#include "foundation/format.h"

namespace unfurl::desktop {
namespace {

// The bundle the program runs from, with its tables read once; made again
// when the environment names another bundle or language, or its English
// table is another file (as tests make bundles of their own).
std::string lookUp(const char* key) {
  struct Source {
    std::string bundlePath;
    std::vector<std::string> languages;
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    bool operator==(const Source& other) const {
      return bundlePath == other.bundlePath && languages == other.languages && device == other.device &&
             inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
             modified.tv_nsec == other.modified.tv_nsec;
    }
  };
  static std::mutex mutex;
  static std::optional<Bundle> bundle;
  static Source source;
  const std::lock_guard<std::mutex> lock(mutex);
  Bundle current = Bundle::mainBundle();
  Source wanted{current.bundlePath(), Bundle::languagesFromEnvironment()};
  struct stat table {};
  if (::stat((current.resourcePath() + "/en.lproj/Localizable.strings").c_str(), &table) == 0) {
    wanted.device = table.st_dev;
    wanted.inode = table.st_ino;
    wanted.modified = table.st_mtim;
  }
  if (!bundle || !(wanted == source)) {
    bundle.emplace(std::move(current));
    source = std::move(wanted);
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
