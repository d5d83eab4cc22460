// No tool ever waits for an answer: every shipped extension is opened, by
// the real unfurl, from a terminal (a pseudo-terminal that is unfurl's
// controlling terminal, standard input and standard output), and the file
// is an encrypted ZIP archive, which every tool that reads ZIP would ask a
// password for. Every run must end by itself, and nothing may have asked
// on the terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/file_manager.h"
#include "foundation/property_list.h"
#include "support/process.h"

extern char** environ;

namespace unfurl {
namespace {

using test::ProcessResult;
using test::TempDir;

// Every extension of the built bundle's opening configuration, in order.
std::vector<std::string> shippedExtensions() {
  std::vector<std::string> extensions;
  Result<PlistValue> config = readPropertyListFile(std::string(UNFURL_BUNDLE_DIR) + "/Resources/filesConfig.plist");
  if (!config || !config->isArray()) return extensions;
  for (const PlistValue& entry : config->array()) {
    const PlistValue* value = entry.objectForKey("file_extension");
    if (value == nullptr) continue;
    if (value->isString()) extensions.push_back(value->string());
    if (value->isArray())
      for (const PlistValue& item : value->array())
        if (item.isString()) extensions.push_back(item.string());
  }
  return extensions;
}

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// One run of unfurl on a pseudo-terminal.
struct TerminalRun {
  std::string extension;
  pid_t pid = -1;
  int master = -1;
  std::string terminal;  // everything that appeared on the terminal
  std::string reportPath;
  int status = -1;
  bool reaped = false;
  bool closed = false;  // the terminal's last user has let go of it
  bool hung = false;
};

// Starts `argv` with a new pseudo-terminal as its controlling terminal,
// standard input and standard output; standard error goes to `reportPath`,
// so that what shows on the terminal is what was written to it directly.
bool startOnTerminal(TerminalRun& run, const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment) {
  const int report = ::open(run.reportPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (report < 0) return false;
  std::vector<char*> args, env;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  winsize size{24, 80, 0, 0};
  run.pid = ::forkpty(&run.master, nullptr, nullptr, &size);
  if (run.pid == 0) {
    ::dup2(report, STDERR_FILENO);
    ::execve(args[0], args.data(), env.data());
    ::_exit(127);
  }
  ::close(report);
  if (run.pid < 0) return false;
  ::fcntl(run.master, F_SETFD, FD_CLOEXEC);
  ::fcntl(run.master, F_SETFL, O_NONBLOCK);
  return true;
}

// Reads every terminal until its run has ended and let go of it; a run
// still going after `deadline` is killed, with its whole session, and
// counted as hung.
void waitForAll(std::vector<TerminalRun>& runs, std::chrono::seconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    std::vector<pollfd> entries;
    std::vector<TerminalRun*> owners;
    bool anyRunning = false;
    for (TerminalRun& run : runs) {
      if (!run.reaped) {
        int status = 0;
        if (::waitpid(run.pid, &status, WNOHANG) == run.pid) {
          run.reaped = true;
          run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
      }
      if (!run.closed) {
        entries.push_back({run.master, POLLIN, 0});
        owners.push_back(&run);
      }
      anyRunning = anyRunning || !run.reaped || !run.closed;
    }
    if (!anyRunning) return;
    if (std::chrono::steady_clock::now() > end) break;
    ::poll(entries.data(), entries.size(), 100);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t count = ::read(entries[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        owners[i]->terminal.append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
        owners[i]->closed = true;  // EIO: no process holds the terminal any more
      }
    }
  }
  for (TerminalRun& run : runs) {
    if (run.reaped && run.closed) continue;
    run.hung = true;
    ::kill(-run.pid, SIGKILL);  // the session leader's group, with what waits in it
    if (!run.reaped) ::waitpid(run.pid, nullptr, 0);
    run.reaped = true;
  }
}

TEST(NoPrompt, EveryShippedExtensionEndsWithoutAskingOnTheTerminal) {
  const std::vector<std::string> extensions = shippedExtensions();
  ASSERT_GT(extensions.size(), 20u) << "no shipped extensions read from " << UNFURL_BUNDLE_DIR;

  TempDir dir;
  ASSERT_TRUE(writeContentsToFile(dir / "secret.txt", "a secret\n").ok());
  ProcessResult zip = test::runProcess({"zip", "-q", "-P", "secret", dir / "locked.zip", "secret.txt"},
                                       {.workingDirectory = dir.path()});
  ASSERT_EQ(zip.exitStatus, 0) << zip.describe();
  std::optional<std::string> locked = contentsOfFile(dir / "locked.zip").optional();
  ASSERT_TRUE(locked);
  // Unfurl itself asks for the password of a type that declares how to
  // take one; a wrong one from a file keeps that prompt away, and the tool
  // is run once without a password and once with the wrong one.
  ASSERT_TRUE(writeContentsToFile(dir / "wrong-password", "not-the-secret\n").ok());

  std::vector<std::string> baseEnvironment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto dropped = {"DISPLAY=", "WAYLAND_DISPLAY=", "HOME=", "XDG_CONFIG_HOME=", "TERM="};
    if (std::none_of(dropped.begin(), dropped.end(), [&](const char* name) { return entry.rfind(name, 0) == 0; }))
      baseEnvironment.push_back(entry);
  }
  baseEnvironment.push_back("TERM=xterm");

  std::vector<TerminalRun> runs(extensions.size());
  for (std::size_t i = 0; i < extensions.size(); ++i) {
    TerminalRun& run = runs[i];
    run.extension = extensions[i];
    const std::string root = dir / ("run" + std::to_string(i));
    ASSERT_TRUE(createDirectory(root).ok());
    ASSERT_TRUE(createDirectory(root + "/temp").ok());
    const std::string file = root + "/locked" + run.extension;
    ASSERT_TRUE(writeContentsToFile(file, *locked).ok());
    run.reportPath = root + "/report";
    std::vector<std::string> environment = baseEnvironment;
    for (const auto& [name, value] : test::isolatedEnvironment(root + "/scratch"))
      environment.push_back(name + "=" + value);
    ASSERT_TRUE(startOnTerminal(
        run, {UNFURL_BINARY, "--terminal", "--on-quit", "delete", "--password-file", dir / "wrong-password",
              "-TempFilesDirectory", root + "/temp", "--", file},
        environment))
        << run.extension;
  }
  waitForAll(runs, std::chrono::seconds(90));

  for (const TerminalRun& run : runs) {
    SCOPED_TRACE("extension " + run.extension);
    const std::string report = contentsOfFile(run.reportPath).value_or("");
    EXPECT_FALSE(run.hung) << "still waiting after 90 seconds; on its terminal: " << test::printable(run.terminal)
                           << "\nits report so far: " << test::printable(report.substr(0, 2000));
    for (const char* word : {"passphrase", "password"}) {
      EXPECT_EQ(lowerCase(run.terminal).find(word), std::string::npos)
          << "asked on the terminal: " << test::printable(run.terminal);
    }
    // Nor on standard error, where a tool without a terminal may ask
    // (bsdtar asks there again and again until it gives up).
    EXPECT_EQ(lowerCase(report).find("enter pass"), std::string::npos)
        << "asked on standard error: " << test::printable(report.substr(0, 2000));
  }
}

}  // namespace
}  // namespace unfurl
