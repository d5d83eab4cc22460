// File-manager operations on the real file system. Paths are byte strings.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "foundation/status.h"

namespace unfurl {

/// Whether the calling user may write to `path` (access(2) with W_OK; false
/// for a missing path).
bool isWritableFileAtPath(const std::string& path);

/// Whether something (of any kind) exists at `path`, links not followed.
bool fileExistsAtPath(const std::string& path);

/// Whether `path` is a directory (links followed).
bool isDirectoryAtPath(const std::string& path);

// --- Operations that can fail say why: an OS error with its path. ---

/// mkdir(2) with `mode`; OK only when this call made the directory.
Status createDirectory(const std::string& path, mode_t mode = 0777);

/// Writes all of `bytes` to `fd`, going on after interruptions; a failure
/// holds the errno of the write that failed (and no path).
Status writeAll(int fd, std::string_view bytes);

/// Writes a new file `name` into the directory open as `directoryDescriptor`.
/// Whatever is there under that name already (a file, a link, a FIFO an
/// archive put there) is left alone and nothing is written: the file is
/// never opened through a link, never waited on, never truncated. A failure
/// names `name`.
Status writeNewFileAt(int directoryDescriptor, const std::string& name, std::string_view contents, mode_t mode = 0644);

/// mkdirat(2) of `name` inside the directory open as `directoryDescriptor`
/// (an O_PATH descriptor will do); OK only when this call made it. A
/// failure names `name`.
Status createDirectoryAt(int directoryDescriptor, const std::string& name, mode_t mode = 0777);

/// The names of the entries directly inside a directory ("." and ".."
/// left out), in no particular order.
Result<std::vector<std::string>> contentsOfDirectory(const std::string& path);

/// Removes `path` and, for a directory, everything below it. Symbolic
/// links are removed, never followed, and other file systems mounted below
/// are not entered. Directories of the caller's own that lack owner
/// permissions are given them so that their contents can go. OK when this
/// call removed `path` and nothing is left; a failure for a missing path,
/// for "/" or a last component "." or "..", and when anything could not be
/// removed (the removal stops at the first failure).
Status removeItem(const std::string& path);

/// Renames `from` (in `fromFd`) to `to` (in `toFd`) only when nothing is
/// called `to`. A failure names `to`; its errorNumber() is EEXIST when the
/// name is taken. Where
/// the file system does not know RENAME_NOREPLACE, the name is first
/// claimed by an operation that fails on an existing name (a hard link for
/// a file, an empty directory that the rename may replace for a directory),
/// so that something made under that name in between is never replaced.
Status renameAtWithoutReplacing(int fromFd, const std::string& from, int toFd, const std::string& to, bool isDirectory);

/// removeItem for the entry `name` (one component) of the directory open as
/// `directoryDescriptor`, so that a rename or swap of that directory's
/// path cannot move the removal elsewhere; a failure names `name`.
Status removeItemAt(int directoryDescriptor, const std::string& name);

/// The whole contents of a regular file (a FIFO or a device is refused
/// rather than waited on or read without end).
Result<std::string> contentsOfFile(const std::string& path);

/// Writes `contents` to `path` in place (not through a temporary file); a
/// new file gets 0644 less the umask.
Status writeContentsToFile(const std::string& path, const std::string& contents);

/// Writes `contents` to `path` atomically: a temporary file beside it,
/// fsync, rename over `path`, fsync of the directory. `mode` is the new
/// file's mode. Either the old or the new file is there at every moment.
Status writeContentsToFileAtomically(const std::string& path, const std::string& contents, mode_t mode = 0600);

}  // namespace unfurl
