// Unpacking next to the archive ("unpack here"): the tool fills a private
// directory made beside the archive, and only when it has finished is the
// result moved into place. One top-level item is moved itself
// (proj.tar.gz holding proj/ gives proj/); several stay together in one
// folder named after the archive. A name already taken gets the next free
// one ("proj (2)", "notes (2).txt"), and nothing that exists is ever
// overwritten or merged into: every move is a rename that refuses to
// replace. A request that does not finish leaves nothing beside the
// archive.
//
// Only a folder where no one else can rename what the user puts in it is
// used (the user's or root's, and others may write to it only with the
// sticky bit, as in /tmp): elsewhere another user could swap the private
// directory, or the result, for one of their own. What is moved is checked
// by device and inode against what Unfurl made and holds open, and a
// private directory that was replaced is never moved nor removed by name.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

#include "foundation/journal.h"
#include "utils/unique_directory.h"

namespace unfurl {

/// `name` with the number `n` (from 2) put in: "proj (2)"; for a file that
/// is not a directory, before its last extension ("notes (2).txt"), unless
/// the only dot starts the name (".profile (2)"). A name that would pass
/// NAME_MAX bytes is shortened before the number.
std::string numberedName(const std::string& name, int n, bool isDirectory);

/// The process's file mode creation mask, read without changing it (from
/// /proc/self/status; where that cannot be read, the mask the process
/// started with).
mode_t currentUmask();

/// What `moveIntoPlace` came to.
struct PlacedResult {
  /// The path of the result next to the archive.
  std::string path;
  /// Whether the result is a folder made by Unfurl (several items) rather
  /// than an item of the archive's own.
  bool madeFolder = false;
};

class UnpackHere {
 public:
  /// Why `prepare` could not make the private directory.
  struct Refusal {
    /// The folder that holds the archive.
    std::string folder;
    /// The system's error (0 when it gave none).
    int errorNumber = 0;
    /// Why the folder is not safe to unpack in (someone else could rename
    /// what is in it), as a phrase; empty when that was not the reason.
    std::string unsafeReason{};
  };

  /// Opens the folder holding `archive` (an absolute path), checks that
  /// it and every folder above it are safe (see openTrustedDirectory), and
  /// makes a private directory (".unfurl-N", mode 0700, the user's own) in
  /// it, open as `*work`. On failure `*refusal` says where and why.
  static std::optional<UnpackHere> prepare(const std::string& archive, DirectoryHandle* work, Refusal* refusal);

  UnpackHere(UnpackHere&& other) noexcept;
  UnpackHere& operator=(UnpackHere&& other) noexcept;
  UnpackHere(const UnpackHere&) = delete;
  UnpackHere& operator=(const UnpackHere&) = delete;
  /// Removes the private directory with whatever is in it, unless the
  /// result was moved into place.
  ~UnpackHere();

  const std::string& folder() const { return folder_.path(); }

  /// Moves what the private directory (open as `workFd`) holds next to the
  /// archive: its one item (not a symbolic link, whose target would change
  /// meaning), or else the directory itself renamed `folderName`, given
  /// the mode a new folder of the user's gets (0777 less the umask). The
  /// first free name wins. On failure (errno set) nothing has been moved
  /// and the private directory is still there, for the destructor; errno
  /// is ESTALE when the private directory by its name, or what a move put
  /// in place, is no longer what Unfurl made (someone swapped it): then
  /// nothing is the result, and nothing put there by someone else is
  /// removed.
  std::optional<PlacedResult> moveIntoPlace(int workFd, const std::string& folderName);

 private:
  UnpackHere(DirectoryHandle folder, std::string workName, DirectoryHandle work, JournalNote note)
      : folder_(std::move(folder)), workName_(std::move(workName)), work_(std::move(work)), note_(std::move(note)) {}
  void discard();
  /// Whether `name` in the folder is the private directory, by identity.
  bool namesWork(const std::string& name) const;

  DirectoryHandle folder_;
  std::string workName_;
  /// The private directory, held for its identity and its removal.
  DirectoryHandle work_;
  /// The private directory in the journal, until it is placed or removed.
  JournalNote note_;
  bool placed_ = false;
};

}  // namespace unfurl
