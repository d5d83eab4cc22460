/*
 * Keeps settings in three layers and looks a key up in the command-line arguments first, then in
 * the replacement values for this run, then in the dictionary read from disk. load() fills that
 * dictionary; setObject() changes it and sets changed_, which synchronize() reads to decide
 * whether to write. The two upper layers never reach the file. load() has to come before
 * setObject(), because it clears both the dictionary and the flag.
 */
#include "foundation/user_defaults.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <cctype>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/file_manager.h"
#include "foundation/path.h"
#include "foundation/process_info.h"

namespace unfurl {
namespace {

// mkdir -p with mode 0700 for every directory it has to make.
Status makePrivateDirectories(const std::string& dir) {
  if (dir.empty() || isDirectoryAtPath(dir)) return Status::OK();
  std::string parent = stringByDeletingLastPathComponent(dir);
  // The comparison ends the recursion where deleting the last component changes nothing, as at a
  // root.
  if (!parent.empty() && parent != dir) {
    if (Status made = makePrivateDirectories(parent); !made.ok()) return made;
  }
  Status made = createDirectory(dir, 0700);
  // Another process may make the directory between the check above and this call, so EEXIST counts
  // as success.
  return made.errorNumber() == EEXIST ? Status::OK() : made;
}

std::string timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

}  // namespace

bool boolFromString(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  // "000" runs to the end here and is false; "-007" stops at 7 and is true.
  if (i == text.size()) return false;
  char c = text[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

UserDefaults::UserDefaults(std::string storePath) : storePath_(std::move(storePath)) {}

Result<std::string> UserDefaults::defaultStorePath() {
  Result<std::string> base = userConfigDirectory();
  if (!base.ok()) return base.status();
  return pathWithComponents(pathWithComponents(*base, "unfurl"), "settings.plist");
}

Status UserDefaults::load() {
  // Cleared first, so that each failure below leaves an empty store.
  persistent_.clear();
  changed_ = false;
  if (!fileExistsAtPath(storePath_)) return Status::OK();
  Result<PlistValue> value = readPropertyListFile(storePath_);
  if (value && value->isDictionary()) {
    persistent_ = std::move(value->dictionary());
    return Status::OK();
  }
  std::string reason = value ? "it holds no dictionary" : value.status().describe();
  std::string aside = storePath_ + ".unreadable-" + timestamp();
  // The time has a resolution of one second. A second file set aside within it gets "-1", then
  // "-2", because rename() would replace the earlier one.
  for (int n = 1; fileExistsAtPath(aside); ++n) aside = storePath_ + ".unreadable-" + timestamp() + "-" + std::to_string(n);
  if (std::rename(storePath_.c_str(), aside.c_str()) != 0) {
    return Status::Error("the settings file " + storePath_ + " could not be read (" + reason + ") nor moved aside (" +
                         std::strerror(errno) + "); it is left as it is and default settings are used");
  }
  // The store is usable despite this failure. Its path is now free, so the next synchronize()
  // writes a file even when no setting changed.
  return Status::Error("the settings file " + storePath_ + " could not be read (" + reason + "); it was kept as " +
                       aside + " and default settings are used");
}

void UserDefaults::setArgumentDomain(std::map<std::string, std::string> arguments) { arguments_ = std::move(arguments); }

void UserDefaults::useInsteadOfPersistent(const std::string& key, std::string value) {
  instead_[key] = std::move(value);
}

bool isBooleanWord(const std::string& text) {
  std::string lower;
  for (const char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "yes" || lower == "no" || lower == "true" || lower == "false" || lower == "1" || lower == "0";
}

Result<std::string> pathThroughLinks(const std::string& path) {
  std::string current = path;
  // Counting from 0 to 40 examines 41 paths: a chain of 40 links still resolves, a longer one ends
  // in ELOOP.
  for (int links = 0; links <= 40; ++links) {
    struct stat status {};
    // A path that does not exist yet is a valid answer, so a dangling link leads to the file it
    // names.
    if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
    // Some file systems report size 0 for a link, hence PATH_MAX. readlink() adds no terminator;
    // the resize below cuts the buffer to the length it returned.
    std::string target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : PATH_MAX) + 1, '\0');
    const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
    if (length < 0) return Status::IOError(current, errno);
    target.resize(static_cast<std::size_t>(length));
    current = (!target.empty() && target[0] == '/')
                  ? target
                  : pathWithComponents(stringByDeletingLastPathComponent(current), target);
  }
  return Status::IOError(path, ELOOP);
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  if (auto it = arguments_.find(key); it != arguments_.end()) return it->second;
  if (auto it = instead_.find(key); it != instead_.end()) return it->second;
  // A stored value of another type reads as absent.
  if (auto it = persistent_.find(key); it != persistent_.end() && it->second.isString()) return it->second.string();
  return std::nullopt;
}

bool UserDefaults::boolForKey(const std::string& key) const {
  std::optional<std::string> value = stringForKey(key);
  return value && boolFromString(*value);
}

void UserDefaults::setObject(const std::string& key, const PlistValue& value) {
  persistent_[key] = value;
  changed_ = true;
}

void UserDefaults::setBool(const std::string& key, bool value) { setObject(key, PlistValue(value ? "YES" : "NO")); }

Status UserDefaults::synchronize() {
  // Every start saves; an unchanged store costs no write and no fsync.
  if (!changed_ && fileExistsAtPath(storePath_)) return Status::OK();
  if (Status made = makePrivateDirectories(stringByDeletingLastPathComponent(storePath_)); !made.ok()) return made;
  Result<std::string> target = pathThroughLinks(storePath_);
  if (!target.ok()) return target.status();
  // The resolved target is passed rather than storePath_, since the rename of an atomic write
  // would replace the link itself.
  Status written = writeContentsToFileAtomically(*target, writePropertyList(PlistValue(persistent_)), 0600);
  // Cleared only on success, so that a failed save is tried again by the next call.
  if (written.ok()) changed_ = false;
  return written;
}

}  // namespace unfurl
