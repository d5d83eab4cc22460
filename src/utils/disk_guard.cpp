#include "utils/disk_guard.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <sys/statvfs.h>
#include <system_error>

namespace unfurl {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The multiplier of a size's unit ("", "B", "K", "KB", "KiB", ... "TiB",
// in any case); 0 for anything else.
double unitMultiplier(std::string_view unit) {
  std::string lowered;
  for (char c : unit) lowered += lower(c);
  if (lowered.empty() || lowered == "b") return 1;
  static constexpr std::string_view kPrefixes = "kmgt";
  const std::size_t power = kPrefixes.find(lowered[0]);
  if (power == std::string_view::npos) return 0;
  const std::string_view rest = std::string_view(lowered).substr(1);
  if (!rest.empty() && rest != "b" && rest != "ib") return 0;
  double multiplier = 1;
  for (std::size_t i = 0; i <= power; ++i) multiplier *= 1024;
  return multiplier;
}

}  // namespace

std::uint64_t DiskReserve::bytesFor(std::uint64_t size) const {
  std::optional<std::uint64_t> reserve;
  if (fraction) reserve = static_cast<std::uint64_t>(static_cast<long double>(size) * *fraction);
  if (bytes) reserve = std::min(reserve.value_or(*bytes), *bytes);
  return reserve.value_or(0);
}

bool DiskReserve::off() const { return (!fraction && !bytes) || (fraction && *fraction <= 0) || (bytes && *bytes == 0); }

std::optional<DiskReserve> parseDiskReserve(std::string_view text) {
  DiskReserve reserve;
  int amounts = 0;
  std::size_t at = 0;
  const auto skipBlanks = [&] {
    while (at < text.size() && isBlank(text[at])) ++at;
  };
  for (;;) {
    skipBlanks();
    if (amounts > 0 && at < text.size() && text[at] == ',') {
      ++at;
      skipBlanks();
      if (at == text.size()) return std::nullopt;
    }
    if (at == text.size()) break;
    if (++amounts > 2) return std::nullopt;
    // The number: digits, with a decimal fraction perhaps.
    long double value = 0;
    std::size_t digits = 0;
    for (; at < text.size() && isDigit(text[at]); ++at, ++digits) value = value * 10 + (text[at] - '0');
    if (at < text.size() && text[at] == '.') {
      long double scale = 1;
      for (++at; at < text.size() && isDigit(text[at]); ++at, ++digits) value += (text[at] - '0') * (scale /= 10);
    }
    if (digits == 0) return std::nullopt;
    // Its unit, up to the next blank or comma.
    const std::size_t unitStart = at;
    while (at < text.size() && !isBlank(text[at]) && text[at] != ',') ++at;
    const std::string_view unit = text.substr(unitStart, at - unitStart);
    if (unit == "%") {
      if (value > 100) return std::nullopt;
      const double fraction = static_cast<double>(value / 100);
      reserve.fraction = std::min(reserve.fraction.value_or(fraction), fraction);
    } else {
      const double multiplier = unitMultiplier(unit);
      if (multiplier == 0) return std::nullopt;
      const long double bytes = value * multiplier;
      // Far more than any disk: a typing error rather than a wish.
      if (bytes >= static_cast<long double>(std::uint64_t{1} << 62)) return std::nullopt;
      const auto whole = static_cast<std::uint64_t>(bytes);
      reserve.bytes = std::min(reserve.bytes.value_or(whole), whole);
    }
  }
  if (amounts == 0) return std::nullopt;
  return reserve;
}

Result<DiskSpace> diskSpaceOf(int fd) {
  struct statvfs status {};
  if (::fstatvfs(fd, &status) != 0) return Status::IOError("", errno);
  const std::uint64_t unit = status.f_frsize != 0 ? status.f_frsize : status.f_bsize;
  return DiskSpace{static_cast<std::uint64_t>(status.f_blocks) * unit,
                   static_cast<std::uint64_t>(status.f_bavail) * unit};
}

