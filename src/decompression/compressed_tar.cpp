#include "decompression/compressed_tar.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <magic.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "foundation/process_info.h"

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

// The first bytes `decoder` -d -c writes of the open file, run under
// `confinement`; empty when it cannot run. It is stopped as soon as enough
// is read.
std::string decodedStart(int fd, const std::string& decoder, const ConfinementRequest& confinement) {
  const std::string program = findExecutableOnPath(decoder);
  if (program.empty()) return {};
  ConfinementRequest readOnly = confinement;
  readOnly.writable.clear();
  PreparedConfinement prepared;
  if (!prepared.prepare(readOnly, {}).ok()) return {};
  std::vector<std::string> arguments = prepared.wrapper();
  arguments.insert(arguments.end(), {program, "-d", "-c"});
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  char* const* environment = prepared.environment() != nullptr ? prepared.environment() : environ;

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  const int nullFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t child = nullFd < 0 ? -1 : ::fork();
  if (child == 0) {
    // Only async-signal-safe calls from here to the exec.
    if (::dup2(fd, STDIN_FILENO) < 0 || ::dup2(pipeFds[1], STDOUT_FILENO) < 0 || ::dup2(nullFd, STDERR_FILENO) < 0)
      ::_exit(126);
    // A group of its own, so that a decoder that runs helpers goes whole.
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (prepared.enterInChild() != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), environment);
    ::_exit(127);
  }
  if (nullFd >= 0) ::close(nullFd);
  ::close(pipeFds[1]);
  std::string data;
  if (child > 0) {
    // The parent sets the group as well, so that the kill below finds it
    // whichever runs first.
    ::setpgid(child, child);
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

bool holdsTar(const std::string& path, const std::string& compressionType, const std::string& decoder,
              const ConfinementRequest& confinement) {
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
      const std::string start = decodedStart(fd, decoder, confinement);
      tar = !start.empty() && bufferType(start) == kTarType;
    }
  }
  ::close(fd);
  return tar;
}

}  // namespace unfurl
