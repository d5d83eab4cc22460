// The user-defaults store: the user's persistent settings, one property
// list on disk, plus an argument domain of `-Key Value` pairs from the
// command line that override a setting for one run and are never saved.
//
// Values are strings; booleans are stored as "YES" / "NO" and read by the
// classic rule (see boolForKey). Not thread-safe: the program uses it from
// its main thread only.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "foundation/property_list.h"
#include "foundation/status.h"

namespace unfurl {

class UserDefaults {
 public:
  /// A store kept in `storePath` (nothing is read until load()).
  explicit UserDefaults(std::string storePath);

  /// <the user's configuration directory>/unfurl/settings.plist (see
  /// userConfigDirectory); a failure that names what is missing when
  /// neither XDG_CONFIG_HOME nor HOME is set.
  static Result<std::string> defaultStorePath();

  /// Reads the persistent settings. A missing file is an empty store. A
  /// file that does not parse (or holds no dictionary) is never overwritten:
  /// it is renamed to "<path>.unreadable-<date>" and the store starts empty;
  /// the failure's message then says so, for the user.
  Status load();

  /// Settings for this run only, consulted before the persistent ones.
  void setArgumentDomain(std::map<std::string, std::string> arguments);
  /// For this run, the persistent value of `key` (one of the wrong type)
  /// is passed over for `value`; the file keeps it as it is.
  void useInsteadOfPersistent(const std::string& key, std::string value);

  /// The setting as a string: the argument domain first, then the
  /// persistent settings; empty when absent or not a string.
  std::optional<std::string> stringForKey(const std::string& key) const;

  /// On when the string value, after leading blanks and then a sign or
  /// zeros, starts with Y, y, T, t or a digit 1-9; off when absent.
  bool boolForKey(const std::string& key) const;

  /// Stores into the persistent settings (not the argument domain); saved
  /// by the next synchronize().
  void setObject(const std::string& key, const PlistValue& value);
  void setBool(const std::string& key, bool value);

  /// Saves the persistent settings atomically (temporary file, fsync,
  /// rename); the directory is made 0700 when missing. A settings file
  /// that is a symbolic link (the user's dotfiles) stays one: the file it
  /// leads to is replaced, beside itself. Nothing is written
  /// when nothing changed since load() and the file is there. On failure
  /// the file on disk is unchanged and the status names the path that
  /// could not be made or written, with the system's reason.
  Status synchronize();

  const std::string& storePath() const { return storePath_; }
  const PlistDictionary& persistentDomain() const { return persistent_; }

 private:
  std::string storePath_;
  PlistDictionary persistent_;
  std::map<std::string, std::string> arguments_;
  std::map<std::string, std::string> instead_;
  bool changed_ = false;
};

/// The boolean rule on one text (exposed for tests and the argument domain).
bool boolFromString(const std::string& text);

/// Whether `text` is one of the words a boolean setting is written with:
/// YES, NO, true, false (in any case), 1 or 0.
bool isBooleanWord(const std::string& text);

/// Where a write of `path` has to go so that a symbolic link at `path`
/// stays: the end of its chain of links (relative ones read against the
/// link's folder), or `path` itself when it is no link. Gives up after 40
/// links (ELOOP).
Result<std::string> pathThroughLinks(const std::string& path);

}  // namespace unfurl
