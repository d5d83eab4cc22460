/*
 * Installs or removes one user's desktop integration: it works out the user's directories, writes
 * Unfurl's own files there, splices entries into Thunar's file and the list of default
 * applications, and can undo it all later. A manifest in the state directory joins the two halves:
 * installation records its changes there, and removal goes by that record instead of working the
 * paths out again. Session carries the manifest and a failure flag through the steps. An earlier
 * installation is taken out before a new one is written, so a file still in the way counts as
 * foreign. Most single failures are reported and passed over, and show up in the exit status.
 */
#include "integration/desktop_integration.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/bundle.h"
#include "foundation/file_manager.h"
#include "foundation/format.h"
#include "foundation/process_info.h"
#include "integration/config_edits.h"
#include "integration/file_manager_actions.h"
#include "integration/install_manifest.h"
#include "integration/integration_sources.h"
#include "integration/mime_plan.h"
#include "integration/quoting.h"
#include "utils/string_utils.h"
#include "utils/task.h"

namespace unfurl::integration {
namespace {

// Where a user's desktop looks, by the XDG Base Directory rules: a
// variable that is unset, empty or relative is ignored.
struct UserPaths {
  // The two roots that the paths below are built from. With the usual XDG defaults, ~/.local/share
  // and ~/.config, the manifest is ~/.local/share/unfurl/installed-files and Thunar's file is
  // ~/.config/Thunar/uca.xml.
  std::string dataHome;
  std::string configHome;

  std::string applications() const { return dataHome + "/applications"; }
  std::string mimeDatabase() const { return dataHome + "/mime"; }
  std::string icons() const { return dataHome + "/icons/hicolor"; }
  std::string dolphin() const { return dataHome + "/kio/servicemenus"; }
  std::string nautilus() const { return dataHome + "/nautilus/scripts"; }
  std::string nemo() const { return dataHome + "/nemo/actions"; }
  std::string thunarFile() const { return configHome + "/Thunar/uca.xml"; }
  std::string mimeappsFile() const { return configHome + "/mimeapps.list"; }
  // Holds both the manifest and the backups, so it can only be removed once those are gone;
  // removeInstallation keeps to that order.
  std::string state() const { return dataHome + "/unfurl"; }
  std::string manifest() const { return state() + "/installed-files"; }
  std::string backups() const { return state() + "/backup"; }
};

// Where this user's files go; a failure says what is missing.
Result<UserPaths> userPaths() {
  Result<std::string> data = userDataDirectory();
  if (!data.ok()) return data.status();
  Result<std::string> config = userConfigDirectory();
  if (!config.ok()) return config.status();
  return UserPaths{*data, *config};
}

// The absolute path with links and dots resolved, or "" when it cannot be resolved, for example
// because nothing is there. Two unresolvable paths therefore compare equal, so a caller for whom
// that matters must test for "" first, as programPath does.
std::string realPath(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

// The program the file managers are to run: the launcher beside the
// installed bundle (<prefix>/bin/unfurl for <prefix>/lib/unfurl/Unfurl.app)
// when it leads to this very executable, else the executable itself.
std::string programPath(const Bundle& bundle) {
  const std::string executable = executablePath();
  std::string self = executable.empty() ? std::string() : realPath(executable);
  // Three components come off: /usr/lib/unfurl/Unfurl.app gives /usr/lib/unfurl, then /usr/lib,
  // then /usr, and the launcher looked for is /usr/bin/unfurl.
  std::string prefix = stringByDeletingLastPathComponent(
      stringByDeletingLastPathComponent(stringByDeletingLastPathComponent(bundle.bundlePath())));
  std::string launcher = pathWithComponents(prefix, "bin/unfurl");
  // Comparing resolved paths keeps a different unfurl that happens to lie in the same prefix from
  // being taken. When the executable itself is unknown the result is "", on which install refuses
  // to go on.
  if (!prefix.empty() && !self.empty() && realPath(launcher) == self) return launcher;
  return self;
}

// The MIME directories of the system, where the comments of the standard
// types (in every language) are found.
std::vector<std::string> systemMimeDirectories(const std::string& userDatabase) {
  const char* value = std::getenv("XDG_DATA_DIRS");
  std::string directories = value != nullptr && *value != '\0' ? value : "/usr/local/share/:/usr/share/";
  std::vector<std::string> result;
  std::size_t start = 0;
  // The bound is <= so that the piece after a last colon is looked at too. In "/a:" the first
  // round takes "/a" and sets start to 3, the second finds an empty piece at 3 and skips it, and
  // start becomes 4, past the size of 3, which ends the loop.
  while (start <= directories.size()) {
    std::size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    std::string directory = directories.substr(start, end - start);
    std::string database = pathWithComponents(directory, "mime");
    // Empty and relative entries are ignored, as the XDG rules ask. The user's own database is
    // left out even if the variable lists it, and it is compared by resolved path so that a link
    // or a trailing slash does not hide it.
    if (!directory.empty() && directory[0] == '/' && realPath(database) != realPath(userDatabase)) {
      result.push_back(database);
    }
    start = end + 1;
  }
  return result;
}

// Looks at the entry itself and not at what a link leads to, so a dangling link still counts as
// something to remove. A directory does not count: removal tests this before calling removeItem,
// which would otherwise be handed a directory that has since taken a recorded file's place.
bool isRegularOrLink(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode));
}

// Carries out one installation or removal, keeps the manifest up to date
// after every change (so that an interrupted run can still be undone), and
// reports every failure without stopping the rest.
class Session {
 public:
  // The bundle and the stream are kept by reference and must outlive the session. The manifest
  // starts empty, so a session records only what it does itself.
  Session(UserPaths paths, const Bundle& bundle, std::ostream& err)
      : paths_(std::move(paths)), bundle_(bundle), err_(err) {}

