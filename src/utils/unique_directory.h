// Creation of a new, empty directory with a numbered name that did not
// exist before, and the checks that make a directory safe to create one in.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>

#include "foundation/status.h"

namespace unfurl {

/// Directory attributes; an empty mode means the default (0777 less umask).
struct DirectoryAttributes {
  std::optional<mode_t> mode;
};

/// Makes a directory under `parent` named by `baseFilename`, a pattern in
/// which "%%" stands for "%" and "%@" for the number (decimal, from 0).
/// Fails at once, with access(2)'s errno, when `parent` is not writable;
/// otherwise tries the numbers 0, 1, ... (at least one attempt, at most
/// max(1, maximumRetries)), each by mkdir itself (no test of existence
/// first), and returns pathWithComponents(parent, name) of the first that
/// was made, or the last attempt's failure.
Result<std::string> createUniqueDirectoryAtPath(const std::string& parent, const std::string& baseFilename,
                                                const DirectoryAttributes& attributes, int maximumRetries);

/// The same with at most 500 attempts (numbers 0 to 499).
Result<std::string> createUniqueDirectoryAtPath(const std::string& parent, const std::string& baseFilename,
                                                const DirectoryAttributes& attributes);

/// A directory held open by its descriptor, closed when the handle goes.
/// Work inside it goes through the descriptor (openat, mkdirat, fchdir), so
/// that a rename or swap of its path by someone else cannot redirect it.
class DirectoryHandle {
 public:
  DirectoryHandle() = default;
  DirectoryHandle(std::string path, int descriptor) : path_(std::move(path)), descriptor_(descriptor) {}
  ~DirectoryHandle();
  DirectoryHandle(DirectoryHandle&& other) noexcept;
  DirectoryHandle& operator=(DirectoryHandle&& other) noexcept;
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;

  const std::string& path() const { return path_; }
  int descriptor() const { return descriptor_; }

 private:
  std::string path_;
  int descriptor_ = -1;
};

/// Like createUniqueDirectoryAtPath, but made with mkdirat inside the
/// directory open as `parentDescriptor` (whose path is `parentPath`; an
/// O_PATH descriptor will do), then opened without following links and
/// checked: it must be a directory owned by the effective user that neither
/// group nor others may write to. A name that exists already, or whose new
/// directory fails that check (and is left alone), moves on to the next
/// number; any other refusal of mkdirat (no write permission, a full disk)
/// ends the attempts at once, since no other name would fare better: the
/// failure is then that refusal, naming the name it was given, and EEXIST
/// for `parentPath` when every name was taken. The handle's descriptor is
/// open for reading, close-on-exec.
Result<DirectoryHandle> createUniqueDirectoryAt(int parentDescriptor, const std::string& parentPath,
                                                const std::string& baseFilename, const DirectoryAttributes& attributes,
                                                int maximumRetries = 500);

/// createUniqueDirectoryAt with numbered names first; when all of them are
/// taken (say, made by someone else in a shared directory), names whose
/// "%@" is six random letters and digits, as mkdtemp makes them, each made
/// by mkdirat and checked in the same way. A directory that someone else
/// made is never used: only a successful mkdirat makes a name ours.
Result<DirectoryHandle> createUniqueOrRandomDirectoryAt(int parentDescriptor, const std::string& parentPath,
                                                        const std::string& baseFilename,
                                                        const DirectoryAttributes& attributes,
                                                        int maximumRetries = 500);

/// Opens the directory `path` as a safe place for private directories. The
/// path is resolved once with realpath (a relative one against the current
/// directory), then walked from "/" one component at a time with
/// openat(O_PATH | O_DIRECTORY | O_NOFOLLOW), so that a link swapped in
/// after the resolution is not followed. Every directory on the way, the
/// last one too, must belong to the effective user or the superuser, and
/// one that others may write to must have the sticky bit (group write
/// counts as others' unless the group is the user's effective group):
/// otherwise someone else could rename it, or something inside it, and put
/// their own in its place. The handle holds the resolved path and the last
/// descriptor (O_PATH, close-on-exec: for mkdirat and openat). A directory
/// that is missing, no directory or not reachable by the user is the
/// system's error (with its errno); one that someone other than the user or
/// the superuser could replace is an Error whose message names the directory
/// at fault: "it belongs to another user (uid 1001)", "others may write to
/// the directory /srv/x above it, which has no sticky bit".
Result<DirectoryHandle> openTrustedDirectory(const std::string& path);

/// Whether a failure of openTrustedDirectory says that the directory is
/// unsafe, not merely unreachable.
inline bool refusedAsUnsafe(const Status& status) { return !status.ok() && status.errorNumber() == 0; }

/// The path the directory open as `fd` has now (it may have been renamed
/// since it was opened), as the kernel tells it (/proc/self/fd) and checked
/// against the descriptor by device and inode; none when it was removed or
/// cannot be reached by any path.
std::optional<std::string> currentPathOfDirectory(int fd);

/// `text` with every "%" doubled, for putting outside text into a pattern.
std::string escapePercentForPattern(const std::string& text);

}  // namespace unfurl
