#include "foundation/file_manager.h"

#include "foundation/directory_entries.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace unfurl {
namespace {

constexpr int kDirectoryOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Directory streams kept open while removing a tree. Deeper levels close
// the outermost open one and come back to it later through "..", so that
// any depth fits in a few descriptors.
constexpr size_t kMaxOpenDirectories = 32;

// Closes `fd` without disturbing errno, for failure paths.
bool closeAndFail(int fd) {
  int saved = errno;
  ::close(fd);
  errno = saved;
  return false;
}

std::string parentDirectory(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool syncDirectory(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // Some file systems cannot sync a directory; the rename stands anyway.
  if (::fsync(fd) != 0 && errno != EINVAL) return closeAndFail(fd);
  ::close(fd);
  return true;
}

// Opens a directory below `parentFd` for removing what it holds, never
// through a link. A directory of ours without owner read, write or search
// permission gets them first; the change is made through a handle that was
// opened without following links, so a link swapped in cannot redirect it.
int openDirectoryForRemoval(int parentFd, const char* name) {
  int fd = ::openat(parentFd, name, kDirectoryOpenFlags);
  if (fd < 0 && errno == EACCES) {
    int pathFd = ::openat(parentFd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (pathFd < 0) return -1;
    struct stat st;
    std::string procPath = "/proc/self/fd/" + std::to_string(pathFd);
    bool changed = ::fstat(pathFd, &st) == 0 && ::chmod(procPath.c_str(), (st.st_mode & 07777) | S_IRWXU) == 0;
    ::close(pathFd);
    if (!changed) {
      errno = EACCES;
      return -1;
    }
    fd = ::openat(parentFd, name, kDirectoryOpenFlags);
  }
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) {
    // When this fails (not our directory) the removal below fails as well.
    ::fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
  }
  return fd;
}

struct OpenLevel {
  DIR* stream;  // nullptr while closed to save descriptors
  dev_t device;
  ino_t inode;
  std::string name;  // in the level above
};

class TreeRemover {
 public:
  ~TreeRemover() {
    for (OpenLevel& level : levels_) {
      if (level.stream != nullptr) ::closedir(level.stream);
    }
  }

  bool remove(const std::string& path) { return remove(AT_FDCWD, path.c_str()); }

  /// The directory `name` inside the directory open as `parentFd`.
  bool remove(int parentFd, const char* name) {
    int fd = openDirectoryForRemoval(parentFd, name);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0) return closeAndFail(fd);
    device_ = st.st_dev;
    if (!push(fd, st, "")) return false;

    while (!levels_.empty()) {
      OpenLevel& current = levels_.back();
      errno = 0;
      struct dirent* entry = ::readdir(current.stream);
      if (entry != nullptr) {
        if (!removeEntry(::dirfd(current.stream), entry)) return false;
        continue;
      }
      if (errno != 0) return false;
      if (!leaveLevel()) return false;
    }
    return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
  }

 private:
  bool push(int fd, const struct stat& st, std::string name) {
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) return closeAndFail(fd);
    if (openCount_ >= kMaxOpenDirectories) {
      for (OpenLevel& level : levels_) {
        if (level.stream != nullptr) {
          ::closedir(level.stream);
          level.stream = nullptr;
          --openCount_;
          break;
        }
      }
    }
    levels_.push_back(OpenLevel{stream, st.st_dev, st.st_ino, std::move(name)});
    ++openCount_;
    return true;
  }

  bool removeEntry(int dirFd, const struct dirent* entry) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return true;
    bool isDirectory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
      isDirectory = S_ISDIR(st.st_mode);
    }
    if (!isDirectory) {
      if (::unlinkat(dirFd, name, 0) == 0 || errno == ENOENT) return true;
      if (errno != EISDIR) return false;
    }
    int fd = openDirectoryForRemoval(dirFd, name);
    if (fd < 0) {
      if (errno == ENOENT) return true;
      // No longer a directory (replaced since it was listed): remove what is there.
      if (errno == ELOOP || errno == ENOTDIR) return ::unlinkat(dirFd, name, 0) == 0;
      return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) return closeAndFail(fd);
    if (st.st_dev != device_) {
      ::close(fd);
      errno = EXDEV;
      return false;
    }
    return push(fd, st, name);
  }

  // The innermost level has been emptied: remove it from its parent,
  // reopening the parent through ".." when its stream was closed. The
  // reopened directory must be the one that was left, or nothing is touched.
  bool leaveLevel() {
    OpenLevel current = std::move(levels_.back());
    levels_.pop_back();
    --openCount_;
    if (levels_.empty()) {
      ::closedir(current.stream);
      return true;
    }
    OpenLevel& parent = levels_.back();
    if (parent.stream == nullptr) {
      int fd = ::openat(::dirfd(current.stream), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      struct stat st;
      bool same = fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == parent.device && st.st_ino == parent.inode;
      parent.stream = same ? ::fdopendir(fd) : nullptr;
      if (parent.stream == nullptr) {
        if (fd >= 0) ::close(fd);
        ::closedir(current.stream);
        return false;
      }
      ++openCount_;
    }
    ::closedir(current.stream);
    return ::unlinkat(::dirfd(parent.stream), current.name.c_str(), AT_REMOVEDIR) == 0;
  }

  std::vector<OpenLevel> levels_;
  size_t openCount_ = 0;
  dev_t device_ = 0;
};

}  // namespace

