// The application bundle: the directory that holds the executables, with
// the resources in its Resources/ directory and the localised strings
// tables in Resources/<language>.lproj/<table>.strings.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/property_list.h"

namespace unfurl {

class Bundle {
 public:
  /// A bundle rooted at `bundlePath`, looking up strings for `languages`
  /// (most preferred first; "en" is always tried last).
  Bundle(std::string bundlePath, std::vector<std::string> languages);

  /// The running program's bundle: $UNFURL_BUNDLE when set, else the
  /// directory of the running executable; languages from the environment.
  static Bundle mainBundle();

  /// localizedString(key, value, "") of mainBundle(), whose tables are
  /// read once and again only when the environment names another bundle
  /// or language, or its English table is another file (as tests make
  /// bundles of their own). Safe from any thread.
  static std::string mainBundleString(const std::string& key, const std::string& value);

  /// The languages named by LC_ALL, else LC_MESSAGES, else LANG
  /// ("de_DE.UTF-8" gives "de_DE", "de"); empty for C / POSIX.
  static std::vector<std::string> languagesFromEnvironment();

  const std::string& bundlePath() const { return bundlePath_; }
  std::string resourcePath() const;

  /// Resources/<name>.<type> (Resources/<name> for an empty type) when
  /// something exists there; empty otherwise.
  std::optional<std::string> pathForResource(const std::string& name, const std::string& type) const;

  /// The text of `key` in `table` ("Localizable" when empty) of the first
  /// preferred language that has it, then en.lproj; else `value`, or the
  /// key itself when `value` is empty.
  std::string localizedString(const std::string& key, const std::string& value, const std::string& table) const;

 private:
  const PlistDictionary* stringsTable(const std::string& language, const std::string& table) const;

  std::string bundlePath_;
  std::vector<std::string> languages_;
  mutable std::map<std::string, std::optional<PlistDictionary>> tables_;
};

}  // namespace unfurl