std::uint64_t DiskWatch::headroom() const {
  return kDiskGuardSlackBytes + static_cast<std::uint64_t>(fastest_ * kDiskGuardLookAheadSeconds);
}

DiskWatch::Verdict DiskWatch::add(double seconds, std::uint64_t available) {
  if (last_ && available < last_->second) {
    // Samples closer than the interval (a late one, then a prompt one) do
    // not make a speed out of one write.
    const double elapsed = std::max(seconds - last_->first, kDiskGuardIntervalSeconds);
    fastest_ = std::max(fastest_, static_cast<double>(last_->second - available) / elapsed);
  }
  last_ = {seconds, available};
  if (!stopped_) {
    if (available >= reserve_ && available - reserve_ >= headroom()) return Verdict::Go;
    stopped_ = true;
    stoppedAt_ = seconds;
    availableAtStop_ = available;
    return Verdict::Stop;
  }
  // Stopped: a tool that goes on writing after the TERM (one that catches
  // it) is killed. One that cleans up before it goes frees room instead.
  if (!killed_ && available + kDiskGuardSlackBytes < availableAtStop_) {
    killed_ = true;
    return Verdict::Kill;
  }
  return Verdict::Go;
}

DiskGuard::DiskGuard(int fd, const DiskReserve& reserve) : fd_(fd) {
  if (fd < 0 || reserve.off()) return;
  if (const Result<DiskSpace> space = diskSpaceOf(fd)) {
    if (const std::uint64_t bytes = reserve.bytesFor(space->size); bytes > 0) watch_.emplace(bytes);
  }
}

DiskGuard::~DiskGuard() { finish(); }

bool DiskGuard::roomToStart() {
  if (!watch_) return true;
  start_ = std::chrono::steady_clock::now();
  const Result<DiskSpace> space = diskSpaceOf(fd_);
  if (!space || watch_->add(0, space->available) == DiskWatch::Verdict::Go) return true;
  availableAtStop_ = watch_->availableAtStop();
  stopped_ = true;
  return false;
}

void DiskGuard::watch(std::function<void(int signal)> signal) {
  if (!watch_ || thread_.joinable()) return;
  if (start_ == std::chrono::steady_clock::time_point{}) start_ = std::chrono::steady_clock::now();
  // The thread takes no signal of the application's: they go to the
  // threads that expect them.
  sigset_t all, previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    thread_ = std::thread([this, signal = std::move(signal)] { sampleLoop(signal); });
  } catch (const std::system_error&) {
    // No thread to be had: the run goes on unwatched, as with the guard off.
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void DiskGuard::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finishing_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DiskGuard::sampleLoop(std::function<void(int signal)> signal) {
  using Clock = std::chrono::steady_clock;
  const auto shortest = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kDiskGuardIntervalSeconds));
  std::unique_lock<std::mutex> lock(mutex_);
  while (!finishing_) {
    lock.unlock();
    const Clock::time_point before = Clock::now();
    const Result<DiskSpace> space = diskSpaceOf(fd_);
    const Clock::time_point after = Clock::now();
    if (space) {
      const DiskWatch::Verdict verdict =
          watch_->add(std::chrono::duration<double>(after - start_).count(), space->available);
      if (verdict == DiskWatch::Verdict::Stop) {
        availableAtStop_ = watch_->availableAtStop();
        stopped_ = true;
        signal(SIGTERM);
      } else if (verdict == DiskWatch::Verdict::Kill) {
        signal(SIGKILL);
      }
    }
    // A file system slow to answer (a network one) is asked less often:
    // the guard spends no more than a tenth of its time asking.
    const Clock::duration interval = std::max(shortest, 10 * (after - before));
    lock.lock();
    wake_.wait_for(lock, interval, [this] { return finishing_; });
  }
}

}  // namespace unfurl
