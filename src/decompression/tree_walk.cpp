/*
 * Works by directory descriptors and single names, so that no symbolic link inside the tree is
 * followed. readEntries lists a directory, linkTarget and replaceLink act on one link in it, and
 * openDirectoryAt goes down again from the top when walkTree cannot get back through "..".
 */
#include "decompression/tree_walk.h"

#include <cerrno>

#include "foundation/directory_entries.h"

namespace unfurl::tree {

int openDirectoryAt(int topFd, const std::vector<std::string>& components) {
  // A fresh descriptor leaves topFd open and its read position alone, and is the caller's to close
  // even when components is empty.
  int fd = ::openat(topFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const std::string& component : components) {
    if (fd < 0) return -1;
    const int next = ::openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  return fd;
}

bool readEntries(int fd, std::vector<Entry>& entries) {
  entries.clear();
  Result<std::vector<DirectoryEntry>> listed = directoryEntries(fd);
  if (!listed) return false;
  entries.reserve(listed->size());
  for (DirectoryEntry& entry : *listed) {
    bool isDirectory = entry.type == DT_DIR;
    bool isLink = entry.type == DT_LNK;
    // Some file systems give no type in a listing; if the look fails too, the entry counts as
    // neither directory nor link.
    if (entry.type == DT_UNKNOWN) {
      struct stat status {};
      const bool known = ::fstatat(fd, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
      isDirectory = known && S_ISDIR(status.st_mode);
      isLink = known && S_ISLNK(status.st_mode);
    }
    entries.push_back({std::move(entry.name), isDirectory, isLink});
  }
  return true;
}

std::string joined(const std::vector<std::string>& components, const std::string& last) {
  std::string path;
  for (const std::string& component : components) path += component + "/";
  return path + last;
}

std::optional<std::string> linkTarget(int fd, const std::string& name) {
  std::string target(4096, '\0');
  const ssize_t length = ::readlinkat(fd, name.c_str(), target.data(), target.size());
  // readlinkat cuts a long target without an error, so a full buffer is refused: 4095 bytes pass,
  // 4096 do not.
  if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(length));
  return target;
}

bool replaceLink(int fd, const std::string& name, const std::string& target) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temporary = ".unfurl-link-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    if (::symlinkat(target.c_str(), fd, temporary.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (::renameat(fd, temporary.c_str(), fd, name.c_str()) != 0) {
      // unlinkat may change errno, and the caller needs the rename's.
      const int error = errno;
      ::unlinkat(fd, temporary.c_str(), 0);
      errno = error;
      return false;
    }
    return true;
  }
  errno = EEXIST;
  return false;
}

}  // namespace unfurl::tree
