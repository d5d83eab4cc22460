#include "decompression/compressed_tar.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <magic.h>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace unfurl {
namespace {

constexpr const char* kTarType = "application/x-tar";
// A tar header is 512 bytes; a few records are read so that libmagic sees
// a whole one whatever the decoder's first write.
constexpr std::size_t kDecodedBytes = 16 * 1024;

// The first line of what the cookie says of the descriptor or the buffer.
std::string firstLine(const char* found) {
  std::string type = found != nullptr ? found : "";
  type = type.substr(0, type.find('\n'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\r')) type.pop_back();
  return type;
}

magic_t openCookie(int flags) {
  magic_t cookie = ::magic_open(flags);
  if (cookie != nullptr && ::magic_load(cookie, nullptr) != 0) {
    ::magic_close(cookie);
    cookie = nullptr;
  }
  return cookie;
}

// What libmagic reads inside the compression of the open file. libmagic
// 5.44 decodes in a child process of its own, with zlib, bzlib and liblzma
// for gzip, bzip2, xz and LZMA; for zstd, lzip, LZ4 and compress it runs
// the tools, and answers "application/x-empty" whatever they decode.
std::string innerType(int fd) {
  static std::mutex mutex;
  static magic_t cookie = openCookie(MAGIC_MIME_TYPE | MAGIC_ERROR | MAGIC_COMPRESS | MAGIC_NO_CHECK_ENCODING);
  if (cookie == nullptr) return {};
  std::lock_guard<std::mutex> lock(mutex);
  return firstLine(::magic_descriptor(cookie, fd));
}

std::string bufferType(const std::string& data) {
  static std::mutex mutex;
  static magic_t cookie = openCookie(MAGIC_MIME_TYPE | MAGIC_ERROR | MAGIC_NO_CHECK_COMPRESS | MAGIC_NO_CHECK_ENCODING);
  if (cookie == nullptr) return {};
  std::lock_guard<std::mutex> lock(mutex);
  return firstLine(::magic_buffer(cookie, data.data(), data.size()));
}

// The first bytes `decoder` -d -c writes of the open file; empty when it
// cannot run. It is stopped as soon as enough is read.
std::string decodedStart(int fd, const std::string& decoder) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own, so that a decoder that runs helpers goes whole.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  std::string program = decoder;
  char* argv[] = {program.data(), const_cast<char*>("-d"), const_cast<char*>("-c"), nullptr};
  pid_t child = -1;
  const int spawned = ::posix_spawnp(&child, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipeFds[1]);
  std::string data;
  if (spawned == 0) {
    char buffer[4096];
    while (data.size() < kDecodedBytes) {
      const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    ::kill(-child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ::close(pipeFds[0]);
  return data;
}

}  // namespace

bool holdsTar(const std::string& path, const std::string& compressionType, const std::string& decoder) {
  struct stat status {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  bool tar = false;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    const std::string inner = innerType(fd);
    if (inner == kTarType) {
      tar = true;
    } else if (!decoder.empty() &&
               (inner.empty() || inner == compressionType || inner == "application/x-empty" ||
                inner == "application/octet-stream" || inner.rfind("application/x-decompression-error", 0) == 0) &&
               ::lseek(fd, 0, SEEK_SET) == 0) {
      // libmagic could not look inside.
      // A blocking descriptor for the decoder.
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      const std::string start = decodedStart(fd, decoder);
      tar = !start.empty() && bufferType(start) == kTarType;
    }
  }
  ::close(fd);
  return tar;
}

}  // namespace unfurl
