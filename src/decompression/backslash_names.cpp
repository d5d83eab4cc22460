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

constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
// The end record and the longest comment after it.
constexpr std::size_t kEndSearch = 22 + 0xffff;
// A central directory larger than this is not read.
constexpr std::size_t kLargestDirectory = 64 * 1024 * 1024;

std::uint32_t little(const std::string& data, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(data[at + i]);
  return value;
}

bool readAt(int fd, std::string& data, std::size_t size, off_t offset) {
  data.resize(size);
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t n = ::pread(fd, data.data() + filled, size - filled, offset + static_cast<off_t>(filled));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    filled += static_cast<std::size_t>(n);
  }
  return true;
}

// Whether the central directory `directory` (of `count` entries) is all
// of FAT, NTFS or VFAT, with a "\" in some name and "/" in none.
bool windowsNamesWithBackslashes(const std::string& directory, std::size_t count) {
  std::size_t at = 0;
  bool backslash = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (at + 46 > directory.size() || little(directory, at, 4) != kDirectoryEntry) return false;
    const unsigned host = static_cast<unsigned char>(directory[at + 5]);
    if (host != 0 && host != 11 && host != 14) return false;
    const std::size_t nameLength = little(directory, at + 28, 2);
    const std::size_t extraLength = little(directory, at + 30, 2);
    const std::size_t commentLength = little(directory, at + 32, 2);
    if (at + 46 + nameLength > directory.size()) return false;
    const std::string name = directory.substr(at + 46, nameLength);
    if (name.find('/') != std::string::npos) return false;
    backslash = backslash || name.find('\\') != std::string::npos;
    at += 46 + nameLength + extraLength + commentLength;
  }
  return backslash;
}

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

bool zipUsesBackslashSeparators(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  bool result = false;
  std::string tail;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 22) {
    const std::size_t size = static_cast<std::size_t>(status.st_size);
    const std::size_t searched = std::min(size, kEndSearch);
    if (readAt(fd, tail, searched, static_cast<off_t>(size - searched))) {
      for (std::size_t at = searched - 22 + 1; at-- > 0;) {
        if (little(tail, at, 4) != kEndOfDirectory) continue;
        const std::size_t count = little(tail, at + 10, 2);
        const std::size_t directorySize = little(tail, at + 12, 4);
        const std::size_t endAt = size - searched + at;
        // The directory ends where the end record starts (a program stub
        // before the zip moves its stated offset).
        if (count == 0xffff || directorySize > kLargestDirectory || directorySize > endAt) break;
        std::string directory;
        if (readAt(fd, directory, directorySize, static_cast<off_t>(endAt - directorySize))) {
          result = windowsNamesWithBackslashes(directory, count);
        }
        break;
      }
    }
  }
  ::close(fd);
  return result;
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
