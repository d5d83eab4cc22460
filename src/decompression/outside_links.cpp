#include "decompression/outside_links.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "decompression/tree_walk.h"
#include "foundation/format.h"
#include "utils/string_utils.h"
#include "utils/task_texts.h"

namespace unfurl {
namespace {

// The kernel's own bound on the links followed in one lookup.
constexpr int kLinksFollowed = 40;

std::deque<std::string> componentsOf(const std::string& path) {
  std::deque<std::string> components;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > start) components.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return components;
}

std::string pathOf(const std::vector<std::string>& components) {
  std::string path;
  for (const std::string& component : components) path += (path.empty() ? "" : "/") + component;
  return path.empty() ? std::string(".") : path;
}

// Whether `target`, the target of a link in the folder `at` (components
// below the top), leads out of the tree. Each component is looked up below
// the top only once every one before it was seen to be a folder (no link),
// so a lookup never goes through a link: the links met are followed here,
// one at a time. Past a name that is missing, or that is no folder, the
// rest is read as written (each ".." one folder up).
bool leadsOut(int topFd, std::vector<std::string> at, const std::string& target) {
  if (!target.empty() && target.front() == '/') return true;
  std::deque<std::string> rest = componentsOf(target);
  int followed = 0;
  bool lookingUp = true;
  while (!rest.empty()) {
    std::string part = std::move(rest.front());
    rest.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (at.empty()) return true;
      at.pop_back();
      continue;
    }
    at.push_back(std::move(part));
    if (!lookingUp) continue;
    const std::string path = pathOf(at);
    struct stat status {};
    if (::fstatat(topFd, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      // A folder that cannot be searched, or a path too long to look up:
      // where it leads cannot be told.
      if (errno != ENOENT && errno != ENOTDIR) return true;
      lookingUp = false;
      continue;
    }
    if (S_ISLNK(status.st_mode)) {
      if (++followed > kLinksFollowed) return true;
      const int parent = tree::openDirectoryAt(topFd, std::vector<std::string>(at.begin(), at.end() - 1));
      const std::optional<std::string> next = parent < 0 ? std::nullopt : tree::linkTarget(parent, at.back());
      if (parent >= 0) ::close(parent);
      if (!next) return true;
      if (!next->empty() && next->front() == '/') return true;
      at.pop_back();
      std::deque<std::string> spliced = componentsOf(*next);
      rest.insert(rest.begin(), spliced.begin(), spliced.end());
      continue;
    }
    if (!S_ISDIR(status.st_mode)) lookingUp = false;
  }
  return false;
}

// A folder of the tree that was closed to its owner (no read or search
// bit: "d---------" from an archive) and is opened for the check.
struct Reopened {
  std::vector<std::string> components;
  mode_t mode;
};

bool changeDirectoryMode(int parentFd, const std::string& name, mode_t mode) {
  if (::fchmodat(parentFd, name.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0) return true;
  // Without AT_SYMLINK_NOFOLLOW: the entry was just seen to be a folder,
  // and nobody but this user writes in the private working directory.
  return (errno == EOPNOTSUPP || errno == ENOSYS) && ::fchmodat(parentFd, name.c_str(), mode, 0) == 0;
}

// Gives this user read and search access to every folder of the tree that
// lacks it, so that the links in it are seen and those that lead through
// it followed; what was changed, parents first.
std::vector<Reopened> openClosedFolders(int topFd) {
  std::vector<Reopened> reopened;
  const uid_t user = ::geteuid();
  tree::walkTree(topFd, [&](const std::vector<std::string>& components, int fd,
                            const std::vector<tree::Entry>& entries) {
    std::vector<std::string> subdirectories;
    for (const tree::Entry& entry : entries) {
      if (!entry.directory) continue;
      subdirectories.push_back(entry.name);
      struct stat status {};
      if (::fstatat(fd, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode) ||
          status.st_uid != user || (status.st_mode & (S_IRUSR | S_IXUSR)) == (S_IRUSR | S_IXUSR)) {
        continue;
      }
      const mode_t mode = status.st_mode & 07777;
      if (changeDirectoryMode(fd, entry.name, mode | S_IRUSR | S_IXUSR)) {
        std::vector<std::string> path = components;
        path.push_back(entry.name);
        reopened.push_back({std::move(path), mode});
      }
    }
    return std::optional<std::vector<std::string>>(std::move(subdirectories));
  });
  return reopened;
}

// Gives the folders opened back their modes, the deepest first.
void closeAgain(int topFd, const std::vector<Reopened>& reopened) {
  for (auto folder = reopened.rbegin(); folder != reopened.rend(); ++folder) {
    const int parent = tree::openDirectoryAt(
        topFd, std::vector<std::string>(folder->components.begin(), folder->components.end() - 1));
    if (parent < 0) continue;
    changeDirectoryMode(parent, folder->components.back(), folder->mode);
    ::close(parent);
  }
}

}  // namespace

void LinksOutFinder::add(const std::vector<std::string>& components, int fd, const std::string& name) {
  const std::string path = tree::joined(components, name);
  std::optional<std::string> target = tree::linkTarget(fd, name);
  if (!target) {
    links_.problems += taskLine("LinkNotRead", "could not read the link %@: %@",
                                {stringEscapedAsOneLine(path), std::strerror(errno)});
    return;
  }
  const std::optional<std::string>& prefix = absolutePrefix_;
  if (prefix && target->compare(0, prefix->size(), *prefix) == 0 &&
      (target->size() == prefix->size() || (*target)[prefix->size()] == '/')) {
    const std::string stored = target->size() == prefix->size() ? std::string("/") : target->substr(prefix->size());
    if (!tree::replaceLink(fd, name, stored)) {
      links_.problems += taskLine("LinkTargetNotRestored", "could not give the link %@ its stored target %@: %@",
                                  {stringEscapedAsOneLine(path), stringEscapedAsOneLine(stored), std::strerror(errno)});
      return;
    }
    target = stored;
  }
  found_.push_back({components, name, std::move(*target)});
}

LinksOut LinksOutFinder::finish() {
  for (const Found& link : found_) {
    if (!leadsOut(topFd_, link.components, link.target)) continue;
    ++links_.count;
    if (links_.named.size() < kNamedLinksOut) {
      links_.named.push_back(stringEscapedAsOneLine(tree::joined(link.components, link.name)) + " -> " +
                             stringEscapedAsOneLine(link.target));
    }
  }
  found_.clear();
  return std::move(links_);
}

LinksOut findLinksOut(int directoryFd, const std::optional<std::string>& absolutePrefix) {
  LinksOutFinder finder(directoryFd, absolutePrefix);
  const std::vector<Reopened> reopened = openClosedFolders(directoryFd);
  tree::walkTree(directoryFd, [&](const std::vector<std::string>& components, int fd,
                                  const std::vector<tree::Entry>& entries) {
    std::vector<std::string> subdirectories;
    for (const tree::Entry& entry : entries) {
      if (entry.directory) subdirectories.push_back(entry.name);
      if (entry.link) finder.add(components, fd, entry.name);
    }
    return std::optional<std::vector<std::string>>(std::move(subdirectories));
  });
  LinksOut links = finder.finish();
  closeAgain(directoryFd, reopened);
  return links;
}

std::string describeLinksOut(const LinksOut& links, const std::function<std::string(const std::string&)>& localized) {
  if (links.count == 0) return {};
  std::string list = componentsJoinedByString(links.named, ", ");
  if (links.count > links.named.size()) {
    list += ", " + stringWithFormat(localized("LinksPointOutMore"), {std::to_string(links.count - links.named.size())});
  }
  return "unfurl: " + stringWithFormat(localized("LinksPointOut"), {std::to_string(links.count), list}) + "\n";
}

}  // namespace unfurl
