#include "decompression/volume_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>

#include "foundation/directory_entries.h"

namespace unfurl {
namespace {

bool isDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool endsWithIgnoringCase(const std::string& text, const std::string& suffix) {
  if (text.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (lowerAscii(text[text.size() - suffix.size() + i]) != lowerAscii(suffix[i])) return false;
  }
  return true;
}

// The number, zero-padded to `width` digits.
std::string numbered(unsigned number, std::size_t width) {
  std::string digits = std::to_string(number);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// A part's number, when a set can hold it (1 to kMostVolumeParts); nullopt
// for any other number and for digits too many to be one.
std::optional<unsigned> possiblePart(const std::string& digits) {
  if (!isDigits(digits) || digits.size() > 6) return std::nullopt;
  const auto number = static_cast<unsigned>(std::stoul(digits));
  if (number == 0 || number > kMostVolumeParts) return std::nullopt;
  return number;
}

// Names of the form PREFIX + digits + SUFFIX (the case of both ignored): the
// parts of one set. The highest number among `names` that a set can hold.
unsigned highestPart(const std::vector<std::string>& names, const std::string& prefix, const std::string& suffix) {
  unsigned highest = 0;
  for (const std::string& name : names) {
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        !endsWithIgnoringCase(name, suffix)) {
      continue;
    }
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (std::optional<unsigned> number = possiblePart(digits)) highest = std::max(highest, *number);
  }
  return highest;
}

struct NumberedName {
  std::string prefix;  ///< up to the digits ("x.7z.", "x.part")
  std::string digits;
  std::string suffix;  ///< after them ("", ".rar")
};

// "x.7z.003", "x.zip.002", "x.part3.rar" taken apart.
std::optional<NumberedName> numberedName(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string last = name.substr(dot + 1);
  if (isDigits(last) && last.size() >= 3) {
    const std::string before = name.substr(0, dot);
    if (endsWithIgnoringCase(before, ".7z") || endsWithIgnoringCase(before, ".zip")) {
      if (before.find_last_of('.') == 0) return std::nullopt;  // ".7z.001": no name before it
      return NumberedName{name.substr(0, dot + 1), last, ""};
    }
    return std::nullopt;
  }
  if (!endsWithIgnoringCase(name, ".rar")) return std::nullopt;
  const std::string before = name.substr(0, dot);
  const std::size_t partDot = before.find_last_of('.');
  if (partDot == std::string::npos || partDot == 0) return std::nullopt;
  const std::string part = before.substr(partDot + 1);
  if (part.size() < 5 || !endsWithIgnoringCase(part.substr(0, 4), "part") || !isDigits(part.substr(4))) {
    return std::nullopt;
  }
  return NumberedName{name.substr(0, partDot + 5), part.substr(4), name.substr(dot)};
}

}  // namespace

void VolumeSet::addMissing(std::string path) {
  if (missingParts.size() < kMissingPartsNamed) missingParts.push_back(std::move(path));
  ++missingCount;
}

std::optional<VolumeSet> volumeSetFor(const std::string& path, const VolumeProbe& probe) {
  const std::size_t slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = path.substr(directory.size());
  // The names beside it; the one opened is there, and so is any other a
  // look at the file system finds (the directory may not be readable).
  auto namesHere = [&] {
    std::vector<std::string> names = probe.namesIn(directory.empty() ? "." : directory);
    std::set<std::string> set(names.begin(), names.end());
    set.insert(name);
    return set;
  };
  auto there = [&](const std::set<std::string>& names, const std::string& partName) {
    return names.count(partName) > 0 || (probe.exists && probe.exists(directory + partName));
  };

  // Numbered parts, consecutive from 1: the set ends at the highest number
  // there (or the one opened).
  if (std::optional<NumberedName> parts = numberedName(name)) {
    const std::optional<unsigned> opened = possiblePart(parts->digits);
    if (!opened) return std::nullopt;
    const std::set<std::string> names = namesHere();
    const std::vector<std::string> listed(names.begin(), names.end());
    const unsigned last = std::max(*opened, highestPart(listed, parts->prefix, parts->suffix));
    const std::size_t width = parts->digits.size();
    VolumeSet set;
    set.firstPart = directory + parts->prefix + numbered(1, width) + parts->suffix;
    for (unsigned part = 1; part <= last; ++part) {
      const std::string partName = parts->prefix + numbered(part, width) + parts->suffix;
      if (there(names, partName)) {
        set.parts.push_back(directory + partName);
      } else {
        set.addMissing(directory + partName);
      }
    }
    return set;
  }

  // Info-ZIP's split zip: NAME.z01 ... NAME.zNN, then NAME.zip.
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string stem = name.substr(0, dot);
  const std::string extension = name.substr(dot + 1);
  const bool isZip = extension.size() == 3 && endsWithIgnoringCase(extension, "zip");
  const bool isZPart = extension.size() >= 3 && lowerAscii(extension[0]) == 'z' && isDigits(extension.substr(1));
  if (!isZip && !isZPart) return std::nullopt;
  const std::optional<unsigned> openedPart = isZPart ? possiblePart(extension.substr(1)) : std::nullopt;
  if (isZPart && !openedPart) return std::nullopt;
  const std::set<std::string> names = namesHere();
  const std::vector<std::string> listed(names.begin(), names.end());
  // The parts beside are NAME.z01 ...: "NAME.zip" must not count as one.
  unsigned highestPartBeside = 0;
  for (const std::string& candidate : listed) {
    if (candidate.size() < stem.size() + 4 || candidate.compare(0, stem.size() + 1, stem + ".") != 0) continue;
    const std::string rest = candidate.substr(stem.size() + 1);
    if (lowerAscii(rest[0]) != 'z' || !isDigits(rest.substr(1))) continue;
    if (std::optional<unsigned> number = possiblePart(rest.substr(1))) highestPartBeside = std::max(highestPartBeside, *number);
  }
  // The zip itself: the name as opened, or beside the part opened in the
  // same case as that part's "z".
  std::string zipName = name;
  if (isZPart) {
    zipName = stem + (extension[0] == 'Z' ? ".ZIP" : ".zip");
    if (!there(names, zipName)) {
      const std::string other = stem + (extension[0] == 'Z' ? ".zip" : ".ZIP");
      if (there(names, other)) zipName = other;
    }
  }
  const bool zipThere = there(names, zipName);
  std::optional<unsigned> before;
  if (zipThere) before = probe.partsBeforeZip(directory + zipName);
  // An end record that claims more parts than a set can hold is no split
  // set's: the parts beside alone tell.
  if (before && *before > kMostVolumeParts) before.reset();
  if (isZip && highestPartBeside == 0 && before.value_or(0) == 0) return std::nullopt;  // a plain zip
  const unsigned last = std::max({before.value_or(0), highestPartBeside, openedPart.value_or(0)});
  const char z = isZPart ? extension[0] : (zipName[zipName.size() - 3] == 'Z' ? 'Z' : 'z');
  const std::size_t width = isZPart ? std::max<std::size_t>(2, extension.size() - 1) : 2;
  VolumeSet set;
  set.firstPart = directory + zipName;
  for (unsigned part = 1; part <= last; ++part) {
    std::string partName = stem + "." + z + numbered(part, width);
    if (there(names, partName)) {
      set.parts.push_back(directory + partName);
      continue;
    }
    // The parts may be spelt in the other case of "z".
    std::string otherCase = partName;
    otherCase[stem.size() + 1] = z == 'Z' ? 'z' : 'Z';
    if (there(names, otherCase)) {
      set.parts.push_back(directory + otherCase);
    } else {
      set.addMissing(directory + partName);
    }
  }
  if (zipThere) {
    set.parts.push_back(directory + zipName);
  } else {
    set.addMissing(directory + zipName);
  }
  return set;
}

namespace {

std::vector<std::string> namesInDirectory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  Result<std::vector<std::string>> names = directoryNames(fd);
  ::close(fd);
  return names ? std::move(*names) : std::vector<std::string>();
}

std::uint32_t little(const unsigned char* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// The number of the last part a zip's end-of-central-directory record
// names, which is the number of parts before the .zip of a split set (0 for
// a zip of one part). Read from the last 64 KiB and 22 bytes of the file:
// the record and the comment after it. Only a regular file is opened (a
// FIFO would be waited on, and opening a device may do something of its
// own), and the descriptor is checked again, as the name may change in
// between.
std::optional<unsigned> zipPartsBefore(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 22) {
    ::close(fd);
    return std::nullopt;
  }
  const off_t size = status.st_size;
  const off_t length = std::min<off_t>(size, 65535 + 22 + 20);
  std::string tail(static_cast<std::size_t>(length), '\0');
  const ssize_t got = ::pread(fd, tail.data(), tail.size(), size - length);
  ::close(fd);
  if (got != length) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(tail.data());
  for (off_t at = length - 22; at >= 0; --at) {
    if (std::memcmp(bytes + at, "PK\x05\x06", 4) != 0) continue;
    const std::uint32_t disk = little(bytes + at + 4, 2);
    if (disk != 0xFFFF) return disk;
    // Zip64: the locator just before the record holds the number of disks.
    if (at >= 20 && std::memcmp(bytes + at - 20, "PK\x06\x07", 4) == 0) {
      const std::uint32_t disks = little(bytes + at - 20 + 16, 4);
      if (disks >= 1) return disks - 1;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

bool entryExists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

VolumeProbe fileSystemVolumeProbe() { return VolumeProbe{namesInDirectory, zipPartsBefore, entryExists}; }

}  // namespace unfurl
