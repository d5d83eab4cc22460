// Names in a legacy encoding, made readable.
//
// Many archives carry their members' names as the bytes of whatever code
// page the machine that made them used: a zip from Windows holds its names
// in the DOS code page (CP437 or CP850 in the West, CP932 in Japan, CP936
// in China, CP866 in Russia) unless it sets the format's UTF-8 flag, an
// lzh from Japan holds Shift-JIS, an old tar holds Latin-1. The tools write
// those bytes as they are, and the file manager shows them as boxes.
//
// After a tool has run, the names of the tree that are not valid UTF-8 are
// read together: libuchardet says which encoding they are in (it tells the
// East Asian and Cyrillic encodings apart well once it has two or three
// names), and iconv converts them. libuchardet knows no DOS code page, and
// calls Western names in CP437 "ISO-8859-1" or "MAC-CENTRALEUROPE": for
// Western names the DOS code pages and Windows-1252 are each tried, and the
// one under which the names read as Latin letters wins. The names are
// renamed only when every one of them converts and no two end up the same
// (nor the same as a name already in UTF-8 beside them); otherwise nothing
// is renamed and the reason is given. Names that are UTF-8 are never
// touched; a link that names a renamed entry is made to name it by its new
// name (its other bytes, its slashes and its ".." stay as they were).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace unfurl {

/// `bytes` read as `encoding` (an iconv name) and written in UTF-8; nullopt
/// when a byte sequence is not valid in that encoding, or when the result
/// would hold a control character, a slash or nothing at all (no name may).
std::optional<std::string> nameInUtf8(std::string_view bytes, const std::string& encoding);

/// What libuchardet says of `names` read together (its upper-case charset
/// name, such as "SHIFT_JIS"), empty when it cannot tell.
std::string detectedCharset(const std::vector<std::string>& names);

/// The encoding (an iconv name) that all of `names` are read in: the one
/// libuchardet names when that is an East Asian, Cyrillic or other
/// non-Western one, or the Western code page under which the names read as
/// letters (CP437, CP850, Windows-1252, in that order when they tie). Empty
/// when no encoding converts every name, or when the names are too few or
/// too odd to tell (a lone short Japanese name reads as Latin letters as
/// badly as it reads as anything: it is left alone).
std::string encodingOfNames(const std::vector<std::string>& names);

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
