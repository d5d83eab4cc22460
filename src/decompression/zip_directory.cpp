/*
 * Works back from the end of the file: it finds the end record in the tail, takes the entry count
 * and the directory's size from it, reads that many bytes just before it and steps through the
 * entries. A failure on the way gives nullopt, not the entries read so far. little() checks no
 * bounds, so the code calling it first makes sure that the bytes are there.
 */
#include "decompression/zip_directory.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace unfurl {
namespace {

constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
// The end record and the longest comment after it.
constexpr std::size_t kEndSearch = 22 + 0xffff;
// A central directory larger than this is not read.
constexpr std::size_t kLargestDirectory = 64 * 1024 * 1024;

// Reads a little-endian number from its last byte down: the bytes 34 12 give 0x12, then 0x1234.
// Four bytes are the most that fit the result.
std::uint32_t little(const std::string& data, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(data[at + i]);
  return value;
}

// pread may return fewer bytes than asked for, so the rest is read in a loop. End of file before
// `size` bytes counts as failure.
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

// Whether the extra fields `extra` give a UTC modification time.
bool extraHoldsUtcTime(const std::string& extra) {
  // Each field is a two-byte id, a two-byte size and the data, so a field of size 5 moves `at` on
  // by 9.
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const std::uint32_t id = little(extra, at, 2);
    const std::size_t size = little(extra, at + 2, 2);
    if (at + 4 + size > extra.size()) break;
    // "UT" with its modification-time flag; NTFS; Info-ZIP Unix "UX".
    if (id == 0x5455 && size >= 1 && (static_cast<unsigned char>(extra[at + 4]) & 1) != 0) return true;
    if (id == 0x000a || id == 0x5855) return true;
    at += 4 + size;
  }
  return false;
}

std::optional<std::vector<ZipDirectoryEntry>> entriesOf(const std::string& directory, std::size_t count) {
  std::vector<ZipDirectoryEntry> entries;
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // The length test must come first, as it keeps little() within the string.
    if (at + 46 > directory.size() || little(directory, at, 4) != kDirectoryEntry) return std::nullopt;
    ZipDirectoryEntry entry;
    entry.host = static_cast<unsigned char>(directory[at + 5]);
    entry.dosTime = static_cast<std::uint16_t>(little(directory, at + 12, 2));
    entry.dosDate = static_cast<std::uint16_t>(little(directory, at + 14, 2));
    const std::size_t nameLength = little(directory, at + 28, 2);
    const std::size_t extraLength = little(directory, at + 30, 2);
    const std::size_t commentLength = little(directory, at + 32, 2);
    if (at + 46 + nameLength + extraLength > directory.size()) return std::nullopt;
    entry.name = directory.substr(at + 46, nameLength);
    entry.hasUtcTime = extraHoldsUtcTime(directory.substr(at + 46 + nameLength, extraLength));
    entries.push_back(std::move(entry));
    at += 46 + nameLength + extraLength + commentLength;
  }
  return entries;
}

}  // namespace

std::optional<std::vector<ZipDirectoryEntry>> readZipDirectory(const std::string& path) {
  // O_NONBLOCK keeps the opening of a FIFO from waiting for a writer; the S_ISREG test then turns
  // it away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  std::optional<std::vector<ZipDirectoryEntry>> result;
  std::string tail;
  // An end record without a comment has 22 bytes. A smaller size would also make the unsigned
  // `searched - 22` below wrap round.
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 22) {
    const std::size_t size = static_cast<std::size_t>(status.st_size);
    const std::size_t searched = std::min(size, kEndSearch);
    if (readAt(fd, tail, searched, static_cast<off_t>(size - searched))) {
      // Tries offsets from `searched - 22` down to 0, so the signature nearest the end is taken.
      // The search stops there, even if its directory proves unreadable.
      for (std::size_t at = searched - 22 + 1; at-- > 0;) {
        if (little(tail, at, 4) != kEndOfDirectory) continue;
        const std::size_t count = little(tail, at + 10, 2);
        const std::size_t directorySize = little(tail, at + 12, 4);
        // The record's offset in the whole file: with size 100000, searched 65557 and at 65535 it
        // is 99978.
        const std::size_t endAt = size - searched + at;
        // The directory ends where the end record starts (a program stub
        // before the zip moves its stated offset).
        if (count == 0xffff || directorySize > kLargestDirectory || directorySize > endAt) break;
        std::string directory;
        if (readAt(fd, directory, directorySize, static_cast<off_t>(endAt - directorySize))) {
          result = entriesOf(directory, count);
        }
        break;
      }
    }
  }
  ::close(fd);
  return result;
}

}  // namespace unfurl
