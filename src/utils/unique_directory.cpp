#include "utils/unique_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/string_utils.h"

namespace unfurl {

namespace {

constexpr int kDefaultMaximumRetries = 500;

// The pattern read left to right: "%%" gives "%", "%@" the number, and every
// other character (a lone "%" too) itself.
std::string nameForNumber(const std::string& pattern, int number) {
  std::string name;
  name.reserve(pattern.size() + 4);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == '%') {
        name.push_back('%');
        ++i;
        continue;
      }
      if (pattern[i + 1] == '@') {
        name += std::to_string(number);
        ++i;
        continue;
      }
    }
    name.push_back(pattern[i]);
  }
  return name;
}

}  // namespace

std::optional<std::string> createUniqueDirectoryAtPath(const std::string& parent, const std::string& baseFilename,
                                                       const DirectoryAttributes& attributes, int maximumRetries) {
  if (::access(parent.c_str(), W_OK) != 0) return std::nullopt;
  const mode_t mode = attributes.mode.value_or(0777);
  // mkdir is the test of existence: whatever made it fail, the next number
  // is tried, and a directory that it made is new and empty.
  int counter = 0;
  do {
    std::string path = pathWithComponents(parent, nameForNumber(baseFilename, counter));
    if (::mkdir(path.c_str(), mode) == 0) return path;
    ++counter;
  } while (counter < maximumRetries);
  return std::nullopt;
}

std::optional<std::string> createUniqueDirectoryAtPath(const std::string& parent, const std::string& baseFilename,
                                                       const DirectoryAttributes& attributes) {
  return createUniqueDirectoryAtPath(parent, baseFilename, attributes, kDefaultMaximumRetries);
}

DirectoryHandle::~DirectoryHandle() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

DirectoryHandle::DirectoryHandle(DirectoryHandle&& other) noexcept
    : path_(std::move(other.path_)), descriptor_(std::exchange(other.descriptor_, -1)) {}

DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    path_ = std::move(other.path_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

std::optional<DirectoryHandle> createUniqueDirectoryAt(int parentDescriptor, const std::string& parentPath,
                                                       const std::string& baseFilename,
                                                       const DirectoryAttributes& attributes, int maximumRetries) {
  const mode_t mode = attributes.mode.value_or(0777);
  int counter = 0;
  do {
    const std::string name = nameForNumber(baseFilename, counter++);
    if (::mkdirat(parentDescriptor, name.c_str(), mode) != 0) continue;
    const int fd = ::openat(parentDescriptor, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      ::close(fd);
      continue;
    }
    return DirectoryHandle(pathWithComponents(parentPath, name), fd);
  } while (counter < maximumRetries);
  return std::nullopt;
}

std::string escapePercentForPattern(const std::string& text) {
  return stringByReplacing(text, "%", "%%");
}

}  // namespace unfurl
