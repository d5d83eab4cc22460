// Zips written on Windows by tools that put "\" between the folders of a
// name (PowerShell's Compress-Archive, .NET before 4.6.1): 7-Zip on Linux
// keeps such a name whole, a file "Project\src\main.c" in the top folder.
// Once the tool has run, those names become the folders they stand for.
#pragma once

#include <string>
#include <vector>

#include "decompression/zip_directory.h"

namespace unfurl {

/// Whether the zip of central directory `entries` was made on MS-DOS or
/// Windows ("made by" FAT, NTFS or VFAT in every entry) and its names hold
/// "\" and never "/": the zips whose "\" is a separator.
bool zipUsesBackslashSeparators(const std::vector<ZipDirectoryEntry>& entries);

/// What splitting the names did.
struct BackslashSplit {
  /// How many entries went into folders.
  std::size_t moved = 0;
  /// Names left as they are: a part empty, "." or "..", or a place taken.
  std::vector<std::string> left;
};

/// Moves each entry of the top of the open directory `directoryFd` whose
/// name holds "\" to the folders it names ("a\b\c" to a/b/c), made as
/// needed; an entry whose name ends in "\" is a folder and merges into the
/// one of its name. Never through a link, never over an entry.
BackslashSplit splitBackslashNames(int directoryFd);

}  // namespace unfurl
