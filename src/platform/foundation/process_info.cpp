#include "platform/foundation/process_info.h"

#include "platform/foundation/path.h"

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
  if (!name.empty() && name != "/") storedName() = name;
}

}  // namespace unfurl

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace unfurl {

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

}  // namespace unfurl
