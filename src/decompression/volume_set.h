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
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace unfurl {

struct VolumeSet {
  /// The part that opens the set: the first of the numbered names, or the
  /// .zip of a .zNN set.
  std::string firstPart;
  /// The parts the set needs that are not there, in order, as paths
  /// spelt like the one opened.
  std::vector<std::string> missingParts;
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
/// end-of-central-directory record, and lstat.
VolumeProbe fileSystemVolumeProbe();

}  // namespace unfurl
