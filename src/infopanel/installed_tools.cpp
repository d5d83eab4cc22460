#include "infopanel/installed_tools.h"

#include <cstdlib>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace unfurl {

std::optional<std::string> findExecutableOnPath(const std::string& name) {
  auto executable = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) return executable(name) ? std::optional(name) : std::nullopt;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (executable(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<bool> toolsAreInstalled(const std::string& tools, const Bundle& bundle) {
  std::stringstream names(tools);
  std::string name;
  bool any = false;
  while (std::getline(names, name, ',')) {
    if (name.empty()) continue;
    any = true;
    if (!bundle.pathForResource(name, "") && !findExecutableOnPath(name)) return false;
  }
  if (!any) return std::nullopt;
  return true;
}

}  // namespace unfurl
