// The disk guard: while a tool runs, the free space of the file system it
// writes to is sampled, and the tool's process group is ended before that
// space falls below a reserve, so that no archive, however it is packed,
// can fill the disk. The reserve comes from the setting
// MinimumFreeDiskSpace (see parseDiskReserve).
//
// The guard samples from a thread of its own, so that a front end busy
// elsewhere (a dialog open in the desktop while a tool runs) cannot hold
// it up. Between two samples a tool may write a good deal, so it stops the
// run with room to spare: once the space left is within
// kDiskGuardLookAheadSeconds of writing at the fastest speed seen so far
// (plus kDiskGuardSlackBytes) of the reserve.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/types.h>
#include <thread>

#include "foundation/status.h"

namespace unfurl {

/// How much of a file system is kept free: the smaller of a share of its
/// size and a number of bytes, each when given. Neither given: no reserve.
struct DiskReserve {
  /// A share of the file system's size, from 0 to 1 (0.05 for 5 %).
  std::optional<double> fraction;
  std::optional<std::uint64_t> bytes;

  /// The reserve on a file system of `size` bytes.
  std::uint64_t bytesFor(std::uint64_t size) const;
  /// Whether no reserve is kept on any file system (the guard is off).
  bool off() const;
};

/// The setting's text: one or two amounts, separated by blanks or a comma,
/// of which the smaller counts. An amount is a size in bytes, whole or with
/// a decimal fraction, that may end in K, M, G or T (powers of 1024, with
/// an optional "B" or "iB" after them: "512M", "1.5GiB"), or a percentage
/// of the file system's size ("5%"). "0" turns the guard off. nullopt when
/// the text is no such thing.
std::optional<DiskReserve> parseDiskReserve(std::string_view text);

/// The shipped value of MinimumFreeDiskSpace: 5 % of the file system, at
/// most 1 GiB.
inline constexpr const char* kDefaultDiskReserve = "5% 1G";

/// Room a file system has, as statvfs tells it: its size, and what an
/// ordinary user may still write (blocks kept for root do not count).
struct DiskSpace {
  std::uint64_t size = 0;
  std::uint64_t available = 0;
};

/// The room of the file system holding the open file `fd`; the system's
/// error when it cannot be learnt.
Result<DiskSpace> diskSpaceOf(int fd);

/// How often the guard samples, at most (a file system whose statvfs takes
/// long, a network one, is sampled less often: see DiskGuard).
inline constexpr double kDiskGuardIntervalSeconds = 0.002;
/// The guard stops a run while it could still write for this long, at the
/// fastest speed seen, without reaching the reserve.
inline constexpr double kDiskGuardLookAheadSeconds = 0.1;
/// And this much more, always: for the writes already under way when it
/// stops, and for what a tool writes before the first samples tell its
/// speed (a fast one writes 1 to 2 GB/s to memory: a few MB in the first
/// interval).
inline constexpr std::uint64_t kDiskGuardSlackBytes = std::uint64_t{4} << 20;

/// The guard's decisions from successive samples of the space left. Pure:
/// it is told the time and the space, and says what is to be done.
class DiskWatch {
 public:
  enum class Verdict {
    /// Nothing to do.
    Go,
    /// End the run (TERM to its process group): too little room is left.
    Stop,
    /// The stopped run still writes (the space left has shrunk by more
    /// than kDiskGuardSlackBytes since the stop): KILL its group.
    Kill,
  };

  explicit DiskWatch(std::uint64_t reserveBytes) : reserve_(reserveBytes) {}

  /// A sample: `available` bytes left at `seconds` since the first one.
  Verdict add(double seconds, std::uint64_t available);

  bool stopped() const { return stopped_; }
  /// The space left when the run was stopped.
  std::uint64_t availableAtStop() const { return availableAtStop_; }
  /// The room the guard now keeps above the reserve: kDiskGuardSlackBytes
  /// plus what the fastest writing seen would write in
  /// kDiskGuardLookAheadSeconds.
  std::uint64_t headroom() const;

 private:
  std::uint64_t reserve_;
  std::optional<std::pair<double, std::uint64_t>> last_;
  double fastest_ = 0;  // bytes per second
  bool stopped_ = false;
  bool killed_ = false;
  double stoppedAt_ = 0;
  std::uint64_t availableAtStop_ = 0;
};

/// Watches the file system holding one run's output while the run goes on.
class DiskGuard {
 public:
  /// `fd` (not owned; open for the guard's life) is on the file system to
  /// watch; a negative one, a reserve that is off, or a file system whose
  /// room cannot be learnt make a guard that does nothing.
  DiskGuard(int fd, const DiskReserve& reserve);
  ~DiskGuard();
  DiskGuard(const DiskGuard&) = delete;
  DiskGuard& operator=(const DiskGuard&) = delete;

  /// Whether the run may start: false (the guard then counts as stopped)
  /// when the file system is at its reserve (and the slack) already.
  bool roomToStart();
  /// Samples from a thread of its own until finish(), calling `signal`
  /// (TERM, or KILL) to end the run when it must. `signal` is called on
  /// that thread.
  void watch(std::function<void(int signal)> signal);
  /// Stops sampling; once it returns, `signal` is called no more (so the
  /// run's process may be reaped).
  void finish();

  /// Whether there is anything to watch.
  bool active() const { return watch_.has_value(); }
  /// Whether the guard stopped the run (or kept it from starting).
  bool stopped() const { return stopped_.load(); }
  /// The space left when it did.
  std::uint64_t availableAtStop() const { return availableAtStop_.load(); }

 private:
  void sampleLoop(std::function<void(int signal)> signal);

  int fd_;
  std::optional<DiskWatch> watch_;
  // The time of the first sample.
  std::chrono::steady_clock::time_point start_{};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finishing_ = false;
  std::atomic<bool> stopped_{false};
  std::atomic<std::uint64_t> availableAtStop_{0};
};

}  // namespace unfurl
