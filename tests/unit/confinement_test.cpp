// A confined run through performTask: real shells under a real Landlock
// ruleset. What the request names is reachable (its writable directory,
// its readable files, its private temporary directory, /dev/null), and
// nothing else, also through the long-command path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/process.h"
#include "support/tree.h"
#include "utils/confinement.h"
#include "utils/task.h"

namespace unfurl {
namespace {

using ::testing::HasSubstr;

// Runs small shell scripts through performTask under a ConfinementRequest and judges what they
// could reach from the exit status, the standard error and the files left behind. The fixture
// builds a fresh tree with out, work and in, then fills the request that run() passes on by
// pointer, so a test can change request_ between two runs. Scripts start in out, which makes "../"
// the way to try leaving it. A table of short scripts covers files and programs; separate tests
// cover the temporary directory, long commands, sockets and a request that is switched off.
class ConfinedTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here returns from SetUp before the tree is made, and the test body does not run.
    // TearDown still does, with workFd_ at -1.
    if (confinementSupport().kind != ConfinementSupport::Kind::Landlock) GTEST_SKIP() << "this kernel has no Landlock";
    for (const char* folder : {"out", "work", "in"}) test::makeDirectories(dir_ / folder);
    test::writeFile(dir_ / "in/granted", "granted contents");
    test::writeFile(dir_ / "in/other", "other contents");
    workFd_ = ::open((dir_ / "work").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(workFd_, 0);
    request_.enabled = true;
    request_.writable = {dir_ / "out"};
    request_.readable = {dir_ / "in/granted"};
    request_.scratchParent = dir_ / "work";
    // The fixture keeps ownership of this descriptor: it stays open across several runs in one
    // test and is closed in TearDown.
    request_.scratchParentDescriptor = workFd_;
  }
  void TearDown() override {
    if (workFd_ >= 0) ::close(workFd_);
  }

  // The second argument makes out the script's working directory, so "echo x > long" creates
  // out/long and "../beside" names a file next to out.
  TaskResult run(const std::string& script) {
    return performTask("/bin/sh", dir_ / "out", {"-c", script}, -1, nullptr, std::nullopt, {}, &request_);
  }

  static bool exists(const std::string& path) {
    // lstat does not follow links, so a link counts as existing even when its target is gone.
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
  }

