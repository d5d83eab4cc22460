// How far a running tool has come, measured from the outside: the read
// offset of the archive file in every process of the tool's process group
// (each open descriptor's "pos:" in /proc/<pid>/fdinfo), against the file's
// size. It works for every format and every tool alike, whether the tool
// opens the file itself, gets it as standard input or reads it through a
// pipe from another process of its group. From successive samples come the
// speed and the time left.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace unfurl {

/// A file as the kernel knows it (device and inode), with its size when it
/// was looked at.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
};

/// The identity of the regular file at `path` (links followed); nullopt for
/// anything else (a FIFO, a device, a directory) or when it cannot be seen.
std::optional<FileIdentity> identifyFile(const std::string& path);

/// The offset on the "pos:" line of a /proc/<pid>/fdinfo/<fd> text.
std::optional<std::uint64_t> positionInFdinfo(std::string_view text);

/// The process group and session (fields 5 and 6) of a /proc/<pid>/stat
/// text. The command name in parentheses may itself hold spaces and ")".
struct ProcessGroupIds {
  pid_t group = 0;
  pid_t session = 0;
};
std::optional<ProcessGroupIds> groupIdsInStat(std::string_view text);

/// The furthest read offset of `file` among the processes of the process
/// group (or session) `group`, over every descriptor that has it open (the
/// descriptor's file compared by device and inode, never by name); nullopt
/// when none of them has it open. `procRoot` is where proc(5) is mounted.
std::optional<std::uint64_t> furthestReadOffset(pid_t group, const FileIdentity& file,
                                                const std::string& procRoot = "/proc");

/// What can be said of a run's progress: each part nullopt when unknown.
struct ProgressEstimate {
  /// Of the whole, from 0 to 1.
  std::optional<double> fraction;
  std::optional<double> bytesPerSecond;
  /// Unknown at no speed, and once the whole file has been read.
  std::optional<double> secondsLeft;

  bool known() const { return fraction.has_value(); }
};

/// Speed and time left from (time, offset) samples of one file of `total`
/// bytes. The speed is taken over the last `windowSeconds`; a sample whose
/// offset is before the last one's (a tool that went back to read another
/// part) starts the measuring over from there.
class ProgressMeter {
 public:
  explicit ProgressMeter(std::uint64_t total, double windowSeconds = 3.0)
      : total_(total), window_(windowSeconds) {}

  /// A sample at `seconds` since the start; nullopt when no process had
  /// the file open then.
  void add(double seconds, std::optional<std::uint64_t> offset);
  ProgressEstimate estimate() const;

 private:
  std::uint64_t total_;
  double window_;
  std::optional<std::uint64_t> current_;
  std::deque<std::pair<double, std::uint64_t>> samples_;
};

/// Watches one run: the file is looked at before the run (watch), the
/// process group once it is known (start); sample() reads /proc at most
/// every `intervalSeconds` and otherwise gives the last estimate.
class ReadProgress {
 public:
  explicit ReadProgress(double intervalSeconds = 0.25) : interval_(intervalSeconds) {}

  /// The file the next run reads (empty for none: the progress stays
  /// unknown). Forgets the previous run.
  void watch(const std::string& path);
  /// The run's process group (the id of its leader).
  void start(pid_t group);
  /// The run has ended: nothing more is read, and the next run watches
  /// only what it is given.
  void stop();

  ProgressEstimate sample(double elapsedSeconds);
  /// The name of the file watched (its last component), empty for none.
  const std::string& fileName() const { return name_; }

 private:
  double interval_;
  std::string name_;
  std::optional<FileIdentity> file_;
  std::optional<ProgressMeter> meter_;
  pid_t group_ = 0;
  std::optional<double> lastSample_;
  ProgressEstimate estimate_;
};

/// "12.3 MB/s": a rate in bytes per second in decimal units (B, kB, MB, GB).
std::string formatRate(double bytesPerSecond);
/// "1:05" or "1:02:03": whole seconds as minutes and seconds, with hours
/// when there are any.
std::string formatDuration(double seconds);

}  // namespace unfurl
