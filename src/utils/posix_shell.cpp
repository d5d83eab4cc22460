/*
 * Decides by name alone whether a shell is on a fixed list, trying the path as given and then the
 * file it resolves to.
 */
#include "utils/posix_shell.h"

#include <array>
#include <climits>
#include <cstdlib>
#include <string_view>

namespace unfurl {
namespace {

constexpr std::array<std::string_view, 14> kPosixShellNames = {
    "sh", "dash", "bash", "ksh", "ksh93", "mksh", "lksh", "pdksh", "oksh", "zsh", "yash", "posh", "ash", "busybox"};

// A path without a slash is its own last component; one ending in a slash gives an empty name,
// which matches nothing.
std::string_view lastComponent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool isPosixShellName(std::string_view path) {
  const std::string_view name = lastComponent(path);
  for (const std::string_view known : kPosixShellNames)
    if (name == known) return true;
  return false;
}

}  // namespace

bool readsPosixShellQuoting(const std::string& path) {
  if (isPosixShellName(path)) return true;
  // /usr/bin/ksh is often a link (through /etc/alternatives) to ksh93.
  char resolved[PATH_MAX];
  // A path that cannot be resolved counts as unknown.
  if (::realpath(path.c_str(), resolved) == nullptr) return false;
  return isPosixShellName(resolved);
}

}  // namespace unfurl
