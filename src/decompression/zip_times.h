// 7-Zip on Linux reads a zip entry's MS-DOS time (local time, no zone)
// with the offset from UTC that holds today, not the one of the entry's
// date: unpacked in winter, a file of a summer's noon in Berlin is dated
// 13:00. Where no entry of the zip holds a UTC time as well, Unfurl puts
// each such time right once the tool has run.
#pragma once

#include <cstddef>
#include <vector>

#include "decompression/zip_directory.h"

namespace unfurl {

/// Gives each file and folder below the open directory `directoryFd`
/// (links untouched, never followed) whose modification time is one of
/// `entries`' MS-DOS times read with today's offset that time read with
/// the offset of its own date. Nothing is changed when some entry holds a
/// UTC time, or when today's offset is that of every date. Returns how
/// many entries were changed.
std::size_t restoreZipLocalTimes(int directoryFd, const std::vector<ZipDirectoryEntry>& entries);

}  // namespace unfurl
