// A tool's standard error as it is kept: its first and its last bytes, a
// mebibyte of each, with a line counting what was left out between them.
// The memory stays bounded however much the tool writes (a tool
// complaining about each of millions of members writes hundreds of
// megabytes), and what a failure's report needs is kept: how it began
// (the first complaint) and how it ended (the tool's last word).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace unfurl {

/// How much of a program's standard error is kept: its first and its last
/// bytes, this many of each. What lies between is left out, and one line
/// (standardErrorLeftOutLine with the number of bytes) stands in its place.
inline constexpr std::size_t kStandardErrorHeadBytes = std::size_t{1} << 20;
inline constexpr std::size_t kStandardErrorTailBytes = std::size_t{1} << 20;

/// The line that stands for `count` bytes left out, on a line of its own
/// ("\n[unfurl: N bytes of standard error left out here]\n"), through the
/// bundle's strings tables.
std::string standardErrorLeftOutLine(std::uint64_t count);

/// The bytes read so far: the first kStandardErrorHeadBytes, the last
/// kStandardErrorTailBytes and the count of those between.
class ErrorBuffer {
 public:
  /// One read(2) from `fd`; its result and errno.
  ssize_t readFrom(int fd);

  /// Appends `size` bytes at `data`.
  void append(const char* data, std::size_t size);

  /// Appends what was kept to `out` (with the line that counts the bytes
  /// left out, where they were) and empties this.
  void moveInto(std::string& out);

 private:
  std::array<char, 64 * 1024> buffer_{};
  std::string head_;
  std::vector<char> tail_;  // a ring: tailSize_ bytes from tailStart_
  std::size_t tailStart_ = 0;
  std::size_t tailSize_ = 0;
  std::uint64_t leftOut_ = 0;
};

/// Everything `fd` gives until end of file (or an error other than EINTR),
/// kept as ErrorBuffer keeps it.
std::string readKeepingEnds(int fd);

}  // namespace unfurl
