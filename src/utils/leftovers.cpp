/*
 * Takes over the abandoned journals of a directory and acts on an entry only when its path still
 * names the directory that was noted. Working directories are reported as kept; entries of other
 * kinds are removed through their folder's descriptor and reported when that succeeded. The
 * journal's file is unlinked after its entries, whatever came of each.
 */
#include "utils/leftovers.h"

#include "foundation/file_manager.h"
#include "foundation/journal.h"
#include "foundation/path.h"
#include "utils/unique_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace unfurl {

namespace {

// Whether `entry` names, in its folder open as `folderFd`, the very
// directory noted: by device and inode, and the user's.
bool isNotedDirectory(int folderFd, const std::string& name, const JournalEntry& entry) {
  struct stat status {};
  const std::optional<JournalEntry> now = directoryIdentityAt(folderFd, name);
  // The birth is compared as well because a file system may give a deleted directory's inode
  // number to a new one. A symbolic link in its place is not followed and fails the directory
  // test.
  return now && ::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode) &&
         status.st_dev == entry.device && status.st_ino == entry.inode && status.st_uid == ::geteuid() &&
         now->device == entry.device && now->inode == entry.inode && now->birth == entry.birth;
}

}  // namespace

Leftovers clearLeftovers(const std::string& journalDirectory) {
  Leftovers leftovers;
  if (journalDirectory.empty()) return leftovers;
  for (const AbandonedJournal& journal : takeOverAbandonedJournals(journalDirectory)) {
    for (const JournalEntry& entry : journal.entries) {
      const std::string name = lastPathComponent(entry.path);
      Result<DirectoryHandle> folder = openTrustedDirectory(stringByDeletingLastPathComponent(entry.path));
      // "." and ".." would name the folder itself or its parent, not an entry within it.
      if (!folder || name.empty() || name == "." || name == ".." ||
          !isNotedDirectory(folder->descriptor(), name, entry))
        continue;  // gone, replaced, or where it cannot be told apart
      if (entry.kind == JournalKind::kWorking) {
        leftovers.kept.push_back(entry.path);
      } else if (removeItemAt(folder->descriptor(), name).ok()) {
        leftovers.removed.push_back(entry.path);
      }
    }
    ::unlink(journal.file.c_str());
  }
  return leftovers;
}

}  // namespace unfurl
