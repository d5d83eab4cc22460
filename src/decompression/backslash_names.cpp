#include "decompression/backslash_names.h"

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "decompression/tree_walk.h"
#include "foundation/file_manager.h"

namespace unfurl {
namespace {

// "a\b\c" as its parts; nullopt when one is empty (but a last one, for a
// folder), "." or "..".
std::optional<std::vector<std::string>> partsOf(const std::string& name, bool* folder) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = name.find('\\', start);
    parts.push_back(name.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  *folder = parts.size() > 1 && parts.back().empty();
  if (*folder) parts.pop_back();
  for (const std::string& part : parts) {
    if (part.empty() || part == "." || part == "..") return std::nullopt;
  }
  return parts;
}

// The folder `name` in `fd`, made when missing; -1 when it cannot be had
// as a folder (a file or a link there).
int folderAt(int fd, const std::string& name) {
  if (::mkdirat(fd, name.c_str(), 0755) != 0 && errno != EEXIST) return -1;
  return ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Moves `name` of `top` to `parts` below it; false when left as it is.
bool moveTo(int top, const tree::Entry& entry, const std::vector<std::string>& parts, bool folder) {
  const std::string& name = entry.name;
  int fd = ::dup(top);
  if (fd < 0) return false;
  const std::size_t folders = folder ? parts.size() : parts.size() - 1;
  for (std::size_t i = 0; i < folders; ++i) {
    const int next = folderAt(fd, parts[i]);
    ::close(fd);
    if (next < 0) return false;
    fd = next;
  }
  bool moved = false;
  if (folder) {
    // A folder entry "a\b\": its own (empty, or holding what the tool
    // wrote into it) merges into a/b when empty; else it is left.
    moved = ::unlinkat(top, name.c_str(), AT_REMOVEDIR) == 0;
  } else {
    moved = renameAtWithoutReplacing(top, name, fd, parts.back(), entry.directory).ok();
  }
  ::close(fd);
  return moved;
}

}  // namespace

bool zipUsesBackslashSeparators(const std::vector<ZipDirectoryEntry>& entries) {
  bool backslash = false;
  for (const ZipDirectoryEntry& entry : entries) {
    if (entry.host != 0 && entry.host != 11 && entry.host != 14) return false;
    if (entry.name.find('/') != std::string::npos) return false;
    backslash = backslash || entry.name.find('\\') != std::string::npos;
  }
  return backslash;
}

BackslashSplit splitBackslashNames(int directoryFd) {
  BackslashSplit split;
  const int top = ::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return split;
  std::vector<tree::Entry> entries;
  if (tree::readEntries(top, entries)) {
    // In the order of their names, whatever the directory's: "a\b" goes
    // before "a\b\c".
    std::sort(entries.begin(), entries.end(),
              [](const tree::Entry& a, const tree::Entry& b) { return a.name < b.name; });
    // Folder entries last, once what goes into them has gone.
    for (const bool folders : {false, true}) {
      for (const tree::Entry& entry : entries) {
        if (entry.name.find('\\') == std::string::npos) continue;
        bool folder = false;
        std::optional<std::vector<std::string>> parts = partsOf(entry.name, &folder);
        if (folder != folders) continue;
        if (parts && folder && !entry.directory) parts.reset();
        if (parts && moveTo(top, entry, *parts, folder)) {
          ++split.moved;
        } else {
          split.left.push_back(entry.name);
        }
      }
    }
  }
  ::close(top);
  return split;
}

}  // namespace unfurl
