#include "utils/unique_directory.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <random>
#include <unordered_set>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/directory_entries.h"
#include "foundation/file_manager.h"
#include "utils/string_utils.h"

namespace unfurl {

namespace {

constexpr int kDefaultMaximumRetries = 500;

// The pattern read left to right: "%%" gives "%", "%@" `piece`, and every
// other character (a lone "%" too) itself.
std::string nameWithPiece(const std::string& pattern, const std::string& piece) {
  std::string name;
  name.reserve(pattern.size() + piece.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == '%') {
        name.push_back('%');
        ++i;
        continue;
      }
      if (pattern[i + 1] == '@') {
        name += piece;
        ++i;
        continue;
      }
    }
    name.push_back(pattern[i]);
  }
  return name;
}

std::string nameForNumber(const std::string& pattern, int number) {
  return nameWithPiece(pattern, std::to_string(number));
}

// Enough tries that only a parent flooded on purpose runs out of them.
constexpr int kRandomAttempts = 100;
constexpr std::size_t kRandomLength = 6;

// Six letters and digits from the kernel's random source, so that another
// user cannot make the name first.
std::string randomPiece() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kRandomLength];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    std::random_device device;
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(device());
  }
  std::string piece;
  for (unsigned char byte : bytes) piece.push_back(kAlphabet[byte % (sizeof kAlphabet - 1)]);
  return piece;
}

struct Attempt {
  enum Kind { Made, Taken, Refused };
  Kind kind;
  int descriptor = -1;  ///< open when Made
  Status refusal;       ///< why mkdirat refused, when Refused
};

// One name: made by this very mkdirat, opened without following a link and
// found to be the user's own and private.
Attempt makePrivateDirectoryAt(int parentDescriptor, const std::string& name, mode_t mode) {
  if (Status made = createDirectoryAt(parentDescriptor, name, mode); !made.ok()) {
    if (made.errorNumber() == EEXIST) return {Attempt::Taken, -1, Status::OK()};
    return {Attempt::Refused, -1, std::move(made)};
  }
  const int fd = ::openat(parentDescriptor, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {Attempt::Taken, -1, Status::OK()};
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
      (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    ::close(fd);
    return {Attempt::Taken, -1, Status::OK()};
  }
  return {Attempt::Made, fd, Status::OK()};
}

// After this many taken names the parent is listed once, and names it
// holds are passed over without a mkdirat each: runs from a terminal keep
// their working directories, so a parent may hold hundreds of them, and
// every start tried them all one by one (half a millisecond for a
// hundred). A parent that cannot be listed is tried name by name.
constexpr int kTriesBeforeListing = 8;

// Tries the names `nameFor(0)`, `nameFor(1)`, ... (at least one, at most
// `attempts`) until one is made; `*allTaken` says whether every one was
// taken (rather than mkdirat refusing outright). A name seen in the
// listing counts as taken, as mkdirat would have found it; one that is
// not is still made by mkdirat, which alone decides.
template <typename NameFor>
Result<DirectoryHandle> createFirstFreeDirectoryAt(int parentDescriptor, const std::string& parentPath, mode_t mode,
                                                   int attempts, NameFor nameFor, bool* allTaken) {
  *allTaken = false;
  int attempt = 0;
  std::optional<std::unordered_set<std::string>> listed;
  do {
    const std::string name = nameFor(attempt++);
    if (attempt > kTriesBeforeListing && !listed) {
      listed.emplace();
      if (Result<std::vector<std::string>> names = directoryNames(parentDescriptor)) {
        listed->insert(std::make_move_iterator(names->begin()), std::make_move_iterator(names->end()));
      }
    }
    if (listed && listed->contains(name)) continue;
    Attempt made = makePrivateDirectoryAt(parentDescriptor, name, mode);
    switch (made.kind) {
      case Attempt::Made:
        return DirectoryHandle(pathWithComponents(parentPath, name), made.descriptor);
      case Attempt::Refused:
        return std::move(made.refusal);
      case Attempt::Taken:
        break;
    }
  } while (attempt < attempts);
  *allTaken = true;
  return Status::IOError(parentPath, EEXIST);
}

// What is wrong with the directory `status` describes, as a phrase; empty
// when it is safe. `path` is the directory's own for an ancestor, empty for
// the directory asked about.
std::string unsafeReason(const struct stat& status, const std::string& path) {
  const bool target = path.empty();
  const std::string subject = target ? "it" : "the directory " + path + " above it";
  if (!S_ISDIR(status.st_mode)) return subject + " is not a directory";
  if (status.st_uid != ::geteuid() && status.st_uid != 0) {
    return subject + " belongs to another user (uid " + std::to_string(status.st_uid) + ")";
  }
  if ((status.st_mode & S_ISVTX) != 0) return {};
  const std::string noStickyBit = target ? " and it has no sticky bit" : ", which has no sticky bit";
  if ((status.st_mode & S_IWOTH) != 0) return "others may write to " + subject + noStickyBit;
  if ((status.st_mode & S_IWGRP) != 0 && status.st_gid != ::getegid()) {
    return "members of group " + std::to_string(status.st_gid) + " may write to " + subject + noStickyBit;
  }
  return {};
}

}  // namespace

