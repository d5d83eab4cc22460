#include "utils/confinement.h"

#include "foundation/bundle.h"
#include "foundation/file_manager.h"
#include "foundation/format.h"
#include "foundation/process_info.h"
#include "utils/network_filter.h"
#include "utils/string_utils.h"
#include "utils/task_texts.h"
#include "utils/unique_directory.h"

#include <linux/landlock.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

extern char** environ;

// The kernel's interface, for headers older than the kernel: these values
// are fixed once a kernel has them.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
#ifndef LANDLOCK_ACCESS_FS_RESOLVE_UNIX
#define LANDLOCK_ACCESS_FS_RESOLVE_UNIX (1ULL << 16)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif

namespace unfurl {
namespace {

// struct landlock_ruleset_attr as of ABI 6; an older kernel is given the
// part it knows (handled_access_fs alone before ABI 4, without `scoped`
// before ABI 6).
struct RulesetAttributes {
  std::uint64_t handledAccessFs;
  std::uint64_t handledAccessNet;
  std::uint64_t scoped;
};

constexpr std::uint64_t kReadFile = LANDLOCK_ACCESS_FS_READ_FILE;
constexpr std::uint64_t kReadDirectory = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
constexpr std::uint64_t kReadAndRun = kReadDirectory | LANDLOCK_ACCESS_FS_EXECUTE;
// Everything that changes a tree, less device nodes: a tool running as root
// that could make a block device in its directory could write the disk.
// And nothing it wrote is run.
constexpr std::uint64_t kWriteBeneath =
    kReadDirectory | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
    LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK |
    LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_SYM | LANDLOCK_ACCESS_FS_REFER | LANDLOCK_ACCESS_FS_TRUNCATE;
// What a rule for a file (not a directory) may grant.
constexpr std::uint64_t kFileRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                      LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_TRUNCATE |
                                      LANDLOCK_ACCESS_FS_IOCTL_DEV;

// The system the tools come from, read and run; what of /dev and /proc
// they use; the processor count glibc reads from /sys.
constexpr const char* kSystemFolders[] = {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc", "/opt"};
struct DeviceRule {
  const char* path;
  std::uint64_t access;
};
constexpr DeviceRule kOtherRules[] = {
    {"/dev/null", kReadFile | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_TRUNCATE | LANDLOCK_ACCESS_FS_IOCTL_DEV},
    {"/dev/zero", kReadFile},
    {"/dev/random", kReadFile},
    {"/dev/urandom", kReadFile},
    {"/proc", kReadDirectory},
    {"/sys/devices/system/cpu", kReadDirectory},
};

// What the ruleset handles (and so denies where no rule allows it) at `abi`.
std::uint64_t handledFileAccess(int abi) {
  std::uint64_t access = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // ABI 1: execute to make symbolic links
  if (abi >= 2) access |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) access |= LANDLOCK_ACCESS_FS_TRUNCATE;
  if (abi >= 5) access |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
  // Connecting to a UNIX socket by its path (the session bus, a database):
  // only to sockets made by the tool's own processes.
  if (abi >= 9) access |= LANDLOCK_ACCESS_FS_RESOLVE_UNIX;
  return access;
}

int landlockAbi(int& error) {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  error = abi < 0 ? errno : 0;
  return abi < 0 ? 0 : static_cast<int>(abi);
}

// In the user's language, as the runner's own lines are.
std::string landlockMissingText(int error) {
  if (error == ENOSYS) return taskText("LandlockMissing", "the kernel has no Landlock", {});
  if (error == EOPNOTSUPP) return taskText("LandlockTurnedOff", "Landlock is turned off in the kernel", {});
  return taskText("LandlockUnusable", "Landlock cannot be used: %@", {std::strerror(error)});
}

// Adds a rule for `path` granting `access` (less what the ruleset does not
// handle, and for a file what only a directory can have). A path that is not
// there is skipped. False with errno on any other failure.
bool addPathRule(int rulesetFd, const std::string& path, std::uint64_t access, std::uint64_t handled) {
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR || errno == EACCES;
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  landlock_path_beneath_attr rule{};
  rule.allowed_access = access & handled;
  if (!S_ISDIR(status.st_mode)) rule.allowed_access &= kFileRights;
  rule.parent_fd = fd;
  const bool added =
      rule.allowed_access == 0 || ::syscall(SYS_landlock_add_rule, rulesetFd, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
  const int error = errno;
  ::close(fd);
  errno = error;
  return added;
}

// The bubblewrap command that shows the program only the system, the
// bundle, the request's files and its writable directories, without network.
std::vector<std::string> bubblewrapCommand(const std::string& program, const ConfinementRequest& request,
                                           const std::vector<std::string>& readable, const std::string& scratch) {
  std::vector<std::string> command{program, "--die-with-parent", "--unshare-net", "--unshare-ipc", "--unshare-pid"};
  for (const char* folder : kSystemFolders) command.insert(command.end(), {"--ro-bind-try", folder, folder});
  command.insert(command.end(), {"--dev", "/dev", "--proc", "/proc", "--ro-bind-try", "/sys/devices/system/cpu",
                                 "/sys/devices/system/cpu"});
  for (const std::string& folder : request.programs) command.insert(command.end(), {"--ro-bind-try", folder, folder});
  for (const std::string& item : readable) command.insert(command.end(), {"--ro-bind-try", item, item});
  for (const std::string& folder : request.writable) command.insert(command.end(), {"--bind", folder, folder});
  if (!scratch.empty()) command.insert(command.end(), {"--bind", scratch, scratch});
  return command;
}

// Whether `bubblewrap` can make its sandbox here (a container may refuse it
// the namespaces it needs), tried once per process.
bool bubblewrapWorks(const std::string& bubblewrap) {
  static std::string tried;
  static bool works = false;
  if (tried == bubblewrap) return works;
  tried = bubblewrap;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  std::vector<std::string> words{bubblewrap, "--ro-bind", "/", "/", "--unshare-net", "--unshare-ipc", "--unshare-pid",
                                 "--", "/bin/true"};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  int status = 0;
  works = ::posix_spawn(&child, bubblewrap.c_str(), &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (works) {
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    works = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return works;
}

}  // namespace

ConfinementSupport confinementSupport() {
  ConfinementSupport support;
  int error = 0;
  support.abi = landlockAbi(error);
  if (support.abi > 0) {
    support.kind = ConfinementSupport::Kind::Landlock;
    return support;
  }
  support.landlockMissing = landlockMissingText(error);
  support.bubblewrap = findExecutableOnPath("bwrap");
  if (!support.bubblewrap.empty() && !bubblewrapWorks(support.bubblewrap)) {
    support.bubblewrapFails = true;
    support.bubblewrap.clear();
  }
  support.kind = support.bubblewrap.empty() ? ConfinementSupport::Kind::None : ConfinementSupport::Kind::Bubblewrap;
  return support;
}

std::string describeConfinementSupport(const ConfinementSupport& support) {
  switch (support.kind) {
    case ConfinementSupport::Kind::Landlock:
      return "Landlock ABI " + std::to_string(support.abi);
    case ConfinementSupport::Kind::Bubblewrap:
      return "bubblewrap (" + support.bubblewrap + "; " + support.landlockMissing + ")";
    case ConfinementSupport::Kind::None:
      break;
  }
  return taskText("ConfinementNone", "none (%@)", {noConfinementReason(support)});
}

std::string noConfinementReason(const ConfinementSupport& support) {
  return support.bubblewrapFails
             ? taskText("BubblewrapFails", "%@, and bubblewrap cannot make its sandbox here", {support.landlockMissing})
             : taskText("BubblewrapMissing", "%@, and bubblewrap is not installed", {support.landlockMissing});
}

std::string confinementTraceLine(const Bundle& bundle, const ConfinementRequest& request) {
  const auto text = [&bundle](const char* key, std::initializer_list<std::string_view> arguments) {
    return stringWithFormat(bundle.localizedString(key, "", ""), arguments);
  };
  if (!request.enabled) return text("TraceNotConfinedBySetting", {});
  const ConfinementSupport support = confinementSupport();
  if (support.kind == ConfinementSupport::Kind::None) return text("TraceNotConfined", {noConfinementReason(support)});
  const std::string how = describeConfinementSupport(support);
  const std::string writable = componentsJoinedByString(request.writable, ", ");
  if (request.scratchParent.empty()) return text("TraceConfined", {how, writable});
  if (request.writable.empty()) return text("TraceConfinedScratchOnly", {how, request.scratchParent});
  return text("TraceConfinedWithScratch", {how, writable, request.scratchParent});
}

PreparedConfinement::~PreparedConfinement() {
  if (rulesetFd_ >= 0) ::close(rulesetFd_);
  // Through the working directory's descriptor, without following links.
  if (!scratch_.empty()) (void)removeItemAt(scratchParentFd_, lastPathComponent(scratch_));
}

Status PreparedConfinement::prepare(const ConfinementRequest& request, const std::vector<std::string>& alsoReadable) {
  if (!request.enabled) return Status::OK();
  const ConfinementSupport support = confinementSupport();
  if (support.kind == ConfinementSupport::Kind::None) return Status::OK();

  // The private temporary directory, and the environment that sends the
  // tool's temporary files, settings and caches there.
  if (!request.scratchParent.empty()) {
    const Result<DirectoryHandle> scratch =
        request.scratchParentDescriptor >= 0
            ? createUniqueOrRandomDirectoryAt(request.scratchParentDescriptor, request.scratchParent, "tmp_%@",
                                              DirectoryAttributes{0700})
            : Status::IOError(request.scratchParent, EBADF);
    if (!scratch) {
      return Status::Error(
          "unfurl: " + taskText("ToolNoScratchDirectory", "cannot make a temporary directory for the tool in %@: %@",
                                {request.scratchParent, std::strerror(scratch.status().errorNumber())}));
    }
    scratch_ = scratch->path();
    scratchParentFd_ = request.scratchParentDescriptor;
  }
  std::vector<std::string> setHere = request.environment;
  if (!scratch_.empty()) {
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                             "XDG_STATE_HOME"}) {
      setHere.push_back(std::string(name) + "=" + scratch_);
    }
  }
  if (!setHere.empty()) {
    auto nameOf = [](std::string_view variable) { return variable.substr(0, variable.find('=')); };
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      const std::string_view variable(*entry);
      // The user's runtime directory holds the session's sockets.
      bool replaced = nameOf(variable) == "XDG_RUNTIME_DIR";
      for (const std::string& set : setHere) replaced = replaced || nameOf(set) == nameOf(variable);
      if (!replaced) environment_.emplace_back(variable);
    }
    environment_.insert(environment_.end(), setHere.begin(), setHere.end());
    for (std::string& entry : environment_) environmentPointers_.push_back(entry.data());
    environmentPointers_.push_back(nullptr);
  }