  // Once set, the flag is never cleared. In a removal it decides whether the backups and the
  // manifest are kept; in both directions it decides the exit status.
  bool failed() const { return failed_; }
  InstallManifest& manifest() { return manifest_; }

  /// Reports the text of `key` with `arguments` in it.
  void fail(const char* key, std::initializer_list<std::string_view> arguments) {
    err_ << "unfurl: " << text(key, arguments) << "\n";
    failed_ = true;
  }

  // The arguments are views, often of temporary strings such as the result of describe(). They
  // last until the end of the calling expression, so they may be used here but not stored.
  std::string text(const char* key, std::initializer_list<std::string_view> arguments = {}) const {
    return stringWithFormat(bundle_.localizedString(key, "", ""), arguments);
  }

  // Writes the whole manifest anew each time. The state directory is made first because making it
  // can add entries to the manifest, and these must be in the text that is then composed. The
  // atomic write means an interruption leaves either the old record or the new one, not half of
  // one.
  void saveManifest() {
    if (!makeDirectories(paths_.state())) return;
    if (Status written = writeContentsToFileAtomically(paths_.manifest(), installManifestText(manifest_), 0644);
        !written.ok()) {
      fail("IntegrationCannotWrite", {written.describe()});
    }
  }

  // Makes `path` and its missing parents (0700, as the XDG rules ask),
  // recording each one made; the caller saves the manifest.
  bool makeDirectories(const std::string& path) {
    if (isDirectoryAtPath(path)) return true;
    // Parents are made, and so recorded, before their children. If only .../share exists, asking
    // for .../share/unfurl/backup records .../share/unfurl and then .../share/unfurl/backup;
    // removal walks the list backwards and so meets the deepest first. The test of parent against
    // path ends the recursion at the root.
    std::string parent = stringByDeletingLastPathComponent(path);
    if (!parent.empty() && parent != path && !makeDirectories(parent)) return false;
    if (Status made = createDirectory(path, 0700); made.ok()) {
      manifest_.directories.push_back(path);
    } else if (made.errorNumber() != EEXIST) {
      // EEXIST means that someone else made the directory after the test above. It is used but not
      // recorded, so removal does not try to take it out.
      fail("IntegrationCannotMakeDirectory", {made.describe()});
      return false;
    }
    return true;
  }

