// What instances that died left behind, cleared at the next start from
// their journals (foundation/journal.h).
#pragma once

#include <string>
#include <vector>

namespace unfurl {

struct Leftovers {
  /// Half-made places that were removed: a private directory beside an
  /// archive, a save's temporary directory.
  std::vector<std::string> removed;
  /// Working directories of dead instances, kept: they hold the user's
  /// files.
  std::vector<std::string> kept;
};

/// Goes through the journals in `journalDirectory` whose owners are gone.
/// A private place is removed only when it is still the directory that was
/// noted (same device and inode, the user's own) and its folder is one
/// where no one else can swap it (see openTrustedDirectory); the removal
/// goes through the folder's descriptor. Each journal is removed once it
/// has been dealt with, so each place is named once.
Leftovers clearLeftovers(const std::string& journalDirectory);

}  // namespace unfurl