bool isWritableFileAtPath(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

bool fileExistsAtPath(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool isDirectoryAtPath(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status createDirectory(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) return Status::IOError(path, errno);
  return Status::OK();
}

Status writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Status::IOError("", errno);
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return Status::OK();
}

Status writeNewFileAt(int directoryDescriptor, const std::string& name, std::string_view contents, mode_t mode) {
  const int fd =
      ::openat(directoryDescriptor, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return Status::IOError(name, errno);
  const Status written = writeAll(fd, contents);
  if (::close(fd) != 0 && written.ok()) return Status::IOError(name, errno);
  if (!written.ok()) return Status::IOError(name, written.errorNumber());
  return Status::OK();
}

Status createDirectoryAt(int directoryDescriptor, const std::string& name, mode_t mode) {
  if (::mkdirat(directoryDescriptor, name.c_str(), mode) != 0) return Status::IOError(name, errno);
  return Status::OK();
}

Result<std::vector<std::string>> contentsOfDirectory(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Status::IOError(path, errno);
  Result<std::vector<std::string>> names = directoryNames(fd);
  ::close(fd);
  if (!names) return Status::IOError(path, names.status().errorNumber());
  return names;
}

Status removeItem(const std::string& path) {
  // A trailing slash would make the last component resolve through a link.
  std::string target = path;
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  std::string last = target.substr(target.find_last_of('/') + 1);
  if (target.empty() || target == "/" || last == "." || last == "..") {
    return Status::Error("\"" + path + "\" is not removed: it names no single entry of a directory");
  }

  struct stat st;
  if (::lstat(target.c_str(), &st) != 0) return Status::IOError(target, errno);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(target.c_str()) != 0) return Status::IOError(target, errno);
    return Status::OK();
  }
  TreeRemover remover;
  if (!remover.remove(target)) {
    const int error = errno;
    if (error == 0) return Status::Error(target + ": it changed while it was being removed");
    return Status::IOError(target, error);
  }
  return Status::OK();
}

Status renameAtWithoutReplacing(int fromFd, const std::string& from, int toFd, const std::string& to,
                                bool isDirectory) {
  if (::renameat2(fromFd, from.c_str(), toFd, to.c_str(), RENAME_NOREPLACE) == 0) return Status::OK();
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return Status::IOError(to, errno);
  if (!isDirectory) {
    if (::linkat(fromFd, from.c_str(), toFd, to.c_str(), 0) != 0) return Status::IOError(to, errno);
    ::unlinkat(fromFd, from.c_str(), 0);
    return Status::OK();
  }
  if (::mkdirat(toFd, to.c_str(), 0700) != 0) return Status::IOError(to, errno);
  if (::renameat(fromFd, from.c_str(), toFd, to.c_str()) == 0) return Status::OK();
  const int error = errno;
  // Someone put something into the claimed directory: it is theirs now.
  if (error == ENOTEMPTY || error == EEXIST) return Status::IOError(to, EEXIST);
  ::unlinkat(toFd, to.c_str(), AT_REMOVEDIR);
  return Status::IOError(to, error);
}

Status removeItemAt(int directoryDescriptor, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return Status::Error("\"" + name + "\" is not removed: it names no single entry of a directory");
  }
  struct stat st;
  if (::fstatat(directoryDescriptor, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Status::IOError(name, errno);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(directoryDescriptor, name.c_str(), 0) != 0) return Status::IOError(name, errno);
    return Status::OK();
  }
  TreeRemover remover;
  if (!remover.remove(directoryDescriptor, name.c_str())) {
    const int error = errno;
    if (error == 0) return Status::Error(name + ": it changed while it was being removed");
    return Status::IOError(name, error);
  }
  return Status::OK();
}

Result<std::string> contentsOfFile(const std::string& path) {
  // Only regular files are read: a named pipe would block the open until
  // someone writes to it (O_NONBLOCK lets the open return), and a device
  // such as /dev/zero would never end.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Status::IOError(path, errno);
  struct stat st;
  const int statResult = ::fstat(fd, &st);
  if (statResult != 0 || !S_ISREG(st.st_mode)) {
    const int error = statResult != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return Status::IOError(path, error);
  }
  std::string contents;
  if (st.st_size > 0) contents.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return Status::IOError(path, error);
    }
    if (got == 0) break;
    contents.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return contents;
}

Status writeContentsToFile(const std::string& path, const std::string& contents) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Status::IOError(path, errno);
  if (const Status written = writeAll(fd, contents); !written.ok()) {
    ::close(fd);
    return Status::IOError(path, written.errorNumber());
  }
  if (::close(fd) != 0) return Status::IOError(path, errno);
  return Status::OK();
}

Status writeContentsToFileAtomically(const std::string& path, const std::string& contents, mode_t mode) {
  if (path.empty()) return Status::IOError(path, ENOENT);
  std::string temporary = path + ".tmp-XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return Status::IOError(path, errno);
  // The error is the first step's that failed; the temporary file goes.
  auto fail = [&temporary, &path](int error) {
    ::unlink(temporary.c_str());
    return Status::IOError(path, error);
  };
  if (const Status written = writeAll(fd, contents); !written.ok()) {
    ::close(fd);
    return fail(written.errorNumber());
  }
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
    closeAndFail(fd);
    return fail(errno);
  }
  if (::close(fd) != 0) return fail(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
  const std::string directory = parentDirectory(path);
  if (!syncDirectory(directory)) return Status::IOError(directory, errno);
  return Status::OK();
}

}  // namespace unfurl
