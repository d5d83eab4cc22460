// Walking an unpacked tree through directory descriptors, never through a
// link: what the checks made once a tool has run share.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace unfurl::tree {

/// Opens the directory at `components` below `topFd`, one component at a
/// time and never through a link; -1 when it cannot be opened.
int openDirectoryAt(int topFd, const std::vector<std::string>& components);

struct Entry {
  std::string name;
  bool directory = false;
  bool link = false;
};

/// The entries of the open directory `fd` (which stays open); false when it
/// cannot be read.
bool readEntries(int fd, std::vector<Entry>& entries);

/// `components` and then `last`, joined by slashes.
std::string joined(const std::vector<std::string>& components, const std::string& last);

/// The target of the link `name` in the open directory `fd`; nullopt when
/// it cannot be read.
std::optional<std::string> linkTarget(int fd, const std::string& name);

/// Makes the link `name` in `fd` point at `target` instead, by a new link
/// renamed over it; false (errno set) when that cannot be done.
bool replaceLink(int fd, const std::string& name, const std::string& target);

/// Calls `visit(components, fd, entries)` for every directory of the tree
/// that can be read, the top first, each before what it holds; `visit`
/// returns the names (after any renaming) of the subdirectories to go into,
/// or nullopt to stop the walk (walkTree then returns false). Goes down
/// through each subdirectory's descriptor and back up through "..", checked
/// to be the directory it came from (else reopened from the top), so it
/// holds two descriptors at a time and costs the same at any depth.
template <typename Visit>
bool walkTree(int topFd, Visit visit) {
  struct Level {
    std::vector<std::string> pending;  // subdirectories still to go into, the next last
    dev_t device = 0;
    ino_t inode = 0;
  };
  std::vector<std::string> components;
  std::vector<Level> levels;
  std::vector<Entry> entries;
  int fd = ::openat(topFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  // Visits the directory `fd` is open on; false when the walk stops.
  auto enter = [&]() {
    Level level;
    struct stat status {};
    if (::fstat(fd, &status) == 0) {
      level.device = status.st_dev;
      level.inode = status.st_ino;
    }
    if (readEntries(fd, entries)) {
      std::optional<std::vector<std::string>> subdirectories = visit(components, fd, entries);
      if (!subdirectories) return false;
      level.pending.assign(subdirectories->rbegin(), subdirectories->rend());
    }
    levels.push_back(std::move(level));
    return true;
  };
  bool finished = enter();
  while (finished && !levels.empty()) {
    if (!levels.back().pending.empty()) {
      std::string name = std::move(levels.back().pending.back());
      levels.back().pending.pop_back();
      const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) continue;
      ::close(fd);
      fd = child;
      components.push_back(std::move(name));
      finished = enter();
      continue;
    }
    levels.pop_back();
    if (levels.empty()) break;
    components.pop_back();
    int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat status {};
    if (parent >= 0 && (::fstat(parent, &status) != 0 || status.st_dev != levels.back().device ||
                        status.st_ino != levels.back().inode)) {
      ::close(parent);
      parent = -1;
    }
    if (parent < 0) parent = openDirectoryAt(topFd, components);
    ::close(fd);
    fd = parent;
    if (fd < 0) break;
  }
  if (fd >= 0) ::close(fd);
  return finished;
}

}  // namespace unfurl::tree