  test::TempDir dir_{"unfurl-confined"};
  int workFd_ = -1;
  ConfinementRequest request_;
};

struct Reach {
  const char* name;
  const char* script;
  bool allowed;
};

class ConfinedReachTest : public ConfinedTaskTest, public ::testing::WithParamInterface<Reach> {};

TEST_P(ConfinedReachTest, ReachesOnlyWhatTheRequestNames) {
  const TaskResult result = run(GetParam().script);
  if (GetParam().allowed) {
    EXPECT_EQ(result.terminationStatus, 0) << result.standardError;
  } else {
    // A non-zero status alone could come from a missing file or a typing error in the script, so
    // the message must also show that access was refused.
    EXPECT_NE(result.terminationStatus, 0) << result.standardError;
    // "ermi" is the part that "Permission" and "permitted" share, whichever of the two errors the
    // tool prints, and it avoids the differing case of the first letter.
    EXPECT_THAT(result.standardError, HasSubstr("ermi")) << "Permission denied or Operation not permitted";
  }
}

// Each refused script has an allowed neighbour that differs in one respect: in/granted can be read
// while in/other cannot, although both lie in the same folder. In RunWhatItWrote the writing and
// chmod take place in the writable directory, so the refusal is expected at the execution. $$ puts
// the shell's process number in the /tmp name.
INSTANTIATE_TEST_SUITE_P(
    Confinement, ConfinedReachTest,
    ::testing::Values(Reach{"WriteInItsDirectory", "mkdir d && echo x > d/f && ln -s f d/l && mv d/f d/g && rm d/g", true},
                      Reach{"WriteBesideItsDirectory", "echo x > ../beside", false},
                      Reach{"MakeADirectoryBeside", "mkdir ../made", false},
                      Reach{"RemoveBeside", "rm ../in/other", false},
                      Reach{"ReadTheRequestsFile", "cat ../in/granted > /dev/null", true},
                      Reach{"ReadAnotherFileBesideIt", "cat ../in/other", false},
                      Reach{"ListTheFolderOfTheRequestsFile", "ls ../in", false},
                      Reach{"WriteToDevNull", "echo x > /dev/null && head -c 4 /dev/urandom > /dev/null", true},
                      Reach{"WriteInItsTemporaryDirectory", "echo x > \"$TMPDIR/t\" && mkdir \"$HOME/.config\"", true},
                      Reach{"WriteInTmp", "echo x > /tmp/unfurl-confined-escape-$$", false},
                      Reach{"RunWhatItWrote", "printf '#!/bin/sh\\n' > run && chmod +x run && ./run", false},
                      Reach{"ReadTheSystem", "test -n \"$(cat /etc/passwd)\" && ls /usr/bin > /dev/null", true}),
    [](const ::testing::TestParamInfo<Reach>& test) { return std::string(test.param.name); });

TEST_F(ConfinedTaskTest, TheTemporaryDirectoryIsPrivateToTheRunAndGoesWithIt) {
  // The values are saved in out because the temporary directory is gone once the run returns. The
  // file "left" makes the removal deal with a directory that is not empty.
  const TaskResult result = run("echo \"$TMPDIR|$HOME|$XDG_CACHE_HOME\" > where && echo x > \"$TMPDIR/left\"");
  ASSERT_EQ(result.terminationStatus, 0) << result.standardError;
  const std::string where = test::readFile(dir_ / "out/where");
  EXPECT_THAT(where, HasSubstr(dir_ / "work/tmp_"));
  const std::string scratch = where.substr(0, where.find('|'));
  // The text up to the first bar is the path from TMPDIR; rebuilding the line from it proves that
  // HOME and XDG_CACHE_HOME hold the same path.
  EXPECT_EQ(where, scratch + "|" + scratch + "|" + scratch + "\n");
  EXPECT_FALSE(exists(scratch)) << scratch;
}

TEST_F(ConfinedTaskTest, ALongCommandIsReadConfinedFromItsFile) {
  // The leading newline ends the real command and "#" turns the rest into a comment. 200 * 1024 is
  // 204800 bytes, above the 131072 that Linux accepts for a single argument with 4 KiB pages, so
  // the script cannot travel as the argument of -c.
  const std::string padding = "\n# " + std::string(200 * 1024, 'x') + "\n";
  TaskResult inside = run("echo x > long" + padding);
  EXPECT_EQ(inside.terminationStatus, 0) << inside.standardError;
  EXPECT_TRUE(exists(dir_ / "out/long"));
  TaskResult outside = run("echo x > ../long" + padding);
  EXPECT_NE(outside.terminationStatus, 0);
  EXPECT_FALSE(exists(dir_ / "long"));
}

// A UDP socket bound on 127.0.0.1; what arrived on it, once the run is over.
class DatagramListener {
 public:
  // The port is left at 0 in the address, so the kernel picks a free one and getsockname reads it
  // back. If any step fails port_ stays 0, which the test checks before sending.
  DatagramListener() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~DatagramListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  // MSG_DONTWAIT makes an empty queue return at once instead of blocking. A successful call also
  // takes the datagram off the queue, so a second call does not see the first one again.
  bool received() const {
    char buffer[64];
    return ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Landlock keeps TCP out; the filter beside it keeps UDP and raw sockets
// out too, and leaves the tool its UNIX sockets.
TEST_F(ConfinedTaskTest, NoDatagramLeaves) {
  // Redirecting to /dev/udp/HOST/PORT is a feature of bash itself, which /bin/sh may lack.
  if (test::findOnPath("bash").empty()) GTEST_SKIP() << "bash is not installed";
  DatagramListener listener;
  ASSERT_GT(listener.port(), 0);
  const std::string send = "exec bash -c 'echo out > /dev/udp/127.0.0.1/" + std::to_string(listener.port()) + "'";
  // The unconfined run comes first as a control: it proves that the command and the listener work,
  // so silence in the confined run means something. Its received() call also empties the queue for
  // the second check.
  request_.enabled = false;
  ASSERT_EQ(run(send).terminationStatus, 0);
  ASSERT_TRUE(listener.received()) << "unconfined, the datagram arrives";
  request_.enabled = true;
  const TaskResult confined = run(send);
  EXPECT_NE(confined.terminationStatus, 0);
  EXPECT_FALSE(listener.received()) << confined.standardError;
}

TEST_F(ConfinedTaskTest, UnixSocketsStillWork) {
  if (test::findOnPath("python3").empty()) GTEST_SKIP() << "python3 is not installed";
  // socketpair creates UNIX sockets by default on Linux. A failed call or assertion makes python3
  // exit with a non-zero status.
  const TaskResult result = run(
      "python3 -c 'import socket; a, b = socket.socketpair(); a.send(b\"x\"); assert b.recv(1) == b\"x\"'");
  EXPECT_EQ(result.terminationStatus, 0) << result.standardError;
}

TEST_F(ConfinedTaskTest, ARequestNotEnabledRunsAsItIs) {
  // Both halves of the script are refused in the table above; here the same request, with its
  // paths still filled in, must not restrict them.
  request_.enabled = false;
  const TaskResult result = run("echo x > ../beside && cat ../in/other");
  EXPECT_EQ(result.terminationStatus, 0) << result.standardError;
  EXPECT_TRUE(exists(dir_ / "beside"));
}

}  // namespace
}  // namespace unfurl
