#include "foundation/journal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace unfurl {

namespace {

constexpr const char* kHeader = "unfurl journal 1\n";
constexpr const char* kSuffix = ".journal";

std::optional<unsigned long long> ownStartTime();

bool isAbsolute(const char* value) { return value != nullptr && value[0] == '/'; }

// Makes `path` and what is missing above it; the last level owner-only, as
// XDG asks of the state directory.
void makeDirectories(const std::string& path) {
  // Most starts find it made already: one call then.
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return;
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  ::mkdir(path.c_str(), 0700);
}

std::string journalName(pid_t pid, unsigned long long start, int serial) {
  std::string name = std::to_string(pid) + "-" + std::to_string(start);
  if (serial > 0) name += "-" + std::to_string(serial);
  return name + kSuffix;
}

// The owner of a journal by its name; none for a name of something else.
std::optional<std::pair<pid_t, unsigned long long>> ownerOf(const std::string& name) {
  if (name.size() <= std::strlen(kSuffix) || name.compare(name.size() - std::strlen(kSuffix), std::string::npos, kSuffix) != 0)
    return std::nullopt;
  char* end = nullptr;
  const long pid = std::strtol(name.c_str(), &end, 10);
  if (end == name.c_str() || *end != '-' || pid <= 0) return std::nullopt;
  const char* startText = end + 1;
  const unsigned long long start = std::strtoull(startText, &end, 10);
  if (end == startText || (*end != '-' && *end != '.')) return std::nullopt;
  return std::make_pair(static_cast<pid_t>(pid), start);
}

bool writeWhole(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    done += static_cast<std::size_t>(count);
  }
  return true;
}

// Writes `bytes` as `file`, whole or not at all (through a rename), owner-only.
bool replaceFile(const std::string& file, const std::string& bytes) {
  const std::string temporary = file + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = writeWhole(fd, bytes);
  if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), file.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

std::string serialized(const std::vector<JournalEntry>& entries) {
  std::string bytes = kHeader;
  for (const JournalEntry& entry : entries) {
    bytes += static_cast<char>(entry.kind);
    bytes += ' ' + std::to_string(static_cast<unsigned long long>(entry.device)) + ' ' +
             std::to_string(static_cast<unsigned long long>(entry.inode)) + ' ' + std::to_string(entry.birth) + ' ' +
             entry.path;
    bytes += '\0';
  }
  return bytes;
}

std::vector<JournalEntry> parsed(const std::string& bytes) {
  std::vector<JournalEntry> entries;
  const std::size_t header = std::strlen(kHeader);
  if (bytes.compare(0, header, kHeader) != 0) return entries;
  std::size_t at = header;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\0', at);
    if (end == std::string::npos) break;  // a record cut short: not one
    const std::string record = bytes.substr(at, end - at);
    at = end + 1;
    unsigned long long device = 0, inode = 0, birth = 0;
    char kind = 0;
    int consumed = 0;
    if (std::sscanf(record.c_str(), "%c %llu %llu %llu %n", &kind, &device, &inode, &birth, &consumed) != 4 ||
        consumed <= 0)
      continue;
    if (kind != static_cast<char>(JournalKind::kPrivate) && kind != static_cast<char>(JournalKind::kWorking)) continue;
    JournalEntry entry{static_cast<JournalKind>(kind), static_cast<dev_t>(device), static_cast<ino_t>(inode), birth,
                       record.substr(static_cast<std::size_t>(consumed))};
    if (!entry.path.empty() && entry.path[0] == '/') entries.push_back(std::move(entry));
  }
  return entries;
}

// This process's journal: its entries by note id.
class ProcessJournal {
 public:
  static ProcessJournal& instance() {
    static ProcessJournal* journal = new ProcessJournal();  // lives to the exit
    return *journal;
  }

  int add(JournalEntry entry) {
    std::lock_guard lock(mutex_);
    if (!ready()) return 0;
    const int id = ++lastId_;
    entries_[id] = std::move(entry);
    if (!save()) {
      entries_.erase(id);
      return 0;
    }
    return id;
  }

  void remove(int id) {
    std::lock_guard lock(mutex_);
    if (entries_.erase(id) > 0) save();
  }

  std::string fileNamed(int serial) const { return directory_ + "/" + journalName(pid_, start_, serial); }

 private:
  // The file is named for the process that writes it; a fork (the
  // supervisor, a helper) is another process, so the name is worked out anew.
  bool ready() {
    const pid_t pid = ::getpid();
    if (pid != pid_) {
      entries_.clear();
      pid_ = pid;
      const std::optional<unsigned long long> start = ownStartTime();
      start_ = start.value_or(0);
      directory_ = start ? journalDirectory() : std::string();
      if (!directory_.empty()) makeDirectories(directory_);
    }
    return !directory_.empty();
  }

