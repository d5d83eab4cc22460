// The central directory of a zip, read for the fixes Unfurl makes after
// 7-Zip has unpacked one: which system made each entry, its name as
// stored, its MS-DOS time and whether it also holds a time in UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace unfurl {

struct ZipDirectoryEntry {
  /// The "made by" system: 0 MS-DOS (FAT), 3 Unix, 11 NTFS, 14 VFAT ...
  unsigned host = 0;
  /// The name's bytes as stored.
  std::string name;
  /// The modification time in MS-DOS form (local time, two-second steps).
  std::uint16_t dosTime = 0;
  std::uint16_t dosDate = 0;
  /// Whether an extra field gives the time in UTC as well (extended
  /// timestamp "UT", NTFS times, Info-ZIP's old Unix field "UX").
  bool hasUtcTime = false;
};

/// The entries of the central directory of the zip at `path`, in order;
/// nullopt when it cannot be read (no zip, a Zip64 directory, a cut file,
/// a directory larger than 64 MiB).
std::optional<std::vector<ZipDirectoryEntry>> readZipDirectory(const std::string& path);

}  // namespace unfurl