Result<std::string> createUniqueDirectoryAtPath(const std::string& parent, const std::string& baseFilename,
                                                const DirectoryAttributes& attributes, int maximumRetries) {
  if (::access(parent.c_str(), W_OK) != 0) return Status::IOError(parent, errno);
  const mode_t mode = attributes.mode.value_or(0777);
  // mkdir is the test of existence: whatever made it fail, the next number
  // is tried, and a directory that it made is new and empty.
  int counter = 0;
  Status made;
  do {
    std::string path = pathWithComponents(parent, nameForNumber(baseFilename, counter));
    made = createDirectory(path, mode);
    if (made.ok()) return path;
    ++counter;
  } while (counter < maximumRetries);
  return made;
}

Result<std::string> createUniqueDirectoryAtPath(const std::string& parent, const std::string& baseFilename,
                                                const DirectoryAttributes& attributes) {
  return createUniqueDirectoryAtPath(parent, baseFilename, attributes, kDefaultMaximumRetries);
}

DirectoryHandle::~DirectoryHandle() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

DirectoryHandle::DirectoryHandle(DirectoryHandle&& other) noexcept
    : path_(std::move(other.path_)), descriptor_(std::exchange(other.descriptor_, -1)) {}

DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    path_ = std::move(other.path_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

Result<DirectoryHandle> createUniqueDirectoryAt(int parentDescriptor, const std::string& parentPath,
                                                const std::string& baseFilename, const DirectoryAttributes& attributes,
                                                int maximumRetries) {
  bool allTaken = false;
  return createFirstFreeDirectoryAt(
      parentDescriptor, parentPath, attributes.mode.value_or(0777), maximumRetries,
      [&baseFilename](int number) { return nameForNumber(baseFilename, number); }, &allTaken);
}

Result<DirectoryHandle> createUniqueOrRandomDirectoryAt(int parentDescriptor, const std::string& parentPath,
                                                        const std::string& baseFilename,
                                                        const DirectoryAttributes& attributes, int maximumRetries) {
  const mode_t mode = attributes.mode.value_or(0777);
  bool allTaken = false;
  Result<DirectoryHandle> made = createFirstFreeDirectoryAt(
      parentDescriptor, parentPath, mode, maximumRetries,
      [&baseFilename](int number) { return nameForNumber(baseFilename, number); }, &allTaken);
  if (made || !allTaken) return made;
  return createFirstFreeDirectoryAt(
      parentDescriptor, parentPath, mode, kRandomAttempts,
      [&baseFilename](int) { return nameWithPiece(baseFilename, randomPiece()); }, &allTaken);
}

Result<DirectoryHandle> openTrustedDirectory(const std::string& path) {
  char* resolvedText = ::realpath(path.c_str(), nullptr);
  if (resolvedText == nullptr) return Status::IOError("", errno);
  const std::string resolved(resolvedText);
  std::free(resolvedText);

  // Each step opens the next component under the directory already
  // checked, never a path, so what was checked is what is used.
  DirectoryHandle current("/", ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (current.descriptor() < 0) return Status::IOError("", errno);
  std::size_t position = 0;
  for (;;) {
    while (position < resolved.size() && resolved[position] == '/') ++position;
    const bool last = position >= resolved.size();
    struct stat status {};
    if (::fstat(current.descriptor(), &status) != 0) return Status::IOError("", errno);
    std::string reason = unsafeReason(status, last ? std::string() : current.path());
    if (!reason.empty()) return Status::Error(std::move(reason));
    if (last) return current;  // its path is `resolved` by now

    std::size_t end = resolved.find('/', position);
    if (end == std::string::npos) end = resolved.size();
    const std::string component = resolved.substr(position, end - position);
    position = end;
    const std::string next = pathWithComponents(current.path(), component);
    const int fd = ::openat(current.descriptor(), component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      // realpath found no link here a moment ago: one now is a swap.
      struct stat link {};
      if (::fstatat(current.descriptor(), component.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(link.st_mode)) {
        return Status::Error(next + " was replaced by a link while it was being checked");
      }
      return Status::IOError(next, error);
    }
    current = DirectoryHandle(next, fd);
  }
}

std::string escapePercentForPattern(const std::string& text) {
  return stringByReplacing(text, "%", "%%");
}

std::optional<std::string> currentPathOfDirectory(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string path(PATH_MAX, '\0');
  const ssize_t length = ::readlink(link.c_str(), path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size() || path.front() != '/') return std::nullopt;
  path.resize(static_cast<std::size_t>(length));
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
      held.st_ino != named.st_ino)
    return std::nullopt;  // " (deleted)", or a path that leads elsewhere
  return path;
}

}  // namespace unfurl