  bool save() {
    const std::string file = fileNamed(0);
    if (entries_.empty()) return ::unlink(file.c_str()) == 0 || errno == ENOENT;
    std::vector<JournalEntry> all;
    for (const auto& [id, entry] : entries_) all.push_back(entry);
    return replaceFile(file, serialized(all));
  }

  std::mutex mutex_;
  std::map<int, JournalEntry> entries_;
  int lastId_ = 0;
  pid_t pid_ = 0;
  unsigned long long start_ = 0;
  std::string directory_;
};

std::optional<std::string> contentsOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return bytes;
}

// This process's start time, read once for each pid it runs as (a fork is
// another process).
std::optional<unsigned long long> ownStartTime() {
  static std::mutex mutex;
  static pid_t known = 0;
  static std::optional<unsigned long long> start;
  const std::lock_guard lock(mutex);
  const pid_t self = ::getpid();
  if (self != known) {
    start = processStartTime(self);
    known = self;
  }
  return start;
}

}  // namespace

std::optional<unsigned long long> processStartTime(pid_t pid) {
  const std::optional<std::string> stat = contentsOf("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  std::size_t at = stat->rfind(')');
  if (at == std::string::npos) return std::nullopt;
  // After the name: field 3 (the state) onwards; the start time is field 22.
  for (int field = 2; field < 22; ++field) {
    at = stat->find(' ', at + 1);
    if (at == std::string::npos) return std::nullopt;
  }
  return std::strtoull(stat->c_str() + at + 1, nullptr, 10);
}

std::string journalDirectory() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); isAbsolute(state)) return std::string(state) + "/unfurl";
  const char* home = std::getenv("HOME");
  if (!isAbsolute(home)) return {};
  std::string base = home;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/.local/state/unfurl";
}

std::optional<JournalEntry> directoryIdentityAt(int folderFd, const std::string& name) {
  struct statx status {};
  if (::statx(folderFd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &status) != 0 ||
      !S_ISDIR(status.stx_mode))
    return std::nullopt;
  JournalEntry entry;
  entry.device = makedev(status.stx_dev_major, status.stx_dev_minor);
  entry.inode = status.stx_ino;
  if ((status.stx_mask & STATX_BTIME) != 0)
    entry.birth = static_cast<unsigned long long>(status.stx_btime.tv_sec) * 1000000000ULL + status.stx_btime.tv_nsec;
  return entry;
}

std::optional<JournalEntry> directoryIdentity(const std::string& path) { return directoryIdentityAt(AT_FDCWD, path); }

JournalNote JournalNote::record(JournalKind kind, const std::string& path) {
  if (path.empty() || path[0] != '/') return {};
  std::optional<JournalEntry> entry = directoryIdentity(path);
  if (!entry) return {};
  entry->kind = kind;
  entry->path = path;
  return JournalNote(ProcessJournal::instance().add(std::move(*entry)));
}

JournalNote::JournalNote(JournalNote&& other) noexcept : id_(other.id_) { other.id_ = 0; }

JournalNote& JournalNote::operator=(JournalNote&& other) noexcept {
  if (this != &other) {
    forget();
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void JournalNote::forget() {
  if (id_ == 0) return;
  ProcessJournal::instance().remove(id_);
  id_ = 0;
}

std::vector<AbandonedJournal> takeOverAbandonedJournals(const std::string& directory) {
  std::vector<AbandonedJournal> abandoned;
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return abandoned;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) names.push_back(entry->d_name);
  ::closedir(listing);
  const pid_t self = ::getpid();
  const unsigned long long selfStart = ownStartTime().value_or(0);
  int serial = 0;
  for (const std::string& name : names) {
    const auto owner = ownerOf(name);
    if (!owner) continue;
    if (owner->first == self) continue;
    if (const auto start = processStartTime(owner->first); start && *start == owner->second) continue;
    // Taken over by a rename: of two starts at once, one wins it.
    std::string mine;
    do {
      mine = directory + "/" + journalName(self, selfStart, ++serial);
    } while (::access(mine.c_str(), F_OK) == 0);
    if (::rename((directory + "/" + name).c_str(), mine.c_str()) != 0) continue;
    std::optional<std::string> bytes = contentsOf(mine);
    abandoned.push_back({mine, bytes ? parsed(*bytes) : std::vector<JournalEntry>{}});
  }
  return abandoned;
}

}  // namespace unfurl
