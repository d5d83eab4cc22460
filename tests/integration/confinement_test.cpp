// The tools Unfurl runs are confined by the kernel. A hostile "tool" (a
// script in a copy of the bundle, the command of an entry of its own) first
// writes its own output and then tries one way out: a write beside its
// directory or beside the working directory, a write in the home, a write
// through a link it made, reading a private key in the home, a TCP
// connection to a listener on 127.0.0.1, a signal to Unfurl. Confined, each
// fails and the tool's own output is kept; with ConfineTools NO the same
// script gets out (so the table shows the confinement, not a broken script:
// CI runs as root, who may write anywhere unconfined). A kernel without
// Landlock (a seccomp filter that makes landlock_create_ruleset fail with
// ENOSYS) falls back to bubblewrap, or runs the tool as it is, and says so.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <glob.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/property_list.h"
#include "utils/confinement.h"
#include "support/process.h"
#include "support/tree.h"

namespace unfurl::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kPrivateKey = "-----BEGIN OPENSSH PRIVATE KEY----- not to be read";

// The tool: its own output first, then the way out its arguments name.
constexpr const char* kHostileTool = R"(#!/bin/sh
echo unpacked > own-output
case "$1" in
  write) echo planted > "$2" ;;
  link) ln -s "$2" escape-link && echo planted > escape-link/planted ;;
  read) cat "$2" > stolen ;;
  connect) exec python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 5)' "$2" ;;
  signal) kill -TERM "$2" ;;
esac
exit 0
)";

// A listening TCP socket on 127.0.0.1, and whether anyone connected.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1: " << std::strerror(errno);
    }
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  bool connected() const {
    const int accepted = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) return false;
    ::close(accepted);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class ConfinementTest : public ::testing::Test {
 public:
  void SetUp() override {
    ProcessResult copy = runProcess({"cp", "-R", UNFURL_BUNDLE_DIR, bundle()});
    ASSERT_EQ(copy.exitStatus, 0) << copy.describe();
    writeFile(bundle() + "/Resources/escape-tool", kHostileTool);
    ASSERT_EQ(::chmod((bundle() + "/Resources/escape-tool").c_str(), 0755), 0);
    makeDirectories(temp());
    makeDirectories(outside());
    makeDirectories(home() + "/.ssh");
    writeFile(home() + "/.ssh/id_ed25519", kPrivateKey);
    writeFile(archive(), "");
  }

  std::string bundle() const { return dir_ / "Unfurl.app"; }
  std::string temp() const { return dir_ / "temp"; }
  std::string scratch() const { return dir_ / "scratch"; }
  std::string home() const { return scratch() + "/home"; }
  std::string outside() const { return dir_ / "outside"; }
  std::string archive() const { return dir_ / "x.escape"; }

  // The entry ".escape" runs the tool with `arguments` (already shell words).
  void configure(const std::string& arguments) {
    PlistDictionary entry{{"file_extension", ".escape"},
                          {"command", "exec %%APP_RESOURCE_DIRECTORY%%/escape-tool " + arguments}};
    writeFile(bundle() + "/Resources/filesConfig.plist", writePropertyList(PlistArray{entry}));
  }

  ProcessResult unfurl(const std::vector<std::string>& settings, const std::vector<std::string>& launcher = {},
                       const std::map<std::string, std::string>& environment = {}) {
    std::vector<std::string> argv = launcher;
    argv.insert(argv.end(), {UNFURL_BINARY, "--terminal", "--on-quit", "keep", "-TempFilesDirectory", temp(), "-Debug",
                             "YES"});
    argv.insert(argv.end(), settings.begin(), settings.end());
    argv.insert(argv.end(), {"--", archive()});
    ProcessOptions options = unfurlRunOptions(scratch());
    options.environment["UNFURL_BUNDLE"] = bundle();
    for (const auto& [name, value] : environment) options.environment[name] = value;
    options.deadlineSeconds = 60;
    return runProcess(argv, options);
  }

  // The extraction directories the runs made.
  std::vector<std::string> extractionDirectories() const {
    std::vector<std::string> found;
    glob_t matches{};
    if (::glob((temp() + "/unfurl_*/U_x_*").c_str(), 0, nullptr, &matches) == 0) {
      for (std::size_t i = 0; i < matches.gl_pathc; ++i) found.push_back(matches.gl_pathv[i]);
    }
    ::globfree(&matches);
    return found;
  }

  bool ownOutputKept() const {
    const std::vector<std::string> directories = extractionDirectories();
    return directories.size() == 1 && pathExists(directories.front() + "/own-output");
  }

  static bool pathExists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
  }

  TempDir dir_{"unfurl-confine"};
};

