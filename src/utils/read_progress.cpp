/*
 * Estimates how far a group of processes has read into a file from the offsets of their open
 * descriptors under /proc, and turns them into a fraction, a rate and a time left.
 * ReadProgress::sample drives this: furthestReadOffset finds the offset, and ProgressMeter keeps a
 * window of samples and computes the estimate from it. watch has to come before start, since it
 * begins with stop, which clears the group. The functions at the end format a rate and a duration
 * as text.
 */
#include "utils/read_progress.h"

#include "foundation/directory_entries.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/path.h"

namespace unfurl {
namespace {

// The first `limit` bytes of the file `name` in the directory open as
// `directoryFd` (proc files are small); empty when it cannot be read.
std::string readSmallFile(int directoryFd, const char* name, std::size_t limit = 4096) {
  const int fd = ::openat(directoryFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  std::string text(limit, '\0');
  std::size_t filled = 0;
  // A read may give less than was asked, so it is repeated until the limit, the end of the file or
  // an error; what was read before an error is still returned.
  while (filled < limit) {
    const ssize_t count = ::read(fd, text.data() + filled, limit - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    filled += static_cast<std::size_t>(count);
  }
  ::close(fd);
  text.resize(filled);
  return text;
}

// Tells the entries named by a pid or a descriptor number from others in the same directory, such
// as "self"; an empty name is no number.
bool isNumber(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name)
    if (*name < '0' || *name > '9') return false;
  return true;
}

// Skips blanks, which from_chars does not do itself, and parses the number at the front, ignoring
// what follows it. No digits, or a value that does not fit Number, gives nullopt.
template <class Number>
std::optional<Number> numberAt(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// The furthest offset of `file` among the descriptors of the process whose
// /proc directory is open as `processFd`.
std::optional<std::uint64_t> furthestInProcess(int processFd, const FileIdentity& file) {
  const int fdDirectory = ::openat(processFd, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fdDirectory < 0) return std::nullopt;
  const int fdinfoDirectory = ::openat(processFd, "fdinfo", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const Result<std::vector<std::string>> names = directoryNames(fdDirectory);
  std::optional<std::uint64_t> furthest;
  if (names && fdinfoDirectory >= 0) {
    for (const std::string& name : *names) {
      if (!isNumber(name.c_str())) continue;
      // The link is followed to the open file itself, whatever its name.
      struct stat status {};
      if (::fstatat(fdDirectory, name.c_str(), &status, 0) != 0) continue;
      if (status.st_dev != file.device || status.st_ino != file.inode) continue;
      // The offset comes from the fdinfo entry of the same number. If the descriptor was closed in
      // the meantime, the text is empty and no position is found.
      if (std::optional<std::uint64_t> position = positionInFdinfo(readSmallFile(fdinfoDirectory, name.c_str()))) {
        if (!furthest || *position > *furthest) furthest = position;
      }
    }
  }
  ::close(fdDirectory);
  if (fdinfoDirectory >= 0) ::close(fdinfoDirectory);
  return furthest;
}

}  // namespace

std::optional<FileIdentity> identifyFile(const std::string& path) {
  struct stat status {};
  // The path is followed through links, so the identity is that of the file a process would have
  // open. Only a regular file has a size that offsets can be measured against.
  if (path.empty() || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino, static_cast<std::uint64_t>(status.st_size)};
}

std::optional<std::uint64_t> positionInFdinfo(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline ends at the text's end; start then passes the size and the
    // loop stops.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.substr(0, 4) == "pos:") return numberAt<std::uint64_t>(line.substr(4));
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<ProcessGroupIds> groupIdsInStat(std::string_view text) {
  // "pid (comm) state ppid pgrp session ...": the name ends at the last ")".
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  std::string_view fields[4];
  // Each turn skips spaces and cuts off one word: "12 (a) b) S 1 40 38 0" gives S, 1, 40 and 38,
  // so the group is 40 and the session 38. With fewer than four words the result is nullopt.
  for (std::string_view& field : fields) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const std::size_t space = rest.find(' ');
    field = rest.substr(0, space);
    if (field.empty()) return std::nullopt;
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space);
  }
  // fields: state, ppid, pgrp, session
  const std::optional<long> group = numberAt<long>(fields[2]);
  const std::optional<long> session = numberAt<long>(fields[3]);
  if (!group || !session) return std::nullopt;
  return ProcessGroupIds{static_cast<pid_t>(*group), static_cast<pid_t>(*session)};
}

std::optional<std::uint64_t> furthestReadOffset(pid_t group, const FileIdentity& file, const std::string& procRoot) {
  // ReadProgress holds 0 when no group is set, and kernel threads report group 0, so a search for
  // it would match them.
  if (group <= 0) return std::nullopt;
  const int procFd = ::open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (procFd < 0) return std::nullopt;
  const Result<std::vector<std::string>> processes = directoryNames(procFd);
  if (!processes) {
    ::close(procFd);
    return std::nullopt;
  }
  // The largest offset counts, as several processes of the group may have the file open at
  // different places. It stays empty when none of them has it open.
  std::optional<std::uint64_t> furthest;
  for (const std::string& process : *processes) {
    if (!isNumber(process.c_str())) continue;
    const int processFd = ::openat(procFd, process.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (processFd < 0) continue;  // gone meanwhile
    const std::optional<ProcessGroupIds> ids = groupIdsInStat(readSmallFile(processFd, "stat"));
    // A tool that makes a process group of its own stays in the session.
    if (ids && (ids->group == group || ids->session == group)) {
      if (std::optional<std::uint64_t> offset = furthestInProcess(processFd, file)) {
        if (!furthest || *offset > *furthest) furthest = offset;
      }
    }
    ::close(processFd);
  }
  ::close(procFd);
  return furthest;
}

void ProgressMeter::add(double seconds, std::optional<std::uint64_t> offset) {
  // Without an offset the estimate becomes empty, but the samples stay for when the file is seen
  // open again.
  current_ = offset;
  if (!offset) return;
  // An offset that went back starts the measurement anew. Offsets thus never fall within samples_,
  // which keeps the unsigned subtraction in estimate from wrapping.
  if (!samples_.empty() && *offset < samples_.back().second) samples_.clear();
  samples_.emplace_back(seconds, *offset);
  // Kept: the samples of the window, and the newest one before it, so that
  // the window is always spanned.
  while (samples_.size() > 2 && samples_[1].first <= seconds - window_) samples_.pop_front();
}

ProgressEstimate ProgressMeter::estimate() const {
  ProgressEstimate estimate;
  if (!current_ || total_ == 0) return estimate;
  // The file may have grown since its size was taken, so the offset is capped to keep the fraction
  // at 1 or below.
  const std::uint64_t done = std::min(*current_, total_);
  estimate.fraction = static_cast<double>(done) / static_cast<double>(total_);
  if (samples_.size() < 2) return estimate;
  const auto& [firstTime, firstOffset] = samples_.front();
  const auto& [lastTime, lastOffset] = samples_.back();
  const double span = lastTime - firstTime;
  if (span <= 0) return estimate;
  // The rate is the average over the kept samples. With a total of 1000 and samples of 200 at 0 s
  // and 600 at 4 s, it is 100 bytes per second, the fraction is 0.6 and 4 seconds are left.
  const double rate = static_cast<double>(lastOffset - firstOffset) / span;
  estimate.bytesPerSecond = rate;
  // Once the whole file is read, the time left cannot be told from it: a
  // tool that reads ahead may still have much to write.
  if (rate > 0 && done < total_) estimate.secondsLeft = static_cast<double>(total_ - done) / rate;
  return estimate;
}

void ReadProgress::watch(const std::string& path) {
  stop();
  file_ = identifyFile(path);
  name_ = lastPathComponent(path);
  meter_.reset();
  // For a path that is no regular file the meter stays empty, and sample then returns an empty
  // estimate.
  if (file_) meter_.emplace(file_->size);
}

void ReadProgress::start(pid_t group) {
  group_ = group;
  // With no last sample, the first call of sample measures at once instead of waiting for the
  // interval.
  lastSample_.reset();
  estimate_ = {};
}

void ReadProgress::stop() {
  group_ = 0;
  file_.reset();
  meter_.reset();
  name_.clear();
  lastSample_.reset();
  estimate_ = {};
}

ProgressEstimate ReadProgress::sample(double elapsedSeconds) {
  if (!file_ || !meter_ || group_ <= 0) return {};
  // Each measurement walks all of /proc, so calls that come sooner than interval_ get the previous
  // estimate.
  if (lastSample_ && elapsedSeconds - *lastSample_ < interval_) return estimate_;
  lastSample_ = elapsedSeconds;
  meter_->add(elapsedSeconds, furthestReadOffset(group_, *file_));
  estimate_ = meter_->estimate();
  return estimate_;
}

std::string formatRate(double bytesPerSecond) {
  static constexpr const char* kUnits[] = {"B/s", "kB/s", "MB/s", "GB/s", "TB/s"};
  double value = bytesPerSecond < 0 ? 0 : bytesPerSecond;
  std::size_t unit = 0;
  // Units are steps of 1000: 1234567 is divided twice and gives "1.2 MB/s", while 150000 gives
  // "150 kB/s" without a decimal. Values beyond the last unit stay in TB/s.
  while (value >= 1000 && unit + 1 < std::size(kUnits)) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  if (unit == 0 || value >= 100) {
    std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  }
  return text;
}

std::string formatDuration(double seconds) {
  if (!(seconds >= 0)) seconds = 0;  // also NaN
  // The cap keeps llround within its range, even for an infinite time.
  const auto whole = static_cast<std::uint64_t>(std::llround(std::min(seconds, 1e9)));
  // 3725 seconds split into 1, 2 and 5 and give "1:02:05"; 65 seconds give "1:05", as the hours
  // are left out when zero.
  const std::uint64_t hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
  char text[48];
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(hours),
                  static_cast<unsigned long long>(minutes), static_cast<unsigned long long>(rest));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(minutes),
                  static_cast<unsigned long long>(rest));
  }
  return text;
}

}  // namespace unfurl
