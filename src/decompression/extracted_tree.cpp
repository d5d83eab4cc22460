#include "decompression/extracted_tree.h"

#include "utils/string_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace unfurl {
namespace {

// Directories kept open at once, from the deepest up; the ones above are
// closed while the walk is below them and opened again through "..".
constexpr std::size_t kOpenDirectories = 32;
constexpr mode_t kSetIdBits = S_ISUID | S_ISGID;
constexpr mode_t kPermissionBits = 07777;
constexpr int kOpenDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Lines of the report; an archive of a million FIFOs gets these and a count.
constexpr std::size_t kReportLines = 1000;

const char* specialKind(mode_t mode) {
  if (S_ISBLK(mode) || S_ISCHR(mode)) return "the device node";
  if (S_ISFIFO(mode)) return "the FIFO";
  if (S_ISSOCK(mode)) return "the socket";
  return nullptr;
}

bool sameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// fchmodat that never follows a link. The C library does that through
// /proc; where it cannot, the entry was just seen not to be a link, and
// nobody but this user writes inside the private working directory.
bool changeMode(int directoryFd, const std::string& name, mode_t mode) {
  if (::fchmodat(directoryFd, name.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
  return ::fchmodat(directoryFd, name.c_str(), mode, 0) == 0;
}

struct Frame {
  int fd = -1;  ///< -1 while closed to bound the descriptors held
  struct stat status {};
  std::string name;                      ///< in its parent; empty for the top
  std::optional<mode_t> modeToRestore;   ///< opened up for the walk
  std::vector<std::string> subdirectories;  ///< still to visit
};

class TreeCleaner {
 public:
  TreeCleaner(int top, mode_t umask) : top_(top), umask_(umask & 0777) {}

  std::string run() {
    Frame root;
    root.fd = ::fcntl(top_, F_DUPFD_CLOEXEC, 0);
    if (root.fd < 0 || ::fstat(root.fd, &root.status) != 0) {
      note(std::string("unfurl: could not check the unpacked files: ") + std::strerror(errno));
      if (root.fd >= 0) ::close(root.fd);
      return report_;
    }
    fixTop(root);
    stack_.push_back(std::move(root));
    scan(stack_.back());
    while (!stack_.empty()) {
      if (stack_.back().subdirectories.empty()) {
        leave();
        continue;
      }
      std::string name = std::move(stack_.back().subdirectories.back());
      stack_.back().subdirectories.pop_back();
      enter(name);
    }
    removeLinksToOutside();
    if (omitted_ > 0) report_ += "unfurl: and " + std::to_string(omitted_) + " more like these\n";
    return report_;
  }

 private:
  // A hard-linked entry that needs changing: changed once all its links
  // have been seen inside the tree.
  struct SharedInode {
    nlink_t links = 0;
    std::vector<std::vector<std::string>> paths;
  };

  void note(const std::string& line) {
    if (lines_ < kReportLines) {
      report_ += line + "\n";
      ++lines_;
    } else {
      ++omitted_;
    }
  }

  std::vector<std::string> componentsOf(const std::string& name) const {
    std::vector<std::string> components;
    for (std::size_t i = 1; i < stack_.size(); ++i) components.push_back(stack_[i].name);
    components.push_back(name);
    return components;
  }

  static std::string joined(const std::vector<std::string>& components) {
    std::string path;
    for (const std::string& component : components) path += (path.empty() ? "" : "/") + component;
    return path;
  }

  std::string pathOf(const std::string& name) const { return stringEscapedAsOneLine(joined(componentsOf(name))); }

  /// The directory being walked, for the report.
  std::string here() const {
    std::vector<std::string> components;
    for (std::size_t i = 1; i < stack_.size(); ++i) components.push_back(stack_[i].name);
    return components.empty() ? std::string(".") : stringEscapedAsOneLine(joined(components));
  }

  bool foreign(const struct stat& status) const {
    return status.st_uid != uid_ || (uid_ == 0 && status.st_gid != gid_);
  }

  // The set-ID bits (and a file's sticky bit) and what the umask takes.
  mode_t bitsToClear(const struct stat& status) const {
    return umask_ | (S_ISDIR(status.st_mode) ? kSetIdBits : kSetIdBits | S_ISVTX);
  }

  bool needsChange(const struct stat& status) const {
    return foreign(status) || (!S_ISLNK(status.st_mode) && (status.st_mode & bitsToClear(status)) != 0);
  }

  // The extraction directory is Unfurl's, whatever a "./" member made of it.
  void fixTop(const Frame& root) {
    if (foreign(root.status) && ::fchown(root.fd, uid_, gid_) != 0) {
      note(std::string("unfurl: could not take back the extraction directory: ") + std::strerror(errno));
    }
    const mode_t mode = root.status.st_mode & kPermissionBits;
    const mode_t wanted = (mode & ~kSetIdBits) | S_IRWXU;
    if (wanted != mode && ::fchmod(root.fd, wanted) != 0) {
      note(std::string("unfurl: could not open up the extraction directory: ") + std::strerror(errno));
    }
  }

  void makeOrdinary(int directoryFd, const std::string& name, const struct stat& status) {
    if (foreign(status) && ::fchownat(directoryFd, name.c_str(), uid_, gid_, AT_SYMLINK_NOFOLLOW) != 0) {
      note("unfurl: could not make " + pathOf(name) + " yours: " + std::strerror(errno));
    }
    if (S_ISLNK(status.st_mode) || (status.st_mode & bitsToClear(status)) == 0) return;
    if (!changeMode(directoryFd, name, status.st_mode & kPermissionBits & ~bitsToClear(status))) {
      note("unfurl: could not set the mode of " + pathOf(name) + ": " + std::strerror(errno));
    }
  }

  void removeSpecial(int directoryFd, const std::string& name, const char* kind) {
    if (::unlinkat(directoryFd, name.c_str(), 0) == 0) {
      note(std::string("unfurl: did not unpack ") + kind + " " + pathOf(name) + " (not a regular file)");
    } else {
      note(std::string("unfurl: could not remove ") + kind + " " + pathOf(name) + ": " + std::strerror(errno));
    }
  }

  void handleEntry(Frame& frame, const std::string& name, const struct stat& status) {
    if (const char* kind = specialKind(status.st_mode)) {
      removeSpecial(frame.fd, name, kind);
      return;
    }
    if (S_ISDIR(status.st_mode)) {
      makeOrdinary(frame.fd, name, status);
      frame.subdirectories.push_back(name);
      return;
    }
    if (!needsChange(status)) return;
    if (status.st_nlink > 1) {
      auto key = std::make_pair(status.st_dev, status.st_ino);
      SharedInode& shared = shared_[key];
      shared.links = status.st_nlink;
      shared.paths.push_back(componentsOf(name));
      if (shared.paths.size() < shared.links) return;
      shared_.erase(key);
    }
    makeOrdinary(frame.fd, name, status);
  }

  void scan(Frame& frame) {
    const int readFd = ::fcntl(frame.fd, F_DUPFD_CLOEXEC, 0);
    DIR* directory = readFd < 0 ? nullptr : ::fdopendir(readFd);
    if (directory == nullptr) {
      note("unfurl: could not read the directory " + here() + ": " + std::strerror(errno));
      if (readFd >= 0) ::close(readFd);
      return;
    }
    for (;;) {
      errno = 0;
      struct dirent* entry = ::readdir(directory);
      if (entry == nullptr) {
        if (errno != 0) note("unfurl: could not read the directory " + here() + ": " + std::strerror(errno));
        break;
      }
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat status {};
      if (::fstatat(frame.fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) note("unfurl: could not check " + pathOf(name) + ": " + std::strerror(errno));
        continue;
      }
      handleEntry(frame, name, status);
    }
    ::closedir(directory);
  }

  void enter(const std::string& name) {
    const int parentFd = stack_.back().fd;
    struct stat status {};
    if (::fstatat(parentFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode)) return;
    std::optional<mode_t> modeToRestore;
    const mode_t mode = status.st_mode & kPermissionBits;
    if ((mode & S_IRWXU) != S_IRWXU && changeMode(parentFd, name, mode | S_IRWXU)) modeToRestore = mode;
    Frame child;
    child.fd = ::openat(parentFd, name.c_str(), kOpenDirectoryFlags);
    if (child.fd < 0 || ::fstat(child.fd, &child.status) != 0 || !sameInode(child.status, status)) {
      note("unfurl: could not check the directory " + pathOf(name) + ": " +
           (child.fd < 0 ? std::strerror(errno) : "it changed during the check"));
      if (child.fd >= 0) ::close(child.fd);
      if (modeToRestore) changeMode(parentFd, name, *modeToRestore);
      return;
    }
    child.name = name;
    child.modeToRestore = modeToRestore;
    stack_.push_back(std::move(child));
    if (stack_.size() > kOpenDirectories) {
      Frame& far = stack_[stack_.size() - 1 - kOpenDirectories];
      if (far.fd >= 0) {
        ::close(far.fd);
        far.fd = -1;
      }
    }
    scan(stack_.back());
  }

  // The parent is opened again (if it was closed) before this directory's
  // mode goes back, as ".." needs search permission here.
  void leave() {
    Frame& frame = stack_.back();
    if (stack_.size() >= 2 && stack_[stack_.size() - 2].fd < 0) {
      Frame& parent = stack_[stack_.size() - 2];
      parent.fd = stack_.size() == 2 ? ::fcntl(top_, F_DUPFD_CLOEXEC, 0) : ::openat(frame.fd, "..", kOpenDirectoryFlags);
      struct stat status {};
      if (parent.fd < 0 || ::fstat(parent.fd, &status) != 0 || !sameInode(status, parent.status)) {
        note("unfurl: lost the way back from " + here() + "; the files above it were not all checked");
        abandon();
        return;
      }
    }
    if (frame.modeToRestore) ::fchmod(frame.fd, *frame.modeToRestore);
    ::close(frame.fd);
    stack_.pop_back();
  }

  void abandon() {
    for (Frame& frame : stack_) {
      if (frame.fd >= 0) ::close(frame.fd);
    }
    stack_.clear();
  }

  // Links whose inode has links outside the tree: the inode is someone
  // else's file, so only the name inside goes.
  void removeLinksToOutside() {
    for (const auto& [key, shared] : shared_) {
      for (const std::vector<std::string>& components : shared.paths) {
        const std::string path = stringEscapedAsOneLine(joined(components));
        int fd = ::fcntl(top_, F_DUPFD_CLOEXEC, 0);
        for (std::size_t i = 0; fd >= 0 && i + 1 < components.size(); ++i) {
          const int next = ::openat(fd, components[i].c_str(), kOpenDirectoryFlags);
          ::close(fd);
          fd = next;
        }
        struct stat status {};
        const std::string& name = components.back();
        if (fd >= 0 && ::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            status.st_dev == key.first && status.st_ino == key.second && ::unlinkat(fd, name.c_str(), 0) == 0) {
          note("unfurl: did not unpack " + path + " (a hard link to a file outside the unpacked files)");
        } else {
          note("unfurl: could not remove " + path + ", a hard link to a file outside the unpacked files");
        }
        if (fd >= 0) ::close(fd);
      }
    }
  }

  int top_;
  mode_t umask_;
  uid_t uid_ = ::geteuid();
  gid_t gid_ = ::getegid();
  std::vector<Frame> stack_;
  std::map<std::pair<dev_t, ino_t>, SharedInode> shared_;
  std::string report_;
  std::size_t lines_ = 0;
  std::size_t omitted_ = 0;
};

}  // namespace

std::string cleanExtractedTree(int directoryFd, mode_t umask) { return TreeCleaner(directoryFd, umask).run(); }

}  // namespace unfurl