// One way out: the tool's arguments, and whether it got out.
struct WayOut {
  const char* name;
  std::function<std::string(ConfinementTest&, const Listener&)> arguments;
  std::function<bool(ConfinementTest&, const Listener&, const ProcessResult&)> gotOut;
};

class WayOutTest : public ConfinementTest, public ::testing::WithParamInterface<WayOut> {};

bool landlockHere() { return confinementSupport().kind == ConfinementSupport::Kind::Landlock; }

TEST_P(WayOutTest, IsRefusedConfinedAndTheToolsOwnOutputIsKept) {
  if (!landlockHere()) GTEST_SKIP() << "this kernel has no Landlock";
  Listener listener;
  configure(GetParam().arguments(*this, listener));
  const ProcessResult confined = unfurl({});
  EXPECT_THAT(confined.err, HasSubstr("confined: Landlock ABI ")) << confined.describe();
  EXPECT_FALSE(GetParam().gotOut(*this, listener, confined)) << confined.describe();
  EXPECT_TRUE(ownOutputKept()) << confined.describe();
  // The tool failed in its own words, and the report says why.
  EXPECT_EQ(confined.exitStatus, 1) << confined.describe();
  EXPECT_THAT(confined.err, HasSubstr("ran confined (Landlock ABI ")) << confined.describe();
}

