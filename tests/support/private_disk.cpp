/*
 * Mounts a tmpfs in a private mount namespace and tracks how little space was left on a file
 * system. LeastFreeSpace calls availableSpaceAt from its own thread until least() or the
 * destructor stops and joins it.
 */
#include "support/private_disk.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include "support/tree.h"

namespace unfurl::test {

std::uint64_t availableSpaceAt(const std::string& path) {
  struct statvfs status {};
  if (::statvfs(path.c_str(), &status) != 0) return 0;
  return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
}

PrivateDisk::PrivateDisk(const std::string& path, const std::string& size) : path_(path) {
  makeDirectories(path);
  // The mounts are made private before the tmpfs is added, or it could propagate to the namespace
  // left behind. The chain stops at the first failure, so errno belongs to that call.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()) != 0) {
    error_ = std::strerror(errno);
    return;
  }
  mounted_ = true;
}

PrivateDisk::~PrivateDisk() {
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

std::uint64_t PrivateDisk::defaultReserve() const {
  struct statvfs status {};
  if (::statvfs(path_.c_str(), &status) != 0) return 0;
  // A 512 MiB disk gives 26843545 bytes; from 20 GiB upwards the 1 GiB cap applies.
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(status.f_blocks) * status.f_frsize / 20,
                                 std::uint64_t{1} << 30);
}

LeastFreeSpace::LeastFreeSpace(const std::string& path) : path_(path), least_(availableSpaceAt(path)) {
  thread_ = std::thread([this] {
    while (!done_) {
      least_ = std::min<std::uint64_t>(least_, availableSpaceAt(path_));
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
}

LeastFreeSpace::~LeastFreeSpace() { least(); }

std::uint64_t LeastFreeSpace::least() {
  done_ = true;
  // The destructor calls least() again, when the thread may already be joined.
  if (thread_.joinable()) thread_.join();
  return least_;
}

}  // namespace unfurl::test