  // Writes a file of Unfurl's own. The earlier installation is gone by now,
  // so a file already there is someone else's: it is never replaced, and
  // one with the very same bytes is left to its owner.
  void writeOwnFile(const std::string& path, const std::string& contents, mode_t mode) {
    if (fileExistsAtPath(path)) {
      Result<std::string> existing = contentsOfFile(path);
      if (!existing || *existing != contents) {
        fail("IntegrationFileNotOwn", {path});
      }
      return;
    }
    if (!makeDirectories(stringByDeletingLastPathComponent(path))) return;
    if (Status written = writeContentsToFileAtomically(path, contents, mode); !written.ok()) {
      fail("IntegrationCannotWrite", {written.describe()});
      return;
    }
    // Recorded only after the write has succeeded, so the manifest does not claim a file that
    // Unfurl failed to write or that belongs to someone else; removal deletes what is listed here.
    manifest_.files.push_back(path);
    saveManifest();
  }

  // A copy of a user's file before Unfurl first changes it.
  bool backUp(const std::string& path, const std::string& contents) {
    // Backups are named by the last component alone. That is enough for the two files backed up
    // here, uca.xml and mimeapps.list, but two files of the same name would overwrite each other's
    // copy.
    std::string backup = paths_.backups() + "/" + lastPathComponent(path);
    if (std::find(manifest_.backups.begin(), manifest_.backups.end(), backup) != manifest_.backups.end()) return true;
    // The copy gets mode 0600 because it holds the user's own settings. Callers give up their edit
    // when this fails, so an existing file of the user is not changed without a copy.
    if (!makeDirectories(paths_.backups()) || !writeContentsToFileAtomically(backup, contents, 0600).ok()) {
      fail("IntegrationCannotBackUp", {path, backup});
      return false;
    }
    manifest_.backups.push_back(backup);
    saveManifest();
    return true;
  }

  // Runs a database tool when it is installed; false only when it failed.
  bool runTool(const std::string& name, const std::vector<std::string>& arguments) {
    std::string program = findExecutableOnPath(name);
    // The tools are optional: without them the files are still in place, so a missing tool counts
    // as success and is not reported.
    if (program.empty()) return true;
    TaskResult result = performTask(program, "/", arguments);
    if (result.terminationStatus != 0) {
      fail("IntegrationToolFailed", {name, std::to_string(result.terminationStatus), result.standardError});
      return false;
    }
    return true;
  }

  const UserPaths& paths() const { return paths_; }

