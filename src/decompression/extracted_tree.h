// What an archive tool left on disk, made safe to keep and to show.
//
// Archive tools keep more of an archive than a user who unpacks a download
// wants: as root, GNU tar and bsdtar make device nodes (a world-writable
// block device of the root disk is one member away) and FIFOs, and some
// tools keep set-user-ID and set-group-ID bits or the archive's owners.
// After the tool has run, the whole extracted tree is walked through
// descriptors, without ever following a link, and each entry is brought
// back to an ordinary file of the user's own, with the modes the user's
// umask gives: some tools (unsquashfs, zpaq, tar as root) keep the
// archive's modes, so a folder of mode 0777 beside the archive would let
// any other user change what was unpacked.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

#include "decompression/name_encoding.h"
#include "decompression/outside_links.h"

namespace unfurl {

/// Walks the tree below the open directory `directoryFd` (which stays open
/// and is not moved) and, for every entry:
///   - removes block and character devices, FIFOs and sockets;
///   - clears the set-user-ID and set-group-ID bits, the sticky bit of
///     anything that is not a directory, and the permission bits `umask`
///     holds (a symbolic link has no mode to change);
///   - gives an entry that another user owns (only root can have made one)
///     to the effective user and group.
/// A directory the user may not read, search or write is opened for the
/// walk and given back its mode afterwards; the extraction directory itself
/// keeps the owner's read, write and search bits, as it is Unfurl's own.
/// A file with hard links that are not all inside the tree is never
/// changed (its inode is shared with a file elsewhere): its link in the
/// tree is removed instead.
///
/// Holds a bounded number of descriptors whatever the depth, and memory
/// that grows with the depth and the widest directory's subdirectories,
/// never with the number of files.
///
/// Returns one line ("unfurl: ...\n") for every entry removed and for
/// everything that could not be checked or changed, paths relative to the
/// directory, at most 1000 of them and then one that counts the rest; an
/// empty string when the tree needed nothing or only the silent changes
/// (bits, owners).
std::string cleanExtractedTree(int directoryFd, mode_t umask);

/// Everything that is checked of a tree once the tool has run.
struct ExtractedTreeCheck {
  /// What cleanExtractedTree reports.
  std::string report;
  /// What repairNameEncoding did (every name was UTF-8 when nothing).
  NameRepair names;
  /// What findLinksOut finds, `absolutePrefix` as it takes it.
  LinksOut links;
  /// Whether the top holds anything; nullopt when it cannot be read
  /// (`readError` says why).
  std::optional<bool> hasEntries;
  int readError = 0;
};

/// cleanExtractedTree, repairNameEncoding and findLinksOut, and whether the
/// tree is empty, in one walk: each folder is opened once, read in large
/// reads and each entry looked at once. The names are only worked on, and
/// the tree walked again, when a name that is not UTF-8 was seen.
ExtractedTreeCheck checkExtractedTree(int directoryFd, mode_t umask, const std::optional<std::string>& absolutePrefix);

}  // namespace unfurl
