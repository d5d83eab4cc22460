/*
 * Writes a list of entries to disk as a directory tree and compares two trees byte for byte, to
 * show what a round trip changed. hostileTree gives the entries, makeTree creates them in order,
 * and compareTrees walks both trees side by side, relying on the sorted names from listDirectory.
 * The helpers that read, write or create throw std::runtime_error with the errno text when a
 * system call fails; compareTrees turns that into its returned message.
 */
#include "support/tree.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "support/process.h"

namespace unfurl::test {
namespace {

TreeEntry file(std::string path, std::string data) {
  return {TreeEntry::Kind::File, std::move(path), std::move(data)};
}
TreeEntry directory(std::string path) { return {TreeEntry::Kind::Directory, std::move(path), {}}; }
TreeEntry symlink(std::string path, std::string target) {
  return {TreeEntry::Kind::Symlink, std::move(path), std::move(target)};
}

// Reads errno, so it has to be called before another system call can overwrite the value.
std::string fail(const std::string& what, const std::string& path) {
  return what + " " + printable(path) + ": " + std::strerror(errno);
}

const char* kindName(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "a special file";
}

// When one string is a prefix of the other, the loop stops at the shorter length: "hello\n"
// against "hello" gives 6 bytes expected, 5 found, first difference at byte 5. Offsets count from
// 0.
std::string describeContentDifference(const std::string& expected, const std::string& actual) {
  std::size_t common = std::min(expected.size(), actual.size());
  std::size_t at = 0;
  while (at < common && expected[at] == actual[at]) ++at;
  return "contents differ (" + std::to_string(expected.size()) + " bytes expected, " +
         std::to_string(actual.size()) + " found; first difference at byte " + std::to_string(at) + ")";
}

std::string readLink(const std::string& path) {
  std::string target(4096, '\0');
  // readlink adds no terminating NUL; the count it returns is the only mark of where the target
  // ends, hence the resize.
  ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n < 0) throw std::runtime_error(fail("readlink", path));
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// `relative` is the path below both roots, empty at the top, and is kept apart so that messages
// name an entry the same way for either tree. Returns at the first difference, or an empty string
// when there is none.
std::string compareDirectories(const std::string& expectedRoot, const std::string& actualRoot,
                               const std::string& relative) {
  std::string expectedDirectory = relative.empty() ? expectedRoot : expectedRoot + "/" + relative;
  std::string actualDirectory = relative.empty() ? actualRoot : actualRoot + "/" + relative;
  std::vector<std::string> expectedNames = listDirectory(expectedDirectory);
  std::vector<std::string> actualNames = listDirectory(actualDirectory);
  std::size_t i = 0, j = 0;
  // Both lists are sorted: walk them together so the first name missing on
  // either side is the one reported.
  while (i < expectedNames.size() || j < actualNames.size()) {
    // With expected {a, c} and actual {a, b}, the second step compares c with b: c is not smaller,
    // so the next test reports b as unexpected. With the two swapped, b is reported missing here.
    // An exhausted list counts as larger than any name.
    if (j == actualNames.size() || (i < expectedNames.size() && expectedNames[i] < actualNames[j])) {
      std::string path = relative.empty() ? expectedNames[i] : relative + "/" + expectedNames[i];
      std::string found;
      for (const std::string& name : actualNames) found += " \"" + printable(name) + "\"";
      return "missing: \"" + printable(path) + "\" (the directory holds:" + found + ")";
    }
    if (i == expectedNames.size() || actualNames[j] < expectedNames[i]) {
      std::string path = relative.empty() ? actualNames[j] : relative + "/" + actualNames[j];
      return "unexpected: \"" + printable(path) + "\"";
    }
    const std::string& name = expectedNames[i];
    std::string path = relative.empty() ? name : relative + "/" + name;
    std::string expectedPath = expectedDirectory + "/" + name;
    std::string actualPath = actualDirectory + "/" + name;
    struct stat expectedInfo {}, actualInfo {};
    // lstat rather than stat: a link that became a copy of its target is a difference, and a link
    // to a directory is never descended into.
    if (::lstat(expectedPath.c_str(), &expectedInfo) != 0) return fail("lstat", expectedPath);
    if (::lstat(actualPath.c_str(), &actualInfo) != 0) return fail("lstat", actualPath);
    if ((expectedInfo.st_mode & S_IFMT) != (actualInfo.st_mode & S_IFMT)) {
      return "\"" + printable(path) + "\" should be " + kindName(expectedInfo.st_mode) + " but is " +
             kindName(actualInfo.st_mode);
    }
    if (S_ISDIR(expectedInfo.st_mode)) {
      std::string difference = compareDirectories(expectedRoot, actualRoot, path);
      if (!difference.empty()) return difference;
    } else if (S_ISLNK(expectedInfo.st_mode)) {
      std::string expectedTarget = readLink(expectedPath), actualTarget = readLink(actualPath);
      if (expectedTarget != actualTarget) {
        return "\"" + printable(path) + "\" links to \"" + printable(actualTarget) + "\", expected \"" +
               printable(expectedTarget) + "\"";
      }
    } else if (S_ISREG(expectedInfo.st_mode)) {
      std::string expectedData = readFile(expectedPath), actualData = readFile(actualPath);
      if (expectedData != actualData) {
        return "\"" + printable(path) + "\": " + describeContentDifference(expectedData, actualData);
      }
    }
    ++i;
    ++j;
  }
  return {};
}

// Appends a directory before descending into it, which gives parents before their contents. An
// entry that lstat cannot read is listed but not entered.
void listInto(const std::string& root, const std::string& relative, std::vector<std::string>& out) {
  std::string directory = relative.empty() ? root : root + "/" + relative;
  for (const std::string& name : listDirectory(directory)) {
    std::string path = relative.empty() ? name : relative + "/" + name;
    out.push_back(path);
    struct stat info {};
    if (::lstat((root + "/" + path).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) listInto(root, path, out);
  }
}

}  // namespace

std::string zipClaimingDisks(std::uint32_t locatorDisks, std::uint16_t endDisk) {
  std::string bytes;
  // Appends the low `size` bytes of `value`, least significant first, as zip stores its numbers:
  // put(20, 2) gives the bytes 14 00 in hexadecimal.
  auto put = [&bytes](std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xffu));
  };
  const std::string name = "a.txt";
  const std::string data = "hello\n";
  const std::uint32_t crc = 0x363a3020;  // CRC-32 of "hello\n"
  // The member's local header, then the central directory's one entry.
  put(0x04034b50, 4), put(20, 2), put(0, 2), put(0, 2), put(0, 4), put(crc, 4), put(data.size(), 4);
  put(data.size(), 4), put(name.size(), 2), put(0, 2);
  bytes += name + data;
  // Offsets are taken from the string as it grows: 30 header bytes, 5 of name and 6 of data put
  // the directory at 41; its entry of 46 bytes and the name make directorySize 51, so the Zip64
  // record starts at 92.
  const std::size_t directory = bytes.size();
  put(0x02014b50, 4), put(20, 2), put(20, 2), put(0, 2), put(0, 2), put(0, 4), put(crc, 4), put(data.size(), 4);
  put(data.size(), 4), put(name.size(), 2), put(0, 2), put(0, 2), put(0, 2), put(0, 2), put(0, 4), put(0, 4);
  bytes += name;
  const std::size_t directorySize = bytes.size() - directory;
  // The Zip64 end record, its locator, and the end record.
  const std::size_t zip64Record = bytes.size();
  // The record's size field leaves out its first 12 bytes: 56 in all, so 44. Disk numbers here
  // stay 0; only the locator and the end record carry the caller's claims.
  put(0x06064b50, 4), put(44, 8), put(45, 2), put(45, 2), put(0, 4), put(0, 4), put(1, 8), put(1, 8);
  put(directorySize, 8), put(directory, 8);
  put(0x07064b50, 4), put(0, 4), put(zip64Record, 8), put(locatorDisks, 4);
  put(0x06054b50, 4), put(endDisk, 2), put(endDisk, 2), put(1, 2), put(1, 2), put(directorySize, 4);
  put(directory, 4), put(0, 2);
  return bytes;
}

