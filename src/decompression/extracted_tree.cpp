#include "decompression/extracted_tree.h"

#include "decompression/tree_walk.h"
#include "foundation/utf8.h"
#include "utils/string_utils.h"
#include "utils/task_texts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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
// One read of a directory's entries: a folder of a few thousand files in
// one system call.
constexpr std::size_t kEntriesBuffer = 256 * 1024;

// The entry record the kernel's getdents64 writes.
struct KernelEntry {
  ino64_t inode;
  off64_t next;
  unsigned short length;
  unsigned char type;
  char name[1];
};

// One line of the check's report: "unfurl: " and the text of `key` in the
// user's language.
std::string said(const char* key, const char* english, std::initializer_list<std::string_view> arguments) {
  return "unfurl: " + taskText(key, english, arguments);
}

// What an entry that is no file, folder or link is called in the report;
// null for those.
std::optional<std::string> specialKind(mode_t mode) {
  if (S_ISBLK(mode) || S_ISCHR(mode)) return taskText("TreeKindDevice", "the device node", {});
  if (S_ISFIFO(mode)) return taskText("TreeKindFifo", "the FIFO", {});
  if (S_ISSOCK(mode)) return taskText("TreeKindSocket", "the socket", {});
  return std::nullopt;
}

// Inode numbers are unique only within one file system, so the device is compared too.
bool sameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// fchmodat that never follows a link. The C library does that through
// /proc; where it cannot, the entry was just seen not to be a link, and
// nobody but this user writes inside the private working directory.
bool changeMode(int directoryFd, const std::string& name, mode_t mode) {
  if (::fchmodat(directoryFd, name.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0) return true;
  // Only a lack of support leads to the second call; any other error, such as EPERM, is final and
  // errno still tells it.
  if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
  return ::fchmodat(directoryFd, name.c_str(), mode, 0) == 0;
}

// A subdirectory seen by its parent's scan, to be gone into.
struct Subdirectory {
  std::string name;
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;  ///< its permission bits once the scan changed them
};

struct Frame {
  int fd = -1;  ///< -1 while closed to bound the descriptors held
  struct stat status {};
  std::string name;                      ///< in its parent; empty for the top
  std::optional<mode_t> modeToRestore;   ///< opened up for the walk
  std::vector<Subdirectory> subdirectories;  ///< still to visit, the next last
};

// What the walk sees for the checks that follow the cleaning.
struct Observer {
  /// Hears of every symbolic link, while its folder is open.
  LinksOutFinder* links = nullptr;
  /// Folders opened up for the walk keep their wider mode until
  /// restoreModes(), so that a later check can look into them.
  bool keepOpenedUp = false;
};

class TreeCleaner {
 public:
  TreeCleaner(int top, mode_t umask, Observer observer = {})
      : top_(top), umask_(umask & 0777), observer_(observer) {}

  std::string run() {
    Frame root;
    root.fd = ::fcntl(top_, F_DUPFD_CLOEXEC, 0);
    if (root.fd < 0 || ::fstat(root.fd, &root.status) != 0) {
      topReadError_ = errno;
      note(said("TreeNotChecked", "could not check the unpacked files: %@", {std::strerror(errno)}));
      if (root.fd >= 0) ::close(root.fd);
      return report_;
    }
    fixTop(root);
    // Read through a descriptor of its own, from the first entry (the
    // caller's shares its offset); the top may be readable only now.
    if (const int own = ::openat(root.fd, ".", kOpenDirectoryFlags); own >= 0) {
      ::close(root.fd);
      root.fd = own;
    } else {
      ::lseek(root.fd, 0, SEEK_SET);
    }
    stack_.push_back(std::move(root));
    scan(stack_.back());
    while (!stack_.empty()) {
      if (stack_.back().subdirectories.empty()) {
        leave();
        continue;
      }
      Subdirectory next = std::move(stack_.back().subdirectories.back());
      stack_.back().subdirectories.pop_back();
      enter(next);
    }
    removeLinksToOutside();
    if (omitted_ > 0) report_ += said("TreeMoreLikeThese", "and %@ more like these", {std::to_string(omitted_)}) + "\n";
    return report_;
  }

  /// Gives the folders the walk opened up their modes back, the deepest
  /// first (only with `keepOpenedUp`).
  void restoreModes() {
    for (const auto& [components, mode] : openedUp_) {
      const std::vector<std::string> parent(components.begin(), components.end() - 1);
      const int fd = tree::openDirectoryAt(top_, parent);
      if (fd < 0) continue;
      changeMode(fd, components.back(), mode);
      ::close(fd);
    }
    openedUp_.clear();
  }

  bool namesAllUtf8() const { return namesAllUtf8_; }

  /// Whether the top holds anything once the walk is done; nullopt (with
  /// the error) when it could not be read.
  std::optional<bool> topHasEntries(int* error) const {
    if (topEntries_ > 0) return true;
    *error = topReadError_;
    if (topReadError_ != 0) return std::nullopt;
    return false;
  }

 private:
  // A hard-linked entry that needs changing: changed once all its links
  // have been seen inside the tree.
  struct SharedInode {
    nlink_t links = 0;
    std::vector<std::vector<std::string>> paths;
  };

  // With 1005 notes, 1000 lines are kept, omitted_ becomes 5, and run() ends the report with "and
  // 5 more like these".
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
    // Starts at 1 because frame 0 is the top, which has no name. With a and b open below it, c
    // gives {a, b, c}.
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

  // The group counts only when running as root; an ordinary user's files may carry another group
  // without being changed.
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
      note(said("TreeNotTakenBack", "could not take back the extraction directory: %@", {std::strerror(errno)}));
    }
    const mode_t mode = root.status.st_mode & kPermissionBits;
    const mode_t wanted = (mode & ~kSetIdBits) | S_IRWXU;
    if (wanted != mode && ::fchmod(root.fd, wanted) != 0) {
      note(said("TreeNotOpenedUp", "could not open up the extraction directory: %@", {std::strerror(errno)}));
    }
  }

  // The entry's permission bits once done.
  mode_t makeOrdinary(int directoryFd, const std::string& name, const struct stat& status) {
    if (foreign(status) && ::fchownat(directoryFd, name.c_str(), uid_, gid_, AT_SYMLINK_NOFOLLOW) != 0) {
      note(said("TreeNotMadeYours", "could not make %@ yours: %@", {pathOf(name), std::strerror(errno)}));
    }
    const mode_t mode = status.st_mode & kPermissionBits;
    if (S_ISLNK(status.st_mode) || (status.st_mode & bitsToClear(status)) == 0) return mode;
    if (!changeMode(directoryFd, name, mode & ~bitsToClear(status))) {
      note(said("TreeModeNotSet", "could not set the mode of %@: %@", {pathOf(name), std::strerror(errno)}));
      return mode;
    }
    return mode & ~bitsToClear(status);
  }

  void removeSpecial(int directoryFd, const std::string& name, const std::string& kind) {
    if (::unlinkat(directoryFd, name.c_str(), 0) == 0) {
      if (stack_.size() == 1) --topEntries_;
      note(said("TreeSpecialNotUnpacked", "did not unpack %@ %@ (not a regular file)", {kind, pathOf(name)}));
    } else {
      note(said("TreeSpecialNotRemoved", "could not remove %@ %@: %@", {kind, pathOf(name), std::strerror(errno)}));
    }
  }

  void handleEntry(Frame& frame, const std::string& name, const struct stat& status) {
    if (const std::optional<std::string> kind = specialKind(status.st_mode)) {
      removeSpecial(frame.fd, name, *kind);
      return;
    }
    if (S_ISDIR(status.st_mode)) {
      const mode_t mode = makeOrdinary(frame.fd, name, status);
      frame.subdirectories.push_back({name, status.st_dev, status.st_ino, mode});
      return;
    }
    if (S_ISLNK(status.st_mode) && observer_.links != nullptr) observer_.links->add(here_, frame.fd, name);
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

  // Reads the directory's entries through its own descriptor, in large
  // reads, and handles each; its subdirectories are then gone into in the
  // order they were read.
  void scan(Frame& frame) {
    if (buffer_.empty()) buffer_.resize(kEntriesBuffer);
    for (;;) {
      const long length = ::syscall(SYS_getdents64, frame.fd, buffer_.data(), buffer_.size());
      if (length < 0) {
        if (stack_.size() == 1) topReadError_ = errno;
        note(said("TreeDirectoryNotRead", "could not read the directory %@: %@", {here(), std::strerror(errno)}));
        break;
      }
      if (length == 0) break;
      for (long offset = 0; offset < length;) {
        const auto* entry = reinterpret_cast<const KernelEntry*>(buffer_.data() + offset);
        offset += entry->length;
        const std::string_view name = entry->name;
        if (name == "." || name == "..") continue;
        handleName(frame, std::string(name));
      }
    }
    std::reverse(frame.subdirectories.begin(), frame.subdirectories.end());
  }

  void handleName(Frame& frame, const std::string& name) {
    if (namesAllUtf8_ && !isValidUtf8(name)) namesAllUtf8_ = false;
    struct stat status {};
    if (::fstatat(frame.fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        if (stack_.size() == 1) ++topEntries_;
        note(said("TreeEntryNotChecked", "could not check %@: %@", {pathOf(name), std::strerror(errno)}));
      }
      return;
    }
    if (stack_.size() == 1) ++topEntries_;
    handleEntry(frame, name, status);
  }

  // The scan's view of the subdirectory stands for a second look: the
  // descriptor opened is checked to be of the same inode.
  void enter(const Subdirectory& subdirectory) {
    const int parentFd = stack_.back().fd;
    const std::string& name = subdirectory.name;
    std::optional<mode_t> modeToRestore;
    const mode_t mode = subdirectory.mode;
    if ((mode & S_IRWXU) != S_IRWXU && changeMode(parentFd, name, mode | S_IRWXU)) modeToRestore = mode;
    Frame child;
    child.fd = ::openat(parentFd, name.c_str(), kOpenDirectoryFlags);
    if (child.fd < 0 || ::fstat(child.fd, &child.status) != 0 || child.status.st_dev != subdirectory.device ||
        child.status.st_ino != subdirectory.inode) {
      note(said("TreeDirectoryNotChecked", "could not check the directory %@: %@",
                {pathOf(name), child.fd < 0 ? std::string(std::strerror(errno))
                                            : taskText("TreeDirectoryChanged", "it changed during the check", {})}));
      if (child.fd >= 0) ::close(child.fd);
      if (modeToRestore) changeMode(parentFd, name, *modeToRestore);
      return;
    }
    child.name = name;
    child.modeToRestore = modeToRestore;
    stack_.push_back(std::move(child));
    here_.push_back(name);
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
        note(said("TreeWayBackLost", "lost the way back from %@; the files above it were not all checked", {here()}));
        abandon();
        return;
      }
    }
    if (frame.modeToRestore && observer_.keepOpenedUp) {
      openedUp_.emplace_back(here_, *frame.modeToRestore);
    } else if (frame.modeToRestore) {
      ::fchmod(frame.fd, *frame.modeToRestore);
    }
    ::close(frame.fd);
    stack_.pop_back();
    if (!here_.empty()) here_.pop_back();
  }

  // Emptying the stack also ends the loop in run().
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
          if (components.size() == 1) --topEntries_;
          note(said("TreeHardLinkNotUnpacked", "did not unpack %@ (a hard link to a file outside the unpacked files)", {path}));
        } else {
          note(said("TreeHardLinkNotRemoved", "could not remove %@, a hard link to a file outside the unpacked files", {path}));
        }
        if (fd >= 0) ::close(fd);
      }
    }
  }

  int top_;
  mode_t umask_;
  Observer observer_;
  std::vector<char> buffer_;
  /// The components of the directory being walked (below the top).
  std::vector<std::string> here_;
  std::vector<std::pair<std::vector<std::string>, mode_t>> openedUp_;
  bool namesAllUtf8_ = true;
  std::size_t topEntries_ = 0;
  int topReadError_ = 0;
  uid_t uid_ = ::geteuid();
  gid_t gid_ = ::getegid();
  std::vector<Frame> stack_;
  // Keyed by device and inode; an entry is erased once as many names as its link count have been
  // seen.
  std::map<std::pair<dev_t, ino_t>, SharedInode> shared_;
  std::string report_;
  std::size_t lines_ = 0;
  std::size_t omitted_ = 0;
};

}  // namespace

std::string cleanExtractedTree(int directoryFd, mode_t umask) { return TreeCleaner(directoryFd, umask).run(); }

ExtractedTreeCheck checkExtractedTree(int directoryFd, mode_t umask, const std::optional<std::string>& absolutePrefix) {
  ExtractedTreeCheck check;
  LinksOutFinder links(directoryFd, absolutePrefix);
  TreeCleaner cleaner(directoryFd, umask, Observer{&links, true});
  check.report = cleaner.run();
  check.hasEntries = cleaner.topHasEntries(&check.readError);
  if (cleaner.namesAllUtf8()) {
    // Nothing is renamed, so the links the walk saw are where they are.
    check.links = links.finish();
    cleaner.restoreModes();
    return check;
  }
  // Names are renamed first, and the links looked at again under their
  // new names (those given their stored target already keep it).
  cleaner.restoreModes();
  check.names = repairNameEncoding(directoryFd);
  check.links = findLinksOut(directoryFd, absolutePrefix);
  return check;
}

}  // namespace unfurl
