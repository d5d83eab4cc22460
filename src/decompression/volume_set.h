// Archives split into numbered parts ("volumes"): which part opens the set,
// and which parts are missing. A set is opened from its first part, whatever
// part the user opened, and only when every part up to the last one there
// is present.
//
// The sets known, by the names their archivers give the parts:
//   NAME.7z.001, NAME.7z.002, ...        7-Zip (-v); parts from 001 on
//   NAME.zip.001, NAME.zip.002, ...      7-Zip's split zip (-tzip -v)
//   NAME.part1.rar, NAME.part2.rar, ...  RAR 3 and later; part01, part001
//                                        when there are more parts
//   NAME.z01, NAME.z02, ..., NAME.zip    Info-ZIP's split zip (zip -s); the
//                                        .zip is the last part, and its
//                                        end record says how many come first
//
// A set has at most kMostVolumeParts parts: a name or an end record that
// claims more (a zip's Zip64 locator may claim 4,294,967,295 disks) makes
// no set, and the file is then opened as what its name says.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace unfurl {

/// The most parts a set is taken to have.
inline constexpr unsigned kMostVolumeParts = 4096;

/// The most missing parts a set names; the others are only counted.
inline constexpr std::size_t kMissingPartsNamed = 5;

struct VolumeSet {
  /// The part that opens the set: the first of the numbered names, or the
  /// .zip of a .zNN set.
  std::string firstPart;
  /// Every part of the set that is there, in order (the .zip of a .zNN set
  /// last), as paths spelt like the one opened: what the tool will read.
  std::vector<std::string> parts;
  /// The first parts the set needs that are not there (at most
  /// kMissingPartsNamed), in order, as paths spelt like the one opened.
  std::vector<std::string> missingParts;
  /// How many parts are not there in all.
  std::size_t missingCount = 0;

  /// Counts `path` as missing, and names it while fewer are named than
  /// kMissingPartsNamed.
  void addMissing(std::string path);
};

/// What a file system answers: the names in a directory ("dir/" or ".",
/// empty when it cannot be read); for the .zip of a .zNN set, the number of
/// parts before it that its end record names (nullopt when it cannot be
/// read); and whether a path names an entry (a directory that may be
/// searched but not read still answers that).
struct VolumeProbe {
  std::function<std::vector<std::string>(const std::string& directory)> namesIn;
  std::function<std::optional<unsigned>(const std::string& zipPath)> partsBeforeZip;
  std::function<bool(const std::string& path)> exists;
};

/// The set `path` belongs to, or nullopt when its name is no part of a
/// split archive (a plain "x.zip" with no "x.z01" beside it is none).
std::optional<VolumeSet> volumeSetFor(const std::string& path, const VolumeProbe& probe);

/// The probe of the real file system: the directory's entries, the .zip's
/// end-of-central-directory record, and lstat. Nothing it does can wait:
/// a .zip that is not a regular file (a FIFO, a device) is never opened.
VolumeProbe fileSystemVolumeProbe();

}  // namespace unfurl