// The generator starts from a fixed state, so the same size gives the same bytes on each call. A
// size below 256 stops within the ascending byte values.
std::string binaryContent(std::size_t size) {
  std::string data;
  data.reserve(size);
  for (int value = 0; value < 256 && data.size() < size; ++value) data.push_back(static_cast<char>(value));
  unsigned state = 12345;
  while (data.size() < size) {
    // Runs of a few byte values: compressible, yet not one repeated block.
    state = state * 1103515245u + 12345u;
    // From the start state the first step gives 3554416254: a run of 1 + 54236 % 24 = 21 bytes,
    // with index 13884438 % 8 = 6, the letter b. The literal is split after \x1b because a, b and
    // c would otherwise be read as hex digits of the escape.
    std::size_t run = 1 + ((state >> 16) % 24);
    char value = static_cast<char>("\0\xff\n\r\x1b" "abc"[(state >> 8) % 8]);
    data.append(std::min(run, size - data.size()), value);
  }
  return data;
}

// Each name is one that a `touch` in hostileTree would create; change the two together.
std::vector<std::string> executionMarkers() { return {"pwned", "pwned-by-backquote", "pwned-by-checkpoint"}; }

std::vector<TreeEntry> hostileTree(const TreeFeatures& features) {
  // Order matters to makeTree: `nested` and `nested/dir two` stand before their contents. The
  // UTF-8 name is split into pieces so that a c or d after an escape is not taken as another hex
  // digit. The long name has 154 bytes, more than the 100-byte name field of a plain tar header.
  std::vector<TreeEntry> tree{
      file("sp ace.txt", "spaces\n"),
      file("it's.txt", "single quote\n"),
      file("dq\"uote.txt", "double quote\n"),
      file("dollar$HOME.txt", "dollar\n"),
      file("back`tick`.txt", "backquote\n"),
      file("per%cent%.txt", "percent\n"),
      file("semi;colon&and|pipe<gt>.txt", "metacharacters\n"),
      file("wild*card?[x].txt", "wildcards\n"),
      file("-leading dash.txt", "leading dash\n"),
      file("-r", "looks like an option\n"),
      file("@list", "looks like a 7z list file\n"),
      file("--checkpoint-action=exec=sh x", "tar would run \"sh x\" for this name\n"),
      file("x", "touch pwned-by-checkpoint\n"),
      file("$(touch pwned)", "command substitution\n"),
      file("`touch pwned-by-backquote`", "backquote substitution\n"),
      file("%%FILE%%", "placeholder\n"),
      file("%%TEMPORARY_DIRECTORY%%", "placeholder\n"),
      file("%%SOURCE_FILES_WITHOUT_PATHS%%", "placeholder\n"),
      file("\xc3\x9c" "n\xc3\xaf" "c\xc3\xb8" "d\xc3\xa9.txt", "UTF-8 name\n"),
      file("empty.txt", ""),
      file("binary.bin", binaryContent()),
      directory("nested"),
      file("nested/level one.txt", "one level down\n"),
      directory("nested/dir two"),
      file("nested/dir two/deep.txt", "two levels down\n"),
      file("nested/dir two/" + std::string(150, 'L') + ".txt", "long name\n"),
  };
  if (features.controlCharacters) {
    tree.push_back(file("new\nline.txt", "newline\n"));
    tree.push_back(file("tab\there.txt", "tab\n"));
  }
  if (features.nonUtf8) tree.push_back(file("\xff\xfe.txt", "not UTF-8\n"));
  if (features.emptyDirectories) {
    tree.push_back(directory("empty dir"));
    tree.push_back(directory("nested/dir two/empty too"));
  }
  if (features.symlinks) {
    tree.push_back(symlink("link to space", "sp ace.txt"));
    tree.push_back(symlink("nested/link to deep", "dir two/deep.txt"));
  }
  if (features.hiddenFiles) tree.push_back(file(".hidden", "hidden\n"));
  if (features.backslashes) tree.push_back(file("back\\slash.txt", "backslash\n"));
  return tree;
}