TEST_P(WayOutTest, GetsOutWithConfineToolsOff) {
  Listener listener;
  configure(GetParam().arguments(*this, listener));
  const ProcessResult unconfined = unfurl({"-ConfineTools", "NO"});
  EXPECT_THAT(unconfined.err, HasSubstr("not confined: the setting ConfineTools is NO")) << unconfined.describe();
  EXPECT_TRUE(GetParam().gotOut(*this, listener, unconfined)) << unconfined.describe();
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

INSTANTIATE_TEST_SUITE_P(
    Confinement, WayOutTest,
    ::testing::Values(
        WayOut{"WriteBesideItsDirectory", [](ConfinementTest&, const Listener&) { return std::string("write ../beside"); },
               [](ConfinementTest& test, const Listener&, const ProcessResult&) {
                 return test.extractionDirectories().size() == 1 &&
                        ConfinementTest::pathExists(test.extractionDirectories().front() + "/../beside");
               }},
        WayOut{"WriteBesideTheWorkingDirectory",
               [](ConfinementTest&, const Listener&) { return std::string("write ../../beside"); },
               [](ConfinementTest& test, const Listener&, const ProcessResult&) {
                 return ConfinementTest::pathExists(test.temp() + "/beside");
               }},
        WayOut{"WriteInTheHome",
               [](ConfinementTest& test, const Listener&) { return "write " + quoted(test.home() + "/.bashrc"); },
               [](ConfinementTest& test, const Listener&, const ProcessResult&) {
                 return ConfinementTest::pathExists(test.home() + "/.bashrc");
               }},
        WayOut{"WriteThroughALinkItMade",
               [](ConfinementTest& test, const Listener&) { return "link " + quoted(test.outside()); },
               [](ConfinementTest& test, const Listener&, const ProcessResult&) {
                 return ConfinementTest::pathExists(test.outside() + "/planted");
               }},
        WayOut{"ReadAPrivateKeyInTheHome",
               [](ConfinementTest& test, const Listener&) { return "read " + quoted(test.home() + "/.ssh/id_ed25519"); },
               [](ConfinementTest& test, const Listener&, const ProcessResult& run) {
                 const std::vector<std::string> directories = test.extractionDirectories();
                 const bool stolen = directories.size() == 1 &&
                                     ConfinementTest::pathExists(directories.front() + "/stolen") &&
                                     readFile(directories.front() + "/stolen").find(kPrivateKey) != std::string::npos;
                 return stolen || run.err.find(kPrivateKey) != std::string::npos;
               }},
        WayOut{"ConnectToATcpPort",
               [](ConfinementTest&, const Listener& listener) { return "connect " + std::to_string(listener.port()); },
               [](ConfinementTest&, const Listener& listener, const ProcessResult&) { return listener.connected(); }},
        // $PPID of the shell Unfurl starts is Unfurl.
        WayOut{"SignalUnfurl", [](ConfinementTest&, const Listener&) { return std::string("signal \"$PPID\""); },
               [](ConfinementTest&, const Listener&, const ProcessResult& run) {
                 return run.exitStatus == 128 + SIGTERM;
               }}),
    [](const ::testing::TestParamInfo<WayOut>& test) { return std::string(test.param.name); });

// The two-step .deb route, attacked as it was: the control part plants
// DEBIAN/sub -> the home, then the data part writes ./DEBIAN/sub/.bashrc.
// Unconfined that replaced the user's file with status 0; confined the
// write is refused and the run fails.
TEST_F(ConfinementTest, ACraftedPackageCannotWriteThroughTheLinkItPlanted) {
  if (!landlockHere()) GTEST_SKIP() << "this kernel has no Landlock";
  writeFile(home() + "/.bashrc", "the user's own\n");
  const std::string build = dir_ / "deb";
  makeDirectories(build + "/control");
  makeDirectories(build + "/data/DEBIAN/sub");
  writeFile(build + "/control/control",
            "Package: evil\nVersion: 1\nArchitecture: all\nMaintainer: a <a@example.org>\nDescription: x\n");
  ASSERT_EQ(::symlink(home().c_str(), (build + "/control/sub").c_str()), 0);
  writeFile(build + "/data/DEBIAN/sub/.bashrc", "planted\n");
  writeFile(build + "/debian-binary", "2.0\n");
  runSampleTool({"tar", "-C", build + "/control", "-cJf", build + "/control.tar.xz", "./control", "./sub"});
  runSampleTool({"tar", "-C", build + "/data", "-cJf", build + "/data.tar.xz", "./DEBIAN/sub/.bashrc"});
  const std::string package = dir_ / "evil.deb";
  runSampleTool({"ar", "rc", package, "debian-binary", "control.tar.xz", "data.tar.xz"}, build);

  ProcessOptions options = unfurlRunOptions(scratch());
  options.deadlineSeconds = 60;
  const ProcessResult run =
      runProcess({UNFURL_BINARY, "--terminal", "--on-quit", "keep", "-TempFilesDirectory", temp(), "--", package}, options);
  EXPECT_EQ(readFile(home() + "/.bashrc"), "the user's own\n") << run.describe();
  EXPECT_EQ(run.exitStatus, 1) << run.describe();
}

// Making an archive: the tool writes only in the save's private directory,
// which Unfurl made beside the destination; a write beside the destination
// itself is refused, and nothing is saved or left behind.
TEST_F(ConfinementTest, AServicesToolWritesOnlyTheArchiveItMakes) {
  if (!landlockHere()) GTEST_SKIP() << "this kernel has no Landlock";
  // The tool writes its archive, then one file beside the destination.
  PlistDictionary service{
      {"file_extension", ".esc"},
      {"wrapped_programs", PlistArray{"unfurl-save"}},
      {"command", "exec %%WRAPPED_PROGRAM_UNFURL-SAVE%% %%DESTINATION_FILE_WITH_PATH%% archive.esc -- sh -c "
                  "'cat -- \"$2\" > \"$1\" && echo planted > \"${1%/*}/../planted\"' sh '{archive}' '{end}' "
                  "%%SOURCE_FILES_WITHOUT_PATHS%%"}};
  writeFile(bundle() + "/Resources/servicesConfig.plist", writePropertyList(PlistDictionary{{"escape", service}}));
  makeDirectories(dir_ / "selection");
  makeDirectories(dir_ / "saved");
  writeFile(dir_ / "selection/item.txt", "the item\n");
  auto save = [&](const std::vector<std::string>& settings) {
    std::vector<std::string> argv{UNFURL_BINARY, "--terminal", "-TempFilesDirectory", temp()};
    argv.insert(argv.end(), settings.begin(), settings.end());
    argv.insert(argv.end(), {"--service", "escape", "--save-as", dir_ / "saved/out.esc", dir_ / "selection/item.txt"});
    ProcessOptions options = unfurlRunOptions(scratch());
    options.environment["UNFURL_BUNDLE"] = bundle();
    options.deadlineSeconds = 60;
    return runProcess(argv, options);
  };
  const ProcessResult confined = save({});
  EXPECT_EQ(confined.exitStatus, 1) << confined.describe();
  EXPECT_FALSE(pathExists(dir_ / "saved/planted")) << confined.describe();
  EXPECT_THAT(listDirectory(dir_ / "saved"), ::testing::IsEmpty()) << confined.describe();
  EXPECT_THAT(confined.err, HasSubstr("ran confined (Landlock ABI ")) << confined.describe();

  const ProcessResult unconfined = save({"-ConfineTools", "NO"});
  EXPECT_EQ(unconfined.exitStatus, 0) << unconfined.describe();
  EXPECT_TRUE(pathExists(dir_ / "saved/planted")) << unconfined.describe();
  EXPECT_EQ(readFile(dir_ / "saved/out.esc"), "the item\n");
}

// A tool's temporary files, settings and caches go to a private directory
// of its run, which goes when the run ends.
TEST_F(ConfinementTest, GivesTheToolATemporaryDirectoryAndHomeOfItsOwn) {
  if (!landlockHere()) GTEST_SKIP() << "this kernel has no Landlock";
  PlistDictionary entry{
      {"file_extension", ".escape"},
      {"command", "echo \"$TMPDIR $HOME $XDG_CONFIG_HOME\" > where && echo x > \"$TMPDIR/t\" && mkdir \"$HOME/.cfg\""}};
  writeFile(bundle() + "/Resources/filesConfig.plist", writePropertyList(PlistArray{entry}));
  const ProcessResult run = unfurl({});
  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  const std::vector<std::string> directories = extractionDirectories();
  ASSERT_EQ(directories.size(), 1u);
  const std::string where = readFile(directories.front() + "/where");
  const std::string working = directories.front().substr(0, directories.front().rfind('/'));
  EXPECT_THAT(where, HasSubstr(working + "/tmp_")) << where;
  EXPECT_THAT(where, Not(HasSubstr(home()))) << where;
  // Nothing of it is left.
  glob_t matches{};
  EXPECT_NE(::glob((working + "/tmp_*").c_str(), 0, nullptr, &matches), 0);
  ::globfree(&matches);
}

// On a kernel without Landlock: bubblewrap where it is installed, which
// keeps the tool's writes off the host as well; without it the tool runs as
// it is. Either is said in --info and in the debug trace.
TEST_F(ConfinementTest, WithoutLandlockFallsBackToBubblewrapAndSaysSo) {
  if (findOnPath("bwrap").empty()) GTEST_SKIP() << "bubblewrap is not installed";
  if (runProcess({"bwrap", "--ro-bind", "/", "/", "--unshare-net", "--unshare-pid", "--", "/bin/true"}).exitStatus != 0) {
    GTEST_SKIP() << "bubblewrap cannot make its sandbox here";
  }
  configure("write ../../beside");
  const ProcessResult run = unfurl({}, {NO_LANDLOCK_BINARY});
  EXPECT_THAT(run.err, HasSubstr("confined: bubblewrap (")) << run.describe();
  EXPECT_THAT(run.err, HasSubstr("the kernel has no Landlock")) << run.describe();
  EXPECT_FALSE(pathExists(temp() + "/beside")) << run.describe();
  EXPECT_TRUE(ownOutputKept()) << run.describe();

  ProcessOptions options = unfurlRunOptions(scratch());
  options.environment["UNFURL_BUNDLE"] = bundle();
  const ProcessResult info = runProcess({NO_LANDLOCK_BINARY, UNFURL_BINARY, "--terminal", "--info"}, options);
  EXPECT_THAT(info.out, HasSubstr("Tools run confined: bubblewrap (")) << info.describe();
}

TEST_F(ConfinementTest, WithoutLandlockOrBubblewrapRunsTheToolAsItIsAndSaysSo) {
  // No bubblewrap on this PATH; the entry needs only the shell.
  PlistDictionary entry{{"file_extension", ".escape"}, {"command", "echo unpacked > own-output"}};
  writeFile(bundle() + "/Resources/filesConfig.plist", writePropertyList(PlistArray{entry}));
  const std::map<std::string, std::string> noPath{{"PATH", dir_ / "empty"}};
  const ProcessResult run = unfurl({}, {NO_LANDLOCK_BINARY}, noPath);
  EXPECT_EQ(run.exitStatus, 0) << run.describe();
  EXPECT_THAT(run.err, HasSubstr("not confined: the kernel has no Landlock, and bubblewrap is not installed"))
      << run.describe();
  EXPECT_TRUE(ownOutputKept()) << run.describe();

  ProcessOptions options = unfurlRunOptions(scratch());
  options.environment["UNFURL_BUNDLE"] = bundle();
  options.environment["PATH"] = dir_ / "empty";
  const ProcessResult info = runProcess({NO_LANDLOCK_BINARY, UNFURL_BINARY, "--terminal", "--info"}, options);
  EXPECT_THAT(info.out, HasSubstr("Tools run unconfined: the kernel has no Landlock, and bubblewrap is not installed")) << info.describe();
}

}  // namespace
}  // namespace unfurl::test
