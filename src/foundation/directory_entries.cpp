/*
 * Lists an open directory through a second descriptor, either as names with their types or, built
 * on that, as names alone.
 */
#include "foundation/directory_entries.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace unfurl {

Result<std::vector<DirectoryEntry>> directoryEntries(int directoryFd, std::size_t limit) {
  // A descriptor of its own: readdir moves the offset of the one it reads.
  const int fd = ::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Status::IOError("", errno);
  DIR* stream = ::fdopendir(fd);
  // The stream owns `fd` only once fdopendir succeeds, so here it is closed by hand, after errno
  // is saved from being overwritten.
  if (stream == nullptr) {
    const int error = errno;
    ::close(fd);
    return Status::IOError("", error);
  }
  std::vector<DirectoryEntry> entries;
  int error = 0;
  while (entries.size() < limit) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    entries.push_back({entry->d_name, entry->d_type});
  }
  ::closedir(stream);
  // A read that fails midway discards the entries gathered so far, so a partial list never passes
  // for a whole one.
  if (error != 0) return Status::IOError("", error);
  return entries;
}

Result<std::vector<std::string>> directoryNames(int directoryFd, std::size_t limit) {
  Result<std::vector<DirectoryEntry>> entries = directoryEntries(directoryFd, limit);
  if (!entries) return entries.status();
  std::vector<std::string> names;
  names.reserve(entries->size());
  for (DirectoryEntry& entry : *entries) names.push_back(std::move(entry.name));
  return names;
}

}  // namespace unfurl
