// Creation of a new, empty directory with a numbered name that did not
// exist before.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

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

/// `text` with every "%" doubled, for putting outside text into a pattern.
std::string escapePercentForPattern(const std::string& text);

}  // namespace unfurl
