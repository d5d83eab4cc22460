// The record of what --install-desktop-integration wrote for the user, so
// that --uninstall-desktop-integration removes exactly that: files and
// directories it made, its entries in the user's own uca.xml and
// mimeapps.list, and the caches it made the databases write.
//
// Kept as text, one record a line, fields separated by tabs (a tab,
// newline or backslash inside a field written \t, \n, \\).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/status.h"
#include "integration/config_edits.h"

namespace unfurl::integration {

struct InstallManifest {
  std::string program;                   ///< the Exec target, for the record
  std::vector<std::string> files;        ///< written by Unfurl, removed whole
  std::vector<std::string> directories;  ///< made by Unfurl, in the order made
  std::vector<std::string> backups;      ///< copies of the user's files before the first edit

  std::string thunarFile;  ///< uca.xml when Unfurl added actions to it
  bool thunarFileCreated = false;

  std::string mimeappsFile;  ///< mimeapps.list when Unfurl made itself a default
  bool mimeappsFileCreated = false;
  std::optional<std::string> mimeappsGroupSeparator;
  std::vector<DefaultEntry> defaults;

  std::string mimeDatabase;  ///< the user's MIME database directory
  bool mimeDatabaseCreated = false;
  std::string desktopCache;  ///< applications/mimeinfo.cache
  bool desktopCacheCreated = false;
};

/// The manifest at `path`. A failure when it cannot be read, or names a
/// record it does not know; when there is none, the failure's
/// errorNumber() is ENOENT.
Result<InstallManifest> readInstallManifest(const std::string& path);

/// The text of `manifest`.
std::string installManifestText(const InstallManifest& manifest);

}  // namespace unfurl::integration
