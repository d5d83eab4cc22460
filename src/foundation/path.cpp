#include "foundation/path.h"

#include <algorithm>
#include <cstddef>

namespace unfurl {
namespace {

// `path` without its trailing slashes, except that a path made only of
// slashes keeps one.
std::string_view withoutTrailingSlashes(std::string_view path) {
  const std::size_t last = path.find_last_not_of('/');
  if (last == std::string_view::npos) return path.substr(0, std::min<std::size_t>(path.size(), 1));
  return path.substr(0, last + 1);
}

}  // namespace

std::string lastPathComponent(std::string_view path) {
  const std::string_view trimmed = withoutTrailingSlashes(path);
  if (trimmed == "/") return "/";
  const std::size_t slash = trimmed.rfind('/');
  return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

std::string stringByDeletingLastPathComponent(std::string_view path) {
  const std::string_view trimmed = withoutTrailingSlashes(path);
  if (trimmed == "/") return "/";
  const std::size_t slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return "";
  const std::size_t parentEnd = trimmed.find_last_not_of('/', slash);
  if (parentEnd == std::string_view::npos) return "/";
  return std::string(trimmed.substr(0, parentEnd + 1));
}

std::string pathWithComponents(std::string_view parent, std::string_view name) {
  std::string result(parent);
  if (!result.empty() && result.back() != '/') result.push_back('/');
  result.append(name);
  return result;
}

}  // namespace unfurl
