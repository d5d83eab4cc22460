#include "decompression/unpack_here.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "decompression/password_retry.h"
#include "foundation/directory_entries.h"
#include "foundation/file_manager.h"
#include "foundation/path.h"

namespace unfurl {
namespace {

// Far more than anyone keeps copies of one archive's contents in a folder.
constexpr int kMaximumNumber = 10000;

// umask(2) can only be read by setting it, which changes it for a moment
// for every thread of the process: done once, while static objects are
// made before main and the process has one thread, for a system whose
// /proc cannot tell it.
const mode_t kUmaskAtStartUp = [] {
  const mode_t mask = ::umask(077);
  ::umask(mask);
  return mask;
}();

bool sameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` in the directory `directoryFd` is the file `expected`
// describes (never following a link).
bool isEntry(int directoryFd, const std::string& name, const struct stat& expected) {
  struct stat status {};
  return ::fstatat(directoryFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && sameInode(status, expected);
}

// Moves `from` to the first free name of `name`, "name (2)", ...; the
// name used, or nullopt with errno set.
std::optional<std::string> moveToFreeName(int fromFd, const std::string& from, int toFd, const std::string& name,
                                          bool isDirectory) {
  for (int n = 1; n <= kMaximumNumber; ++n) {
    const std::string candidate = n == 1 ? name : numberedName(name, n, isDirectory);
    const int error = renameAtWithoutReplacing(fromFd, from, toFd, candidate, isDirectory).errorNumber();
    if (error == 0) return candidate;
    if (error != EEXIST) {
      errno = error;
      return std::nullopt;
    }
  }
  errno = EEXIST;
  return std::nullopt;
}

}  // namespace

std::string numberedName(const std::string& name, int n, bool isDirectory) {
  const std::string number = " (" + std::to_string(n) + ")";
  std::size_t dot = isDirectory ? std::string::npos : name.rfind('.');
  if (dot == 0 || (dot != std::string::npos && name.size() - dot + number.size() >= NAME_MAX)) dot = std::string::npos;
  std::string stem = name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  // A name at the length limit gives up the end of its stem, never half a
  // UTF-8 character.
  const std::size_t room = NAME_MAX - number.size() - extension.size();
  if (stem.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return stem + number + extension;
}

mode_t currentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) != 0) continue;
    try {
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
    } catch (...) {
      break;
    }
  }
  return kUmaskAtStartUp;
}

std::optional<UnpackHere> UnpackHere::prepare(const std::string& archive, DirectoryHandle* work, Refusal* refusal) {
  const std::string folder = stringByDeletingLastPathComponent(archive);
  auto refuse = [&](int error, std::string unsafeReason = {}) -> std::optional<UnpackHere> {
    if (refusal != nullptr) *refusal = Refusal{folder, error, std::move(unsafeReason)};
    return std::nullopt;
  };
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return refuse(errno);
  DirectoryHandle folderHandle(folder, fd);
  // Where another user may rename entries, they could put their own
  // directory in the place of the private one (or of the result) while
  // the tool runs or after it.
  Result<DirectoryHandle> trusted = openTrustedDirectory(folder);
  if (!trusted) return refuse(0, trusted.status().describe());
  struct stat opened {};
  struct stat checked {};
  if (::fstat(fd, &opened) != 0 || ::fstat(trusted->descriptor(), &checked) != 0 || !sameInode(opened, checked)) {
    return refuse(0, "it was replaced while it was checked");
  }
  Result<DirectoryHandle> made = createUniqueOrRandomDirectoryAt(fd, folder, ".unfurl-%@", DirectoryAttributes{0700});
  if (!made) return refuse(made.status().errorNumber());
  std::string workName = lastPathComponent(made->path());
  const int held = ::fcntl(made->descriptor(), F_DUPFD_CLOEXEC, 0);
  if (held < 0) {
    const int error = errno;
    (void)removeItemAt(fd, workName);
    return refuse(error);
  }
  DirectoryHandle workHandle(made->path(), held);
  // Noted at once, so that a start after a crash can take it away.
  JournalNote note = JournalNote::record(JournalKind::kPrivate, made->path());
  *work = std::move(*made);
  return UnpackHere(std::move(folderHandle), std::move(workName), std::move(workHandle), std::move(note));
}

UnpackHere::UnpackHere(UnpackHere&& other) noexcept
    : folder_(std::move(other.folder_)),
      workName_(std::move(other.workName_)),
      work_(std::move(other.work_)),
      note_(std::move(other.note_)),
      placed_(std::exchange(other.placed_, true)) {}

UnpackHere& UnpackHere::operator=(UnpackHere&& other) noexcept {
  if (this != &other) {
    discard();
    folder_ = std::move(other.folder_);
    workName_ = std::move(other.workName_);
    work_ = std::move(other.work_);
    note_ = std::move(other.note_);
    placed_ = std::exchange(other.placed_, true);
  }
  return *this;
}

UnpackHere::~UnpackHere() { discard(); }

bool UnpackHere::namesWork(const std::string& name) const {
  struct stat made {};
  return ::fstat(work_.descriptor(), &made) == 0 && isEntry(folder_.descriptor(), name, made);
}

void UnpackHere::discard() {
  if (placed_ || folder_.descriptor() < 0) return;
  placed_ = true;
  // Through the folder's descriptor, so that a rename of its path in
  // between cannot send the removal elsewhere; and only when the name
  // still is the directory Unfurl made. One put there by someone else is
  // left alone, and Unfurl's own, wherever it went, is emptied through
  // its descriptor.
  // A failure has no one left to be told of here; what remains is the
  // private directory, whose name says whose it is.
  if (namesWork(workName_)) {
    (void)removeItemAt(folder_.descriptor(), workName_);
  } else {
    (void)removeDirectoryContents(work_.descriptor());
  }
  note_.forget();
}

std::optional<PlacedResult> UnpackHere::moveIntoPlace(int workFd, const std::string& folderName) {
  Result<std::vector<std::string>> entries = directoryNames(workFd, 2);
  if (!entries) {
    errno = entries.status().errorNumber();
    return std::nullopt;
  }
  const int folderFd = folder_.descriptor();
  const auto swapped = []() -> std::optional<PlacedResult> {
    errno = ESTALE;
    return std::nullopt;
  };
  if (entries->size() == 1) {
    const std::string& item = entries->front();
    struct stat status {};
    if (::fstatat(workFd, item.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (!S_ISLNK(status.st_mode)) {
      const bool isDirectory = S_ISDIR(status.st_mode);
      std::optional<std::string> name = moveToFreeName(workFd, item, folderFd, item, isDirectory);
      if (!name) return std::nullopt;
      if (!isEntry(folderFd, *name, status)) return swapped();
      placed_ = true;
      if (namesWork(workName_)) ::unlinkat(folderFd, workName_.c_str(), AT_REMOVEDIR);
      note_.forget();
      return PlacedResult{pathWithComponents(folder_.path(), *name), false};
    }
  }
  struct stat made {};
  if (::fstat(workFd, &made) != 0) return std::nullopt;
  if (!isEntry(folderFd, workName_, made)) return swapped();
  std::optional<std::string> name = moveToFreeName(folderFd, workName_, folderFd, folderName, true);
  if (!name) return std::nullopt;
  if (!isEntry(folderFd, *name, made)) {
    // Swapped between the check and the rename: what was moved goes back
    // to the name it had (it is not Unfurl's to keep or remove).
    (void)renameAtWithoutReplacing(folderFd, *name, folderFd, workName_, true);
    return swapped();
  }
  placed_ = true;
  note_.forget();
  // Private while the tool worked; now an ordinary folder of the user's.
  ::fchmod(workFd, 0777 & ~currentUmask());
  return PlacedResult{pathWithComponents(folder_.path(), *name), true};
}

}  // namespace unfurl
