/*
 * Answers questions about the running process and its surroundings: its name and executable, the
 * user's directories, programs on PATH, and whether /proc hides other users' processes. The
 * environment is read anew at each call, so a changed HOME or PATH takes effect at once. The one
 * thing remembered is the process name, kept in a static string without a lock. The mount check is
 * split into a parser that works on any text and a small caller that feeds it the kernel's table.
 */
#include "foundation/process_info.h"

#include "foundation/file_manager.h"
#include "foundation/path.h"

namespace unfurl {
namespace {
std::string& storedName() {
  static std::string name = "unfurl";
  return name;
}
}  // namespace

const std::string& processName() { return storedName(); }

void setProcessNameFromArgv0(const char* argv0) {
  if (argv0 == nullptr || *argv0 == '\0') return;
  std::string name = lastPathComponent(argv0);
  // A path that yields no usable name leaves the stored one as it was.
  if (!name.empty() && name != "/") storedName() = name;
}

}  // namespace unfurl

#include <algorithm>
#include <climits>
#include <vector>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace unfurl {

std::string homeDirectory() {
  // A relative HOME would depend on the working directory: ignored, as the
  // XDG rule ignores relative paths.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  // The entry lies in storage that later password look-ups may overwrite; returning a std::string
  // copies the directory out of it.
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

std::string executablePath() {
  char buffer[PATH_MAX];
  // readlink adds no terminator and cuts a long path without an error, so a completely filled
  // buffer counts as a failure.
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<std::size_t>(length));
}

Result<std::string> userBaseDirectory(const char* variable, std::string_view underHome) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return std::string(value);
  // Unlike homeDirectory(), this does not turn to the password database: without a usable HOME the
  // caller gets an error.
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return Status::Error(std::string("neither ") + variable + " nor HOME is set");
  }
  if (home[0] != '/') {
    return Status::Error(std::string("neither ") + variable + " nor HOME is set (HOME=" + home +
                         " is a relative path, which is ignored)");
  }
  std::string base = home;
  while (!base.empty() && base.back() == '/') base.pop_back();  // "/" gives "/.config"
  return base + std::string(underHome);
}

Result<std::string> userConfigDirectory() { return userBaseDirectory("XDG_CONFIG_HOME", "/.config"); }

Result<std::string> userDataDirectory() { return userBaseDirectory("XDG_DATA_HOME", "/.local/share"); }

std::string findExecutableOnPath(const std::string& name) {
  // A directory can pass the X_OK test too, where it means permission to search, hence the test
  // for a regular file. stat follows links, so a link to a program counts.
  auto executable = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return executable(name) ? name : std::string();
  const char* variable = std::getenv("PATH");
  const std::string directories = variable != nullptr ? variable : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  // The "<=" lets a trailing colon count as an empty entry: for "/bin:" the second round starts at
  // 5, the size, and looks in ".".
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

bool procHidesOtherUsersProcesses(std::string_view mountinfo) {
  // A line: ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] -
  // TYPE SOURCE SUPER-OPTIONS; hidepid is among the super options.
  bool hidden = false;
  bool found = false;
  size_t start = 0;
  while (start < mountinfo.size()) {
    size_t end = mountinfo.find('\n', start);
    if (end == std::string_view::npos) end = mountinfo.size();
    const std::string_view line = mountinfo.substr(start, end - start);
    start = end + 1;
    std::vector<std::string_view> fields;
    for (size_t at = 0; at < line.size();) {
      const size_t next = std::min(line.find(' ', at), line.size());
      if (next > at) fields.push_back(line.substr(at, next - at));
      at = next + 1;
    }
    // Six fixed fields come first, then any number of optional ones up to "-". In "36 25 0:32 /
    // /proc rw shared:5 - proc proc rw,hidepid=2" the "-" is field 7, the type field 8 and the
    // super options field 10. Without a "-" the index ends at the field count and the line is
    // skipped.
    size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    if (fields.size() < 6 || fields[4] != "/proc" || separator + 3 >= fields.size() || fields[separator + 1] != "proc") {
      continue;
    }
    found = true;
    // Starts afresh for each mount on /proc, so a later one without hidepid overrides an earlier
    // one with it.
    hidden = false;
    std::string_view options = fields[separator + 3];
    while (!options.empty()) {
      const size_t comma = std::min(options.find(','), options.size());
      const std::string_view option = options.substr(0, comma);
      if (option == "hidepid=1" || option == "hidepid=2" || option == "hidepid=4" || option == "hidepid=noaccess" ||
          option == "hidepid=invisible" || option == "hidepid=ptraceable") {
        hidden = true;
      }
      // After the last option comma + 1 is past the end, and remove_prefix must not be given more
      // than the size.
      options.remove_prefix(std::min(comma + 1, options.size()));
    }
  }
  return found && hidden;
}

bool otherUsersCannotSeeProcesses() {
  const Result<std::string> text = contentsOfFile("/proc/self/mountinfo");
  return text && procHidesOtherUsersProcesses(*text);
}

}  // namespace unfurl
