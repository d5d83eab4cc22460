/*
 * Works out, for each entry's MS-DOS time, the timestamp the unpacking tool will have written and
 * the one it should have been, and then replaces the first by the second throughout the unpacked
 * tree. Files are matched by their timestamp alone, not by name, so the map has to be complete
 * before the walk starts.
 */
#include "decompression/zip_times.h"

#include <ctime>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>

#include "decompression/tree_walk.h"

namespace unfurl {
namespace {

// The MS-DOS date and time as a broken-down local time; nullopt for one
// no clock shows (month 0, hour 25 ...).
std::optional<std::tm> dosBrokenDown(std::uint16_t date, std::uint16_t time) {
  std::tm broken{};
  // The date 0x58ef holds year 44, month 7 and day 15: tm_year 124, tm_mon 6, which is 15 July
  // 2024.
  broken.tm_year = 80 + (date >> 9);
  broken.tm_mon = ((date >> 5) & 0x0f) - 1;
  broken.tm_mday = date & 0x1f;
  broken.tm_hour = time >> 11;
  broken.tm_min = (time >> 5) & 0x3f;
  broken.tm_sec = (time & 0x1f) * 2;
  if (broken.tm_mon < 0 || broken.tm_mon > 11 || broken.tm_mday == 0 || broken.tm_hour > 23 || broken.tm_min > 59 ||
      broken.tm_sec > 59) {
    return std::nullopt;
  }
  return broken;
}

}  // namespace

std::size_t restoreZipLocalTimes(int directoryFd, const std::vector<ZipDirectoryEntry>& entries) {
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  if (::localtime_r(&now, &today) == nullptr) return 0;
  // What 7-Zip made of each time, and what it stands for.
  std::map<std::time_t, std::time_t> corrected;
  for (const ZipDirectoryEntry& entry : entries) {
    // One UTC time is enough to leave the whole tree alone, whatever has been gathered so far.
    if (entry.hasUtcTime) return 0;
    std::optional<std::tm> broken = dosBrokenDown(entry.dosDate, entry.dosTime);
    if (!broken) continue;
    // timegm and mktime may both rewrite their argument, so each gets its own copy.
    std::tm asUtc = *broken;
    // Noon in a Berlin July, unpacked in winter, gives 11:00 UTC here (offset 3600); mktime below
    // gives the right 10:00 UTC.
    const std::time_t withTodaysOffset = ::timegm(&asUtc) - today.tm_gmtoff;
    std::tm local = *broken;
    // -1 lets mktime find out whether summer time held on that date.
    local.tm_isdst = -1;
    const std::time_t right = std::mktime(&local);
    if (right != static_cast<std::time_t>(-1) && right != withTodaysOffset) corrected[withTodaysOffset] = right;
  }
  if (corrected.empty()) return 0;
  std::size_t changed = 0;
  tree::walkTree(directoryFd, [&](const std::vector<std::string>&, int fd, const std::vector<tree::Entry>& found) {
    std::vector<std::string> subdirectories;
    for (const tree::Entry& entry : found) {
      if (entry.link) continue;
      if (entry.directory) subdirectories.push_back(entry.name);
      struct stat status {};
      if (::fstatat(fd, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // MS-DOS times are whole seconds, so a timestamp with a fraction did not come from one.
      if (status.st_mtim.tv_nsec != 0 || !(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))) continue;
      auto it = corrected.find(status.st_mtim.tv_sec);
      if (it == corrected.end()) continue;
      // UTIME_OMIT leaves the access time as it is.
      const struct timespec times[2] = {{0, UTIME_OMIT}, {it->second, 0}};
      if (::utimensat(fd, entry.name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0) ++changed;
    }
    return std::optional<std::vector<std::string>>(std::move(subdirectories));
  });
  return changed;
}

}  // namespace unfurl
