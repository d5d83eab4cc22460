/*
 * Locates the program's resources and looks up translated texts in them. The environment can name
 * the bundle directory and supplies the preferred languages; a lookup walks those languages in
 * order, loading each strings table when it is first needed and keeping the outcome in the object.
 * Callers without a bundle of their own share one instance, guarded by a mutex and replaced when
 * what it was built from changes.
 */
#include "foundation/bundle.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "foundation/file_manager.h"
#include "foundation/path.h"
#include "foundation/process_info.h"

namespace unfurl {

Bundle::Bundle(std::string bundlePath, std::vector<std::string> languages)
    : bundlePath_(std::move(bundlePath)), languages_(std::move(languages)) {
  // May repeat an entry: en_US gives en_US, en, en. The repeat costs only another look at a table
  // already held.
  languages_.push_back("en");
}

Bundle Bundle::mainBundle() {
  const char* override = std::getenv("UNFURL_BUNDLE");
  std::string path;
  if (override != nullptr && *override != '\0') {
    path = override;
  } else {
    if (std::string executable = executablePath(); !executable.empty()) {
      path = stringByDeletingLastPathComponent(executable);
    }
  }
  return Bundle(path, languagesFromEnvironment());
}

std::string Bundle::mainBundleString(const std::string& key, const std::string& value) {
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
  // Held until the text has been copied out, because even a const lookup may add to the tables of
  // the shared bundle.
  const std::lock_guard<std::mutex> lock(mutex);
  Bundle current = mainBundle();
  Source wanted{current.bundlePath(), languagesFromEnvironment()};
  struct stat table {};
  // When this fails the three fields stay zero, so an English table that appears later counts as a
  // change.
  if (::stat((current.resourcePath() + "/en.lproj/Localizable.strings").c_str(), &table) == 0) {
    wanted.device = table.st_dev;
    wanted.inode = table.st_ino;
    wanted.modified = table.st_mtim;
  }
  if (!bundle || !(wanted == source)) {
    // Comes after the path and the file's identity were taken from `current`, which is moved from
    // here. Replacing the bundle drops every table it had loaded.
    bundle.emplace(std::move(current));
    source = std::move(wanted);
  }
  return bundle->localizedString(key, value, "");
}

std::vector<std::string> Bundle::languagesFromEnvironment() {
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') {
      locale = v;
      break;
    }
  }
  // Strip the codeset and the modifier: de_DE.UTF-8@euro -> de_DE.
  locale = locale.substr(0, locale.find_first_of(".@"));
  // Tested after the stripping, so that C.UTF-8, by now just C, also gives no languages.
  if (locale.empty() || locale == "C" || locale == "POSIX") return {};
  std::vector<std::string> languages{locale};
  if (size_t underscore = locale.find('_'); underscore != std::string::npos) languages.push_back(locale.substr(0, underscore));
  return languages;
}

std::string Bundle::resourcePath() const { return pathWithComponents(bundlePath_, "Resources"); }

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& type) const {
  if (name.empty()) return std::nullopt;
  std::string path = pathWithComponents(resourcePath(), type.empty() ? name : name + "." + type);
  if (!fileExistsAtPath(path)) return std::nullopt;
  return path;
}

const PlistDictionary* Bundle::stringsTable(const std::string& language, const std::string& table) const {
  std::string path = resourcePath() + "/" + language + ".lproj/" + table + ".strings";
  auto it = tables_.find(path);
  // A failed read is kept as an empty optional, so a missing table is not tried again at each
  // lookup. Map nodes do not move, so pointers returned earlier outlast this insertion.
  if (it == tables_.end()) it = tables_.emplace(path, readStringsFile(path).optional()).first;
  return it->second ? &*it->second : nullptr;
}

std::string Bundle::localizedString(const std::string& key, const std::string& value, const std::string& table) const {
  const std::string& name = table.empty() ? std::string("Localizable") : table;
  for (const std::string& language : languages_) {
    if (const PlistDictionary* strings = stringsTable(language, name)) {
      // An entry that is not a string counts as missing, and the next language is tried.
      if (auto it = strings->find(key); it != strings->end() && it->second.isString()) return it->second.string();
    }
  }
  return value.empty() ? key : value;
}

}  // namespace unfurl
