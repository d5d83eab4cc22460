// Creation of a new, empty directory with a numbered name that did not
// exist before.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>

namespace unfurl {

/// Directory attributes; an empty mode means the default (0777 less umask).
struct DirectoryAttributes {
  std::optional<mode_t> mode;
};

/// Makes a directory under `parent` named by `baseFilename`, a pattern in
/// which "%%" stands for "%" and "%@" for the number (decimal, from 0).
/// Returns nullopt at once when `parent` is not writable; otherwise tries
/// the numbers 0, 1, ... (at least one attempt, at most max(1,
/// maximumRetries)), each by mkdir itself (no test of existence first), and
/// returns pathWithComponents(parent, name) of the first that was made.
std::optional<std::string> createUniqueDirectoryAtPath(const std::string& parent, const std::string& baseFilename,
                                                       const DirectoryAttributes& attributes, int maximumRetries);

/// The same with at most 500 attempts (numbers 0 to 499).
std::optional<std::string> createUniqueDirectoryAtPath(const std::string& parent, const std::string& baseFilename,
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
/// directory open as `parentDescriptor` (whose path is `parentPath`), then
/// opened without following links and checked: it must be a directory owned
/// by the effective user that neither group nor others may write to. A
/// name whose new directory fails that check is left alone and the next
/// number tried.
std::optional<DirectoryHandle> createUniqueDirectoryAt(int parentDescriptor, const std::string& parentPath,
                                                       const std::string& baseFilename,
                                                       const DirectoryAttributes& attributes, int maximumRetries = 500);

/// `text` with every "%" doubled, for putting outside text into a pattern.
std::string escapePercentForPattern(const std::string& text);

}  // namespace unfurl
