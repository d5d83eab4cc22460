// Names in a legacy encoding, made readable: the tree walk.
//
// Many archives carry their members' names as the bytes of whatever code
// page the machine that made them used (see encoding_detection.h); the
// tools write those bytes as they are, and the file manager shows them as
// boxes. After a tool has run, the names of the tree that are not valid
// UTF-8 are gathered, the encoding they are in is told from all of them
// together (encodingOfNames), and they are renamed only when every one of
// them converts and no two end up the same (nor the same as a name already
// in UTF-8 beside them); otherwise nothing is renamed and the reason is
// given. Names that are UTF-8 are never touched; a link that names a
// renamed entry is made to name it by its new name (its other bytes, its
// slashes and its ".." stay as they were).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace unfurl {

/// What was done to the names of an unpacked tree.
struct NameRepair {
  enum class Outcome {
    /// Every name was UTF-8 already (or none could be read).
    AllUtf8,
    /// Every name that was not UTF-8 was renamed to UTF-8.
    Renamed,
    /// Names that are not UTF-8 were left as they are; `reason` says why.
    Left,
  };
  enum class Reason {
    None,
    /// No encoding could be told, or none converts every name.
    UnknownEncoding,
    /// `name` and `other` would both become `converted` in one directory.
    SameName,
    /// `name` could not be renamed (its directory is not writable, or the
    /// rename failed): `error` says why. Names renamed before it stay so.
    NotRenamed,
  };
  Outcome outcome = Outcome::AllUtf8;
  Reason reason = Reason::None;
  /// How many names were not UTF-8 (each name counted where it is).
  std::size_t count = 0;
  /// How many were renamed.
  std::size_t renamed = 0;
  /// The encoding they were read in (when one was found).
  std::string encoding;
  /// Paths relative to the tree's top, as their bytes are.
  std::string name;
  std::string other;
  std::string converted;
  std::string error;
};

/// Finds the names below the open directory `directoryFd` that are not
/// UTF-8 (at any depth: files, directories, links) and renames them to
/// UTF-8 as described above. Works through descriptors only, never follows
/// a link, and never renames over an existing entry (only a link whose
/// target is rewritten is replaced, by a new link renamed over it).
NameRepair repairNameEncoding(int directoryFd);

/// The note for the report ("unfurl: ...\n"), through `localized` (which
/// gives a strings-table text by its key); empty when every name was UTF-8.
std::string describeNameRepair(const NameRepair& repair,
                               const std::function<std::string(const std::string&)>& localized);

}  // namespace unfurl
