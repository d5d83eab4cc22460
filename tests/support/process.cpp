/*
 * Runs programs with captured output under a deadline, and builds temporary directories and runs
 * of unfurl on top of that. The helpers fill a ProcessOptions and hand it to runProcess, which
 * forks, learns through an extra pipe whether the exec worked, moves data until both outputs
 * close, and then reaps the child. A program that cannot be started is reported in the result,
 * while a failing pipe, fork or poll throws.
 */
#include "support/process.h"

#include "foundation/process_info.h"

#include <fstream>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/tree.h"

extern char** environ;

namespace unfurl::test {
namespace {

// Owns one descriptor, with -1 for none. Copying is deleted so that two objects never close the
// same number; reset() may be called repeatedly.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool makePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  // Close-on-exec leaves the program only the copies that dup2 puts on 0, 1 and 2. It also makes a
  // successful exec close the child's end of the exec pipe, which is how runProcess recognises
  // success.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd.fd = fds[0];
  writeEnd.fd = fds[1];
  return true;
}

// The static's initialiser runs on the first call only. A write to a closed pipe then fails with
// EPIPE, which runProcess takes as the end of the input.
void ignoreSigpipeOnce() {
  // A program that exits before reading all of its input must not take the
  // test process down with it.
  static const bool done = [] {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &action, nullptr);
    return true;
  }();
  (void)done;
}

std::vector<std::string> buildEnvironment(const ProcessOptions& options) {
  std::map<std::string, std::string> values;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string text(*entry);
    std::size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    values[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // Removals come before additions, so a variable named in both lists ends up set.
  for (const std::string& name : options.unsetEnvironment) values.erase(name);
  for (const auto& [name, value] : options.environment) values[name] = value;
  std::vector<std::string> result;
  result.reserve(values.size());
  for (const auto& [name, value] : values) result.push_back(name + "=" + value);
  return result;
}

}  // namespace

std::string runSampleTool(const std::vector<std::string>& argv, const std::string& directory,
                          std::optional<std::string> input) {
  ProcessOptions options;
  options.workingDirectory = directory;
  options.input = std::move(input);
  options.deadlineSeconds = 60;
  ProcessResult result = runProcess(argv, options);
  // This also catches a program that never started, whose status is still -1.
  if (result.exitStatus != 0) {
    std::string command;
    for (const std::string& arg : argv) command += " " + printable(arg);
    throw std::runtime_error("making the sample failed:" + command + "\n" + result.describe());
  }
  return result.out;
}

std::vector<std::string> withArguments(std::vector<std::string> argv, const std::vector<std::string>& more) {
  argv.insert(argv.end(), more.begin(), more.end());
  return argv;
}

