// A small disk for tests of what fills one: a tmpfs mounted in a mount
// namespace of the test's own (so no other process sees it), and the least
// free space it had while something ran.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace unfurl::test {

/// What an ordinary user may still write on the file system holding
/// `path`; 0 when it cannot be learnt.
std::uint64_t availableSpaceAt(const std::string& path);

/// A tmpfs of `size` ("512m") at `path`, in a mount namespace that the
/// calling thread enters first (its mounts private, so nothing leaks out);
/// children and threads started from that thread afterwards are in it too.
/// Needs root.
class PrivateDisk {
 public:
  PrivateDisk(const std::string& path, const std::string& size);
  ~PrivateDisk();
  PrivateDisk(const PrivateDisk&) = delete;
  PrivateDisk& operator=(const PrivateDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  /// The reserve the shipped MinimumFreeDiskSpace keeps on it: 5 % of its
  /// size (at most 1 GiB).
  std::uint64_t defaultReserve() const;

 private:
  std::string path_;
  bool mounted_ = false;
  std::string error_;
};

/// The least free space of the file system holding `path` over the
/// object's life (until least()), sampled about every 100 µs from a thread
/// of its own.
class LeastFreeSpace {
 public:
  explicit LeastFreeSpace(const std::string& path);
  ~LeastFreeSpace();
  LeastFreeSpace(const LeastFreeSpace&) = delete;
  LeastFreeSpace& operator=(const LeastFreeSpace&) = delete;
  /// Stops the sampling; the least seen.
  std::uint64_t least();

 private:
  std::string path_;
  std::atomic<bool> done_{false};
  std::atomic<std::uint64_t> least_;
  std::thread thread_;
};

}  // namespace unfurl::test