 private:
  UserPaths paths_;
  const Bundle& bundle_;
  std::ostream& err_;
  InstallManifest manifest_;
  bool failed_ = false;
};

// ---- removal ----

void removeThunarEntries(Session& session, const InstallManifest& manifest) {
  const std::string& path = manifest.thunarFile;
  if (path.empty() || !fileExistsAtPath(path)) return;
  Result<std::string> text = contentsOfFile(path);
  if (!text) {
    session.fail("IntegrationActionsLeftUnreadable", {path});
    return;
  }
  // Starts as true so that the user's file is deleted only when the edit has clearly said that
  // nothing else is left in it.
  bool othersLeft = true;
  Result<std::string> edited = removeThunarActions(*text, kThunarIdPrefix, &othersLeft);
  if (!edited) {
    session.fail("IntegrationActionsLeft", {path, edited.status().describe()});
    return;
  }
  // The file goes only if Unfurl made it and nobody has added anything since. Otherwise the edited
  // text is written back, and only if it differs, so a file without Unfurl's actions is not
  // touched.
  if (manifest.thunarFileCreated && !othersLeft) {
    if (!removeItem(path).ok()) session.fail("IntegrationCannotRemove", {path});
  } else if (*edited != *text) {
    if (Status written = writeContentsToFileAtomically(path, *edited, 0644); !written.ok()) {
      session.fail("IntegrationCannotWrite", {written.describe()});
    }
  }
}

// Works like removeThunarEntries, except that the recorded entries and group separator guide the
// edit: they tell a line Unfurl made from a user's list that merely gained an id. A file Unfurl
// created is deleted once only white space is left in it.
void removeDefaults(Session& session, const InstallManifest& manifest) {
  const std::string& path = manifest.mimeappsFile;
  if (path.empty() || !fileExistsAtPath(path)) return;
  Result<std::string> text = contentsOfFile(path);
  if (!text) {
    session.fail("IntegrationDefaultsLeftUnreadable", {path});
    return;
  }
  std::string edited = removeDefaultApplications(*text, manifest.defaults, manifest.mimeappsGroupSeparator, kDesktopId);
  if (manifest.mimeappsFileCreated && edited.find_first_not_of(" \t\r\n") == std::string::npos) {
    if (!removeItem(path).ok()) session.fail("IntegrationCannotRemove", {path});
  } else if (edited != *text) {
    if (Status written = writeContentsToFileAtomically(path, edited, 0644); !written.ok()) {
      session.fail("IntegrationCannotWrite", {written.describe()});
    }
  }
}

// Must run after the recorded files are gone, because the tools build their output from the files
// they find. Each database has two cases: one that was not there before the installation is
// deleted, and one that was there is generated again without Unfurl's part. An empty path in the
// manifest means there is nothing to do for it.
void refreshDatabasesAfterRemoval(Session& session, const InstallManifest& manifest) {
  if (!manifest.mimeDatabase.empty()) {
    std::string packages = manifest.mimeDatabase + "/packages";
    Result<std::vector<std::string>> left = contentsOfDirectory(packages);
    // A packages directory that is missing or cannot be listed counts as empty. If another program
    // has put a package there since, the database stays and is only regenerated.
    bool noPackages = !left || left->empty();
    // A database that exists only because of Unfurl's package holds nothing
    // but what update-mime-database generated from it.
    if (manifest.mimeDatabaseCreated && noPackages) {
      if (isDirectoryAtPath(manifest.mimeDatabase) && !removeItem(manifest.mimeDatabase).ok()) {
        session.fail("IntegrationCannotRemove", {manifest.mimeDatabase});
      }
    } else if (isDirectoryAtPath(manifest.mimeDatabase)) {
      session.runTool("update-mime-database", {manifest.mimeDatabase});
    }
  }
  if (!manifest.desktopCache.empty()) {
    if (manifest.desktopCacheCreated) {
      if (isRegularOrLink(manifest.desktopCache) && !removeItem(manifest.desktopCache).ok()) {
        session.fail("IntegrationCannotRemove", {manifest.desktopCache});
      }
    } else if (isDirectoryAtPath(stringByDeletingLastPathComponent(manifest.desktopCache))) {
      session.runTool("update-desktop-database", {stringByDeletingLastPathComponent(manifest.desktopCache)});
    }
  }
}

// Takes out everything `manifest` records; returns how many files went.
int removeInstallation(Session& session, const InstallManifest& manifest) {
  // The user's files are edited first, then Unfurl's own files go, then the databases are
  // refreshed. A failure does not stop the later steps, but it keeps the backups and the manifest,
  // so that the removal can be run again from the same record.
  removeThunarEntries(session, manifest);
  removeDefaults(session, manifest);
  int removed = 0;
  for (const std::string& file : manifest.files) {
    // A recorded file that is already gone is passed over without a failure and without being
    // counted, which lets a repeated removal succeed.
    if (!isRegularOrLink(file)) continue;
    if (Status gone = removeItem(file); gone.ok()) {
      ++removed;
    } else {
      session.fail("IntegrationCannotRemove", {gone.describe()});
    }
  }
  refreshDatabasesAfterRemoval(session, manifest);
  if (!session.failed()) {
    for (const std::string& backup : manifest.backups) {
      if (isRegularOrLink(backup)) (void)removeItem(backup);
    }
  }
  // Directories go deepest first, and only when empty: whatever else the
  // user has put in them since stays.
  std::string manifestPath = session.paths().manifest();
  // The manifest goes before the directories, since rmdir refuses a directory that is not empty
  // and the state directory holds this file. The results of rmdir are ignored on purpose: a
  // directory still in use is expected to stay.
  if (!session.failed() && isRegularOrLink(manifestPath)) (void)removeItem(manifestPath);
  for (auto directory = manifest.directories.rbegin(); directory != manifest.directories.rend(); ++directory) {
    ::rmdir(directory->c_str());
  }
  return removed;
}

// ---- installation ----

struct IconFile {
  std::string source;
  std::string relative;
};

// Walks the tree below root and notes each file with its path relative to root, so that
// 48x48/apps/x.png lands under the same relative path in the user's theme. Names are sorted to
// make the order repeatable. A directory that cannot be listed adds nothing; install reports a
// failure if no icon at all was found.
void collectIcons(const std::string& root, const std::string& relative, std::vector<IconFile>& icons) {
  std::string directory = relative.empty() ? root : root + "/" + relative;
  Result<std::vector<std::string>> names = contentsOfDirectory(directory);
  if (!names) return;
  std::sort(names->begin(), names->end());
  for (const std::string& name : *names) {
    std::string childRelative = relative.empty() ? name : relative + "/" + name;
    if (isDirectoryAtPath(root + "/" + childRelative)) {
      collectIcons(root, childRelative, icons);
    } else {
      icons.push_back({root + "/" + childRelative, childRelative});
    }
  }
}

// The user's own file at `path` ("" when it does not exist); empty, with the
// session told why and what follows (the text of the key `consequence`),
// when it cannot be read.
std::optional<std::string> readUsersFile(Session& session, const std::string& path, bool exists,
                                         const char* consequence) {
  // A missing file and an unreadable one must stay distinct: the first gives an empty text that
  // can be edited into a new file, while the second gives no value, and the caller must then leave
  // the file alone.
  if (!exists) return std::string();
  Result<std::string> text = contentsOfFile(path);
  if (!text.ok()) session.fail("IntegrationUsersFileUnreadable", {text.status().describe(), session.text(consequence)});
  return std::move(text).optional();
}

// The edit is worked out before anything on disk changes, so a file that is refused gets no
// backup, directory or record. Then come the backup, the directory, the manifest and, last, the
// file itself.
void installThunarActions(Session& session, const std::string& actions) {
  std::string path = session.paths().thunarFile();
  bool exists = fileExistsAtPath(path);
  std::optional<std::string> read = readUsersFile(session, path, exists, "IntegrationThunarGetsNoActions");
  if (!read) return;
  const std::string& original = *read;
  Result<std::string> edited = addThunarActions(original, actions, kThunarIdPrefix);
  if (!edited) {
    session.fail("IntegrationThunarFileRefused", {path, edited.status().describe()});
    return;
  }
  if (exists && !session.backUp(path, original)) return;
  if (!session.makeDirectories(stringByDeletingLastPathComponent(path))) return;
  session.manifest().thunarFile = path;
  session.manifest().thunarFileCreated = !exists;
  // Saved before the file is written: if the run stops in between, removal finds a file without
  // Unfurl's actions, or no file, and copes with both. The other way round, actions could be left
  // that no record mentions.
  session.saveManifest();
  if (Status written = writeContentsToFileAtomically(path, *edited, 0644); !written.ok()) {
    session.fail("IntegrationCannotWrite", {written.describe()});
  }
}

// Returns how many types were changed, or 0 when nothing was done or something failed. Like
// installThunarActions, it saves the record before it writes the file.
std::size_t installDefaults(Session& session, const std::vector<std::string>& types) {
  std::string path = session.paths().mimeappsFile();
  bool exists = fileExistsAtPath(path);
  std::optional<std::string> read = readUsersFile(session, path, exists, "IntegrationNotMadeDefault");
  if (!read) return 0;
  const std::string& original = *read;
  DefaultsEdit edit = addDefaultApplications(original, types, kDesktopId);
  // An unchanged text means that each type already names Unfurl, so there is nothing to back up,
  // record or later undo.
  if (edit.text == original) return 0;
  if (exists && !session.backUp(path, original)) return 0;
  if (!session.makeDirectories(stringByDeletingLastPathComponent(path))) return 0;
  InstallManifest& manifest = session.manifest();
  manifest.mimeappsFile = path;
  manifest.mimeappsFileCreated = !exists;
  manifest.mimeappsGroupSeparator = edit.groupSeparator;
  manifest.defaults = edit.entries;
  session.saveManifest();
  if (Status written = writeContentsToFileAtomically(path, edit.text, 0644); !written.ok()) {
    session.fail("IntegrationCannotWrite", {written.describe()});
    return 0;
  }
  return edit.entries.size();
}

// The text of `key` in the bundle's tables with `arguments` in it.
std::string localized(const Bundle& bundle, const char* key, std::initializer_list<std::string_view> arguments = {}) {
  return stringWithFormat(bundle.localizedString(key, "", ""), arguments);
}

// Runs in three stages: checks that can refuse while the earlier installation is still whole,
// removal of that installation, and then the new files. After the last stage begins, most failures
// are only collected in the session, and the summary is printed even so; the exit status is 1 if
// there was one.
int install(const CommandLine& commandLine, const Bundle& bundle, std::ostream& out, std::ostream& err) {
  const auto refuse = [&](const std::string& why) {
    err << "unfurl: " << localized(bundle, "IntegrationCannotInstall", {why}) << "\n";
    return 1;
  };
  Result<UserPaths> found = userPaths();
  if (!found.ok()) return refuse(found.status().describe());
  const UserPaths& paths = *found;
  std::vector<std::string> warnings;
  Result<IntegrationSources> sources = loadIntegrationSources(bundle.resourcePath(), &warnings);
  if (!sources) return refuse(sources.status().describe());
  for (const std::string& warning : warnings)
    err << "unfurl: " << localized(bundle, "IntegrationWarning", {warning}) << "\n";
  std::string program = programPath(bundle);
  if (program.empty()) return refuse(localized(bundle, "IntegrationProgramPathUnknown"));
  // The path ends up in desktop entries, shell scripts and XML, so one that these cannot carry is
  // turned down before anything is changed. The function returns the reason, and an empty string
  // means the path will do.
  if (std::string why = unsafeForActions(program); !why.empty()) {
    return refuse(localized(bundle, "IntegrationProgramPathUnsafe", {program, why}));
  }

  // A new installation replaces the last one; a default handler once set
  // stays set until the integration is removed.
  bool setDefaults = commandLine.setDefaultHandler;
  Result<InstallManifest> previous = readInstallManifest(paths.manifest());
  // ENOENT only means that nothing was installed before. With any other error an installation may
  // exist whose record cannot be read, and going on would replace that record and lose track of
  // its files.
  if (!previous && previous.status().errorNumber() != ENOENT) return refuse(previous.status().describe());
  if (previous) {
    setDefaults = setDefaults || !previous->defaults.empty();
    // The removal has a session of its own, so its failures and its empty manifest do not mix with
    // those of the installation. If it fails, install stops and the old manifest stays for another
    // try.
    Session removal(paths, bundle, err);
    removeInstallation(removal, *previous);
    if (removal.failed()) {
      err << "unfurl: " << localized(bundle, "IntegrationEarlierNotRemoved") << "\n";
      return 1;
    }
  }

  MimePlan plan = planMimeTypes(sources->openedExtensions, sources->documentTypes);
  addSystemComments(plan, systemMimeDirectories(paths.mimeDatabase()));

  Session session(paths, bundle, err);
  InstallManifest& manifest = session.manifest();
  if (!session.makeDirectories(paths.state())) return 1;
  manifest.program = program;
  manifest.mimeDatabase = paths.mimeDatabase();
  // Both "created" flags must be taken here, after the earlier installation is gone and before the
  // first file is written: writeOwnFile makes the database directory, and update-desktop-database
  // makes the cache. Taken later they would be false, and removal would leave both behind.
  manifest.mimeDatabaseCreated = !isDirectoryAtPath(paths.mimeDatabase());
  manifest.desktopCache = paths.applications() + "/mimeinfo.cache";
  manifest.desktopCacheCreated = !fileExistsAtPath(manifest.desktopCache);
  session.saveManifest();

  session.writeOwnFile(paths.applications() + "/" + std::string(kDesktopId), desktopEntry(plan, program), 0644);
  session.writeOwnFile(paths.mimeDatabase() + "/packages/unfurl.xml", mimePackage(plan), 0644);
  std::vector<IconFile> icons;
  collectIcons(bundle.resourcePath() + "/icons/hicolor", "", icons);
  if (icons.empty()) session.fail("IntegrationNoIcons", {bundle.resourcePath() + "/icons/hicolor"});
  for (const IconFile& icon : icons) {
    Result<std::string> contents = contentsOfFile(icon.source);
    if (!contents) {
      session.fail("IntegrationCannotReadIcon", {icon.source});
      continue;
    }
    session.writeOwnFile(paths.icons() + "/" + icon.relative, *contents, 0644);
  }
  // Plasma runs a service menu in the user's directory only when it is
  // executable.
  session.writeOwnFile(paths.dolphin() + "/" + std::string(kDolphinServiceMenuName),
                       dolphinServiceMenu(sources->services, program), 0755);
  // "Compress…" opens the Compress dialog, where every kind can be
  // chosen; the most used kinds have actions of their own beside it.
  session.writeOwnFile(paths.nautilus() + "/" + std::string(kCompressDialogTitle),
                       nautilusCompressDialogScript(program), 0755);
  session.writeOwnFile(paths.nemo() + "/" + std::string(kNemoCompressDialogActionName),
                       nemoCompressDialogAction(program), 0644);
  // Only Nautilus and Nemo need a file for each service. Dolphin's menu and Thunar's text hold all
  // their actions at once and pick out the direct services themselves.
  for (const CompressService& service : directActions(sources->services)) {
    session.writeOwnFile(paths.nautilus() + "/" + nautilusScriptName(service), nautilusScript(service, program), 0755);
    session.writeOwnFile(paths.nemo() + "/" + nemoActionName(service), nemoAction(service, program), 0644);
  }
  // "Unpack Here" beside them, for the types Unfurl opens.
  std::vector<std::string> openedNames;
  // Thunar chooses by file-name pattern, so it gets the extensions, while Dolphin and Nemo get the
  // MIME types of the plan.
  for (const OpenedExtension& opened : sources->openedExtensions) openedNames.push_back(opened.extension);
  session.writeOwnFile(paths.dolphin() + "/" + std::string(kDolphinUnpackHereMenuName),
                       dolphinUnpackHereMenu(plan.claimedTypes, program), 0755);
  session.writeOwnFile(paths.nautilus() + "/" + std::string(kUnpackHereTitle), nautilusUnpackHereScript(program), 0755);
  session.writeOwnFile(paths.nemo() + "/" + std::string(kNemoUnpackHereActionName),
                       nemoUnpackHereAction(plan.claimedTypes, program), 0644);
  // Both texts go in with a single call, because addThunarActions first takes out the actions with
  // Unfurl's id prefix; a second call would remove what the first had added.
  installThunarActions(session,
                       thunarActions(sources->services, program) + thunarUnpackHereAction(openedNames, program));
  std::size_t defaults = setDefaults ? installDefaults(session, plan.claimedTypes) : 0;

  // Run last, since the tools read the package and the desktop entry written above.
  session.runTool("update-mime-database", {paths.mimeDatabase()});
  session.runTool("update-desktop-database", {paths.applications()});

  // Each line's label is padded in the table, so that the paths line up.
  const auto line = [&](const char* key, std::initializer_list<std::string_view> arguments) {
    out << localized(bundle, key, arguments) << "\n";
  };
  line("IntegrationInstalled", {program});
  line("IntegrationInstalledDesktopEntry",
       {paths.applications() + "/" + std::string(kDesktopId), std::to_string(plan.claimedTypes.size())});
  line("IntegrationInstalledMimeTypes", {paths.mimeDatabase() + "/packages/unfurl.xml"});
  line("IntegrationInstalledIcons", {paths.icons()});
  line("IntegrationInstalledDolphin", {paths.dolphin() + "/" + std::string(kDolphinServiceMenuName)});
  line("IntegrationInstalledNautilus", {paths.nautilus()});
  line("IntegrationInstalledNemo", {paths.nemo()});
  line("IntegrationInstalledThunar", {paths.thunarFile()});
  if (setDefaults) {
    line("IntegrationInstalledDefaults", {paths.mimeappsFile(), std::to_string(defaults)});
    // Told only when the choice comes from the earlier installation, so that a user who did not
    // give the option this time learns why Unfurl is still the default.
    if (!commandLine.setDefaultHandler) line("IntegrationStaysDefault", {});
  }
  line("IntegrationRemoveHint", {});
  return session.failed() ? 1 : 0;
}

// Without a manifest there is nothing to undo, which is reported as a success with status 0. A
// manifest that exists but cannot be read is refused with 1, since nothing else says which files
// are Unfurl's.
int uninstall(const Bundle& bundle, std::ostream& out, std::ostream& err) {
  const auto refuse = [&](const std::string& why) {
    err << "unfurl: " << localized(bundle, "IntegrationCannotRemoveIt", {why}) << "\n";
    return 1;
  };
  Result<UserPaths> found = userPaths();
  if (!found.ok()) return refuse(found.status().describe());
  const UserPaths& paths = *found;
  Result<InstallManifest> manifest = readInstallManifest(paths.manifest());
  if (!manifest) {
    if (manifest.status().errorNumber() != ENOENT) return refuse(manifest.status().describe());
    out << localized(bundle, "IntegrationNotInstalled", {paths.manifest()}) << "\n";
    return 0;
  }
  Session session(paths, bundle, err);
  int removed = removeInstallation(session, *manifest);
  if (session.failed()) {
    err << "unfurl: " << localized(bundle, "IntegrationRemovedInPart", {paths.manifest()}) << "\n";
    return 1;
  }
  std::string what = localized(bundle, "IntegrationRemovedFiles", {std::to_string(removed)});
  if (!manifest->thunarFile.empty()) what += localized(bundle, "IntegrationRemovedActions", {manifest->thunarFile});
  if (!manifest->defaults.empty()) what += localized(bundle, "IntegrationRemovedDefaults", {manifest->mimeappsFile});
  out << localized(bundle, "IntegrationRemoved", {what}) << "\n";
  return 0;
}

}  // namespace

// Exit status 2 stands for options that do not go together, found before anything is changed; 1
// for a refusal or a failure on the way; 0 for success. Without the install option this falls
// through to the removal, so it must be called only when one of the two options was given.
int runDesktopIntegration(const CommandLine& commandLine, std::ostream& out, std::ostream& err) {
  const Bundle bundle = Bundle::mainBundle();
  if (commandLine.installDesktopIntegration && commandLine.uninstallDesktopIntegration) {
    err << "unfurl: " << localized(bundle, "IntegrationOptionsExclusive") << "\n";
    return 2;
  }
  if (!commandLine.files.empty() || commandLine.service) {
    err << "unfurl: " << localized(bundle, "IntegrationOptionsTakeNoFiles") << "\n";
    return 2;
  }
  return commandLine.installDesktopIntegration ? install(commandLine, bundle, out, err) : uninstall(bundle, out, err);
}

}  // namespace unfurl::integration