std::string printable(const std::string& text) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Read as unsigned, so bytes from 0x80 up stay positive and index `hex` correctly. Byte 0x1b
  // becomes \x1b: 0x1b >> 4 is 1 and 0x1b & 15 is 11, the digit b. UTF-8 letters beyond ASCII are
  // escaped byte by byte too.
  for (unsigned char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string ProcessResult::describe() const {
  std::string text = "exit status " + std::to_string(exitStatus);
  if (timedOut) text += " (killed: ran past its deadline)";
  // Cut before escaping, so the limit counts captured bytes; the printed text can be up to four
  // times as long.
  text += "\n--- stdout ---\n" + printable(out.substr(0, 4000)) + (out.size() > 4000 ? "..." : "");
  text += "\n--- stderr ---\n" + printable(err.substr(0, 4000)) + (err.size() > 4000 ? "..." : "");
  return text + "\n";
}

std::string findOnPath(const std::string& program) { return findExecutableOnPath(program); }

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  if (argv.empty()) {
    result.err = "runProcess: no program given";
    return result;
  }
  std::string program = findOnPath(argv[0]);
  if (program.empty()) {
    result.err = "runProcess: " + argv[0] + " not found on PATH";
    return result;
  }
  ignoreSigpipeOnce();

  // Everything the child needs is built before fork: after it, only
  // async-signal-safe calls.
  std::vector<char*> childArgv;
  // execve does not change the strings, hence the cast. The pointers borrow from `argv`, and those
  // below from `environment`, so both must stay untouched until the fork.
  for (const std::string& arg : argv) childArgv.push_back(const_cast<char*>(arg.c_str()));
  childArgv.push_back(nullptr);
  std::vector<std::string> environment = buildEnvironment(options);
  std::vector<char*> childEnvironment;
  for (const std::string& entry : environment) childEnvironment.push_back(const_cast<char*>(entry.c_str()));
  childEnvironment.push_back(nullptr);

  Fd inRead, inWrite, outRead, outWrite, errRead, errWrite, execRead, execWrite;
  if (options.input) {
    if (!makePipe(inRead, inWrite)) throw std::runtime_error("pipe failed");
  } else {
    inRead.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (inRead.fd < 0) throw std::runtime_error("cannot open /dev/null");
  }
  if (!makePipe(outRead, outWrite) || !makePipe(errRead, errWrite) || !makePipe(execRead, execWrite)) {
    throw std::runtime_error("pipe failed");
  }
  const char* directory = options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
  if (pid == 0) {
    ::setsid();
    ::dup2(inRead.fd, 0);
    ::dup2(outWrite.fd, 1);
    ::dup2(errWrite.fd, 2);
    // An ignored signal stays ignored across execve, so the default is put back for the program.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &action, nullptr);
    int error = 0;
    if (directory != nullptr && ::chdir(directory) != 0) {
      error = errno;
    } else {
      ::execve(program.c_str(), childArgv.data(), childEnvironment.data());
      error = errno;
    }
    // Reached only when chdir or execve failed; the errno goes to the parent, which is waiting on
    // the other end of this pipe.
    ssize_t ignored = ::write(execWrite.fd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
  }

  // The parent gives up the child's ends. If it kept a write end open, the reads from that pipe
  // would never see end of file, and the read of the exec pipe just below would hang.
  inRead.reset();
  outWrite.reset();
  errWrite.reset();
  execWrite.reset();

  int execError = 0;
  // Waits until the exec has happened or failed: 0 bytes mean the pipe was closed by a successful
  // exec, a whole int is the child's errno.
  ssize_t got = ::read(execRead.fd, &execError, sizeof execError);
  if (got == static_cast<ssize_t>(sizeof execError)) {
    ::waitpid(pid, nullptr, 0);
    result.err = "runProcess: cannot run " + program + ": " + std::strerror(execError);
    return result;
  }

  // A blocking write of a large input could deadlock with a program that is itself stuck writing
  // output nobody is reading.
  if (inWrite.fd >= 0) ::fcntl(inWrite.fd, F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  const std::string empty;
  const std::string& input = options.input ? *options.input : empty;
  // Given but empty input is closed at once, so the program sees end of file; the loop closes the
  // pipe only after a write.
  if (inWrite.fd >= 0 && input.empty()) inWrite.reset();

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.deadlineSeconds);
  char buffer[65536];
  // Ends when both outputs reach end of file, not when the program exits, so a descendant that
  // keeps an output open prolongs the loop up to the deadline.
  while (outRead.fd >= 0 || errRead.fd >= 0) {
    pollfd fds[3];
    int count = 0;
    // An index of -1 marks a stream that is closed and so not polled in this round.
    int outIndex = -1, errIndex = -1, inIndex = -1;
    if (outRead.fd >= 0) {
      fds[count] = {outRead.fd, POLLIN, 0};
      outIndex = count++;
    }
    if (errRead.fd >= 0) {
      fds[count] = {errRead.fd, POLLIN, 0};
      errIndex = count++;
    }
    if (inWrite.fd >= 0) {
      fds[count] = {inWrite.fd, POLLOUT, 0};
      inIndex = count++;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // The child's setsid made it leader of a group numbered `pid`, so the negative number
      // reaches its descendants in that group as well.
      result.timedOut = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      break;
    }
    // Waits for at most a second, or for the time left if that is shorter; the next round works
    // out the remainder again.
    int ready = ::poll(fds, static_cast<nfds_t>(count), static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
    }
    auto drain = [&](int index, Fd& fd, std::string& sink) {
      // A hang-up is read as well, since bytes may still be waiting in the pipe; the stream is
      // closed only once read returns 0 or a real error.
      if (index < 0 || (fds[index].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
      ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
      if (n > 0) {
        sink.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      }
    };
    drain(outIndex, outRead, result.out);
    drain(errIndex, errRead, result.err);
    if (inIndex >= 0 && (fds[inIndex].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      ssize_t n = ::write(inWrite.fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A full pipe or an interrupted call is tried again in a later round. Other errors, such as
      // EPIPE when the program has stopped reading, just end the input and do not fail the run.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written >= input.size()) inWrite.reset();
    }
  }
  // Closed before the wait, so a program that has shut its outputs but still reads its input gets
  // end of file and can finish.
  inWrite.reset();
  outRead.reset();
  errRead.reset();

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // SIGKILL, number 9, gives 137.
    result.exitStatus = 128 + WTERMSIG(status);
  }
  return result;
}

bool removeTree(const std::string& path) {
  struct stat info {};
  // A path that is already missing counts as removed. lstat looks at a link itself, so a link to a
  // directory is unlinked and its target left alone.
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (!S_ISDIR(info.st_mode)) return ::unlink(path.c_str()) == 0;
  // Listing a directory and deleting its entries need all three owner bits; mode 0555 becomes
  // 0755.
  if ((info.st_mode & S_IRWXU) != S_IRWXU) ::chmod(path.c_str(), info.st_mode | S_IRWXU);
  bool ok = true;
  if (DIR* directory = ::opendir(path.c_str())) {
    // The names are collected first, so the directory is closed before the recursion: deep trees
    // do not use up descriptors, and nothing is deleted during the listing.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(directory)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(directory);
    // The call stands before `&& ok` so that one failure does not keep the remaining entries from
    // being removed.
    for (const std::string& name : names) ok = removeTree(path + "/" + name) && ok;
  } else {
    ok = false;
  }
  return ::rmdir(path.c_str()) == 0 && ok;
}

std::string temporaryDirectoryBase() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

std::string memoryTemporaryDirectoryBase() {
  auto inMemory = [](const std::string& path) {
    struct statfs fileSystem {};
    return ::statfs(path.c_str(), &fileSystem) == 0 && fileSystem.f_type == TMPFS_MAGIC &&
           ::access(path.c_str(), W_OK | X_OK) == 0;
  };
  const std::string usual = temporaryDirectoryBase();
  if (inMemory(usual)) return usual;
  if (inMemory("/dev/shm")) return "/dev/shm";
  return usual;
}

TempDir::TempDir(const std::string& prefix, const std::string& base) {
  // mkdtemp replaces the six X characters in place, so `pattern` holds the real name afterwards.
  std::string pattern = base + "/" + prefix + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  // Resolved, so that paths the program prints compare equal to ours.
  char* real = ::realpath(pattern.c_str(), nullptr);
  path_ = real != nullptr ? real : pattern;
  std::free(real);
}

TempDir::~TempDir() { removeTree(path_); }

std::map<std::string, std::string> isolatedEnvironment(const std::string& scratch) {
  std::string home = scratch + "/home";
  std::string config = scratch + "/config";
  makeDirectories(home);
  makeDirectories(config);
  return {{"HOME", home}, {"XDG_CONFIG_HOME", config}};
}

ProcessOptions unfurlRunOptions(const std::string& scratch) {
  ProcessOptions options;
  options.environment = isolatedEnvironment(scratch);
  // The terminal front end is asked for explicitly; no desktop either way.
  options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY"};
  return options;
}

ProcessResult runUnfurl(const std::vector<std::string>& arguments, const std::string& scratch,
                        const std::string& workingDirectory) {
  std::vector<std::string> argv{UNFURL_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ProcessOptions options = unfurlRunOptions(scratch);
  options.workingDirectory = workingDirectory;
  return runProcess(argv, options);
}

OpenedArchive openWithUnfurl(const std::string& root, const std::string& file,
                             const std::map<std::string, std::string>& environment) {
  makeDirectories(root + "/unfurl-temp");
  ProcessOptions options = unfurlRunOptions(root);
  // Applied last, so a caller's HOME or XDG_CONFIG_HOME replaces the isolated one.
  for (const auto& [name, value] : environment) options.environment[name] = value;
  options.deadlineSeconds = 60;
  OpenedArchive opened;
  opened.result = runProcess(
      {UNFURL_BINARY, "--terminal", "--on-quit", "keep", "--print0", "-TempFilesDirectory", root + "/unfurl-temp", "--",
       file},
      options);
  // One file was opened, so all of standard output is its directory, as it
  // is (--print0: a newline in its name is not escaped).
  opened.directory = opened.result.out;
  if (!opened.directory.empty() && opened.directory.back() == '\0') opened.directory.pop_back();
  return opened;
}

bool processGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The program name stands in parentheses and may itself contain blanks or ")", so the last one
  // is searched for. In "12 (a b) Z 1" it is at index 7 and the state letter at 9.
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace unfurl::test
