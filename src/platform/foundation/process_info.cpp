/*
 * Answers questions about the process and its surroundings: its name, its executable, the user's
 * home and base directories, and where a program lies on PATH. Apart from the stored name, the
 * answers are worked out afresh at each call from the environment, the password database or /proc.
 * Relative values of HOME and the XDG variables are not used.
 */
#include "platform/foundation/process_info.h"

#include "platform/foundation/path.h"

namespace unfurl {
namespace {
// A function-local static is made at its first use, so the name can be asked for even while other
// globals are still being initialised.
std::string& storedName() {
  static std::string name = "unfurl";
  return name;
}
}  // namespace

const std::string& processName() { return storedName(); }

void setProcessNameFromArgv0(const char* argv0) {
  if (argv0 == nullptr || *argv0 == '\0') return;
  std::string name = lastPathComponent(argv0);
  if (!name.empty() && name != "/") storedName() = name;
}

}  // namespace unfurl

#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace unfurl {

std::string homeDirectory() {
  // A relative HOME would depend on the working directory: ignored, as the
  // XDG rule ignores relative paths.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

std::string executablePath() {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink adds no terminating zero and cuts a long target silently. A result that fills the
  // buffer may be such a cut, so it counts as a failure and gives an empty string.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<std::size_t>(length));
}

Result<std::string> userBaseDirectory(const char* variable, std::string_view underHome) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return std::string(value);
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return Status::Error(std::string("neither ") + variable + " nor HOME is set");
  }
  if (home[0] != '/') {
    return Status::Error(std::string("neither ") + variable + " nor HOME is set (HOME=" + home +
                         " is a relative path, which is ignored)");
  }
  // HOME=/home/u/ with "/.config" gives "/home/u/.config", without a doubled slash.
  std::string base = home;
  while (!base.empty() && base.back() == '/') base.pop_back();  // "/" gives "/.config"
  return base + std::string(underHome);
}

Result<std::string> userConfigDirectory() { return userBaseDirectory("XDG_CONFIG_HOME", "/.config"); }

Result<std::string> userDataDirectory() { return userBaseDirectory("XDG_DATA_HOME", "/.local/share"); }

std::string findExecutableOnPath(const std::string& name) {
  auto executable = [](const std::string& path) {
    struct stat st {};
    // Directories usually pass the X_OK test as well, hence the check for a regular file.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return executable(name) ? name : std::string();
  const char* variable = std::getenv("PATH");
  const std::string directories = variable != nullptr ? variable : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  // The comparison includes the size so that an empty last entry still counts: for "/bin:" the
  // second turn starts at 5, the size, and looks in ".". The next start is 6, which ends the loop.
  while (start <= directories.size()) {
    std::size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    const std::string directory = directories.substr(start, end - start);
    std::string candidate = pathWithComponents(directory.empty() ? "." : directory, name);
    if (executable(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

}  // namespace unfurl