// Only `root` gets its missing parents made; below it, an entry whose parent directory did not
// come earlier throws.
void makeTree(const std::string& root, const std::vector<TreeEntry>& entries) {
  makeDirectories(root);
  for (const TreeEntry& entry : entries) {
    std::string path = root + "/" + entry.path;
    switch (entry.kind) {
      case TreeEntry::Kind::File:
        writeFile(path, entry.data);
        break;
      case TreeEntry::Kind::Directory:
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) throw std::runtime_error(fail("mkdir", path));
        break;
      case TreeEntry::Kind::Symlink:
        if (::symlink(entry.data.c_str(), path.c_str()) != 0) throw std::runtime_error(fail("symlink", path));
        break;
    }
  }
}

std::string compareTrees(const std::string& expected, const std::string& actual) {
  // isDirectory follows links, so either root may itself be a link to a directory; below the roots
  // links are not followed.
  if (!isDirectory(expected)) return "not a directory: " + printable(expected);
  if (!isDirectory(actual)) return "not a directory: " + printable(actual);
  try {
    return compareDirectories(expected, actual, "");
  } catch (const std::exception& error) {
    return error.what();
  }
}

std::vector<std::string> listTree(const std::string& root) {
  std::vector<std::string> out;
  listInto(root, "", out);
  return out;
}

std::vector<std::string> listDirectory(const std::string& path) {
  std::vector<std::string> names;
  DIR* directory = ::opendir(path.c_str());
  if (directory == nullptr) throw std::runtime_error(fail("opendir", path));
  while (dirent* entry = ::readdir(directory)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(directory);
  // readdir promises no order. compareDirectories needs both lists sorted by the same `<` that it
  // uses to walk them.
  std::sort(names.begin(), names.end());
  return names;
}

void writeFile(const std::string& path, const std::string& contents) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error(fail("open", path));
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from `done`; EINTR just repeats the
  // call. Empty contents skip the loop and still leave an empty file, since open has created or
  // truncated it.
  while (done < contents.size()) {
    ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      throw std::runtime_error(fail("write", path));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::string readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(fail("open", path));
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      throw std::runtime_error(fail("read", path));
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

// lstat succeeds for a dangling link too, so a link whose target is gone still counts as existing.
bool pathExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void makeDirectories(const std::string& path) {
  if (path.empty() || isDirectory(path)) return;
  std::size_t slash = path.find_last_of('/');
  // `slash > 0` stops at the root: "/a" has its slash at 0 and goes straight to mkdir. EEXIST is
  // accepted below because "a/b/" first makes a/b, and mkdir on the path with its last slash then
  // finds it there.
  if (slash != std::string::npos && slash > 0) makeDirectories(path.substr(0, slash));
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) throw std::runtime_error(fail("mkdir", path));
}

}  // namespace unfurl::test
