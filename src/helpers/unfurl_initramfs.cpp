// unfurl-initramfs: unpacks every part of a cpio file made of several, as
// an initramfs is (an uncompressed early part with the processor's
// microcode, then the compressed main part: every initrd.img of Debian).
//
//   unfurl-initramfs BSDTAR FILE [BSDTAR-ARGUMENT...]
//
// run in the directory to unpack into. A cpio archive ends with the member
// "TRAILER!!!"; a tool reading the file stops there, so only the first part
// came out. Here the new-ASCII cpio headers (070701, 070702) are read to
// find where each uncompressed part ends; zeros between parts are padding;
// anything else starts the last part, compressed or not, which runs to the
// end of the file. BSDTAR unpacks each part from its standard input
// ("-x -f -" and the arguments given), which tells the compressions apart
// by itself. One part goes into the directory itself, as before; several
// go into early/, early2/, early3/ ... and main/, as Debian's
// unmkinitramfs lays them out. A part whose headers cannot be read to its
// trailer is taken for the last one, for BSDTAR to judge. The first failing
// part ends the run with its status (BSDTAR has said why).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr std::size_t kHeaderSize = 110;

struct Part {
  off_t offset = 0;
  off_t length = -1;  // -1: to the end of the file
};

bool readAt(int fd, off_t offset, char* buffer, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t n = ::pread(fd, buffer + filled, size - filled, offset + static_cast<off_t>(filled));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    filled += static_cast<std::size_t>(n);
  }
  return true;
}

bool hexField(const char* text, unsigned long* value) {
  *value = 0;
  for (int i = 0; i < 8; ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return false;
    *value = *value * 16 + static_cast<unsigned long>(digit);
  }
  return true;
}

off_t alignedTo4(off_t value) { return (value + 3) & ~static_cast<off_t>(3); }

bool isNewAscii(const char* magic) {
  return std::memcmp(magic, "070701", 6) == 0 || std::memcmp(magic, "070702", 6) == 0;
}

// Where the uncompressed cpio archive starting at `offset` ends (after its
// trailer's padding); -1 when its headers cannot be read to the trailer.
off_t endOfArchive(int fd, off_t offset, off_t size) {
  char header[kHeaderSize];
  std::vector<char> name;
  while (offset + static_cast<off_t>(kHeaderSize) <= size) {
    if (!readAt(fd, offset, header, kHeaderSize) || !isNewAscii(header)) return -1;
    unsigned long fileSize = 0;
    unsigned long nameSize = 0;
    if (!hexField(header + 6 + 6 * 8, &fileSize) || !hexField(header + 6 + 11 * 8, &nameSize)) return -1;
    if (nameSize == 0 || nameSize > 65536) return -1;
    name.resize(nameSize);
    if (!readAt(fd, offset + static_cast<off_t>(kHeaderSize), name.data(), nameSize)) return -1;
    const off_t data = alignedTo4(offset + static_cast<off_t>(kHeaderSize + nameSize));
    const off_t next = alignedTo4(data + static_cast<off_t>(fileSize));
    if (next > size) return -1;
    if (nameSize == 11 && std::memcmp(name.data(), "TRAILER!!!", 11) == 0) return next;
    offset = next;
  }
  return -1;
}

// The parts of the file, at least one.
std::vector<Part> partsOf(int fd, off_t size) {
  std::vector<Part> parts;
  off_t offset = 0;
  while (offset < size) {
    char byte = 0;
    if (!readAt(fd, offset, &byte, 1)) break;
    if (byte == '\0') {  // padding between parts
      ++offset;
      continue;
    }
    char magic[6] = {};
    if (offset + 6 <= size && readAt(fd, offset, magic, 6) && isNewAscii(magic)) {
      const off_t end = endOfArchive(fd, offset, size);
      if (end < 0) {
        // Not readable to its trailer: the last part, for the tool to judge.
        parts.push_back({offset, -1});
        break;
      }
      parts.push_back({offset, end - offset});
      offset = end;
      continue;
    }
    parts.push_back({offset, -1});
    break;
  }
  // An empty file (or one of zeros) is BSDTAR's to judge, as any other.
  if (parts.empty()) parts.push_back({0, -1});
  return parts;
}

// Runs BSDTAR with `arguments` in `directory` on the part of `fd`; its
// exit status (128 + the signal for one ended by a signal).
int unpackPart(int fd, const Part& part, const std::string& directory, const std::vector<std::string>& arguments) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
  std::vector<std::string> argv = arguments;
  argv.insert(argv.begin() + 1, {"-x", "-f", "-", "-C", directory});
  std::vector<char*> pointers;
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  pid_t child = -1;
  const int spawned = ::posix_spawnp(&child, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[0]);
  if (spawned != 0) {
    ::close(pipeFds[1]);
    std::fprintf(stderr, "unfurl-initramfs: %s cannot be run: %s\n", pointers[0], std::strerror(spawned));
    return 127;
  }
  // The part's bytes, then the end of the input; a tool that stops
  // reading early has its say in its status.
  ::signal(SIGPIPE, SIG_IGN);
  char buffer[1 << 16];
  off_t offset = part.offset;
  off_t left = part.length;
  while (left != 0) {
    const std::size_t wanted = left < 0 ? sizeof buffer : static_cast<std::size_t>(std::min<off_t>(left, sizeof buffer));
    const ssize_t n = ::pread(fd, buffer, wanted, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    offset += n;
    if (left > 0) left -= n;
    std::size_t written = 0;
    while (written < static_cast<std::size_t>(n)) {
      const ssize_t w = ::write(pipeFds[1], buffer + written, static_cast<std::size_t>(n) - written);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      written += static_cast<std::size_t>(w);
    }
    if (written < static_cast<std::size_t>(n)) break;
  }
  ::close(pipeFds[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: unfurl-initramfs BSDTAR FILE [BSDTAR-ARGUMENT...]\n");
    return 2;
  }
  const char* file = argv[2];
  const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    std::fprintf(stderr, "unfurl-initramfs: %s cannot be read: %s\n", file, std::strerror(fd < 0 ? errno : EINVAL));
    return 1;
  }
  const std::vector<Part> parts = partsOf(fd, status.st_size);
  std::vector<std::string> arguments{argv[1]};
  for (int i = 3; i < argc; ++i) arguments.emplace_back(argv[i]);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string directory = ".";
    if (parts.size() > 1) {
      directory = i + 1 == parts.size() ? "main" : i == 0 ? "early" : "early" + std::to_string(i + 1);
      if (::mkdir(directory.c_str(), 0755) != 0) {
        std::fprintf(stderr, "unfurl-initramfs: %s cannot be made: %s\n", directory.c_str(), std::strerror(errno));
        return 1;
      }
    }
    const int result = unpackPart(fd, parts[i], directory, arguments);
    if (result != 0) return result;
  }
  return 0;
}