  std::vector<std::string> readable = request.readable;
  readable.insert(readable.end(), alsoReadable.begin(), alsoReadable.end());
  if (support.kind == ConfinementSupport::Kind::Bubblewrap) {
    wrapper_ = bubblewrapCommand(support.bubblewrap, request, readable, scratch_);
    wrapper_.push_back("--");
    return Status::OK();
  }

  const int abi = support.abi;
  RulesetAttributes attributes{};
  attributes.handledAccessFs = handledFileAccess(abi);
  std::size_t size = sizeof attributes.handledAccessFs;
  if (abi >= 4) {
    // No rule for any port: no TCP bind or connect at all.
    attributes.handledAccessNet = LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
    size += sizeof attributes.handledAccessNet;
  }
  if (abi >= 6) {
    // Abstract UNIX sockets and signals only among the tool's own processes.
    attributes.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
    size += sizeof attributes.scoped;
  }
  rulesetFd_ = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, size, 0));
  if (rulesetFd_ < 0) {
    return Status::Error("unfurl: " + taskText("ToolNoRuleset", "cannot make the Landlock ruleset for the tool: %@",
                                               {std::strerror(errno)}));
  }
  // Kept from the tool itself (the child closes it by exec).
  ::fcntl(rulesetFd_, F_SETFD, FD_CLOEXEC);
  const std::uint64_t handled = attributes.handledAccessFs;
  Status failure;
  auto add = [&](const std::string& path, std::uint64_t access) {
    if (addPathRule(rulesetFd_, path, access, handled)) return true;
    failure = Status::Error("unfurl: " + taskText("ToolPathNotInRuleset",
                                                  "cannot add %@ to the Landlock ruleset for the tool: %@",
                                                  {path, std::strerror(errno)}));
    return false;
  };
  for (const char* folder : kSystemFolders)
    if (!add(folder, kReadAndRun)) return failure;
  for (const DeviceRule& rule : kOtherRules)
    if (!add(rule.path, rule.access)) return failure;
  for (const std::string& folder : request.programs)
    if (!add(folder, kReadAndRun)) return failure;
  for (const std::string& item : readable)
    if (!add(item, kReadDirectory)) return failure;
  for (const std::string& folder : request.listable)
    if (!add(folder, LANDLOCK_ACCESS_FS_READ_DIR)) return failure;
  for (const std::string& folder : request.writable)
    if (!add(folder, kWriteBeneath)) return failure;
  if (!scratch_.empty() && !add(scratch_, kWriteBeneath)) return failure;
  return Status::OK();
}

int PreparedConfinement::enterInChild() const {
  if (rulesetFd_ < 0) return 0;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  if (::syscall(SYS_landlock_restrict_self, rulesetFd_, 0) != 0) return errno;
  return enterNetworkFilter();
}

}  // namespace unfurl
