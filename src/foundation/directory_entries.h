// The entries of a directory, read through a descriptor of it.
//
// Every listing of a directory the program makes goes through here: the
// unpacked tree's checks and renames, emptying a directory for another
// try, the parts of a split archive beside the first, the descriptors of
// a tool's processes in /proc. (The walk of the unpacked tree that checks
// every entry reads with getdents64 itself, for speed; the removal of a
// tree reads as it removes; the journal, which unfurl-save links without
// the rest of the foundation, reads its folder itself.)
#pragma once

#include <cstddef>
#include <dirent.h>
#include <limits>
#include <string>
#include <vector>

#include "foundation/status.h"

namespace unfurl {

/// One entry of a directory.
struct DirectoryEntry {
  std::string name;
  /// Its type as the kernel tells it with the name (DT_DIR, DT_LNK, DT_REG
  /// ...), or DT_UNKNOWN when the file system does not say: then only an
  /// fstatat tells.
  unsigned char type = DT_UNKNOWN;
};

/// The entries of the directory open as `directoryFd`, without "." and
/// "..", in the order the kernel gives them; at most `limit` of them. The
/// directory is opened again through the descriptor, which stays the
/// caller's, its offset untouched. A directory that cannot be opened or
/// read is an IOError (with no path: the caller knows which it is).
Result<std::vector<DirectoryEntry>> directoryEntries(
    int directoryFd, std::size_t limit = std::numeric_limits<std::size_t>::max());

/// The names of directoryEntries(directoryFd, limit).
Result<std::vector<std::string>> directoryNames(int directoryFd,
                                                std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace unfurl
