// Password-protected archives, opened and made by the real unfurl with the
// real tools: zip (WinZip AES and the old ZipCrypto), 7z and 7z with
// encrypted names, made here by 7-Zip. The password comes from a file, from
// standard input, or from the controlling terminal (a pseudo-terminal);
// without one the request fails, saying so. Whatever happens, it never
// appears on a command line, in an environment, on standard output or in
// a trace, and a failed request leaves no directory behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "foundation/file_manager.h"
#include "foundation/process_info.h"
#include "support/process.h"
#include "support/tree.h"
#include "utils/task.h"

extern char** environ;

namespace unfurl {
namespace {

using test::ProcessOptions;
using test::ProcessResult;
using test::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// Neither password is contained in the other, so a search for one in the output cannot match the
// other.
constexpr const char* kPassword = "Corr3ct-h0rse_battery";
constexpr const char* kWrongPassword = "not-the-password";

// name becomes part of a gtest test name, so it may hold letters and digits but no spaces or
// hyphens, and must be unique in the list.
struct Kind {
  const char* name;      // test name
  const char* archive;   // file name
  std::vector<std::string> flags;  // 7z a flags that make it
};

// Tests outside the parameterised suite pick entries by position: kinds()[2] is the plain 7z and
// kinds()[3] the one with encrypted names. New kinds belong at the end, or those tests would
// quietly use another archive.
const std::vector<Kind>& kinds() {
  static const std::vector<Kind> all = {
      {"ZipAes", "secret.zip", {"-tzip", "-mem=AES256"}},
      {"ZipCrypto", "classic.zip", {"-tzip", "-mem=ZipCrypto"}},
      {"SevenZip", "photos.7z", {"-t7z"}},
      {"SevenZipEncryptedNames", "hidden.7z", {"-t7z", "-mhe=on"}},
      // Zips and 7z archives under names of their own.
      {"ComicBookZip", "pages.cbz", {"-tzip", "-mem=AES256"}},
      {"ComicBook7z", "pages.cb7", {"-t7z", "-mhe=on"}},
  };
  return all;
}

// Writes a.txt and sub/b.txt into `directory`, then the archive of them
// at `archive`, encrypted with `password`, which 7-Zip reads on its
// standard input (so not even the test puts it on a command line).
void makeProtectedArchive(const std::string& directory, const std::string& archive, const Kind& kind,
                          const std::string& password) {
  // A failed ASSERT in here ends this helper and not its caller. Called from a fixture's SetUp it
  // still keeps the test body from running, as gtest looks for fatal failures before it.
  test::makeDirectories(directory + "/sub");
  ASSERT_TRUE(writeContentsToFile(directory + "/a.txt", "first member\n").ok());
  ASSERT_TRUE(writeContentsToFile(directory + "/sub/b.txt", std::string(5000, 'b')).ok());
  // -bso0 and -bsp0 silence messages and progress. It is -p without a value that makes 7z ask for
  // the password instead of taking it from the switch.
  std::vector<std::string> argv{"7z", "a", "-bso0", "-bsp0", "-p"};
  argv.insert(argv.end(), kind.flags.begin(), kind.flags.end());
  // The members are named relative to the working directory, so the archive holds a.txt and
  // sub/b.txt without the path of the test's directory. -- keeps a name that begins with a hyphen
  // from being read as a switch.
  argv.insert(argv.end(), {"--", archive, "a.txt", "sub"});
  test::runSampleTool(argv, directory, password + "\n");
}

// The entries of `directory` (names only), empty when it cannot be read.
std::vector<std::string> entriesOf(const std::string& directory) {
  std::vector<std::string> names;
  if (auto list = contentsOfDirectory(directory)) names = *list;
  return names;
}

// Every extraction directory (U_...) under the working directories of a
// run rooted at `root`.
std::vector<std::string> extractionDirectories(const std::string& root) {
  // Two levels are walked, the working directory of a run and what lies in it; names are not
  // filtered, so anything left there counts. A missing directory yields no entries, just as an
  // empty one does, and the results are relative to unfurl-temp.
  std::vector<std::string> found;
  for (const std::string& working : entriesOf(root + "/unfurl-temp")) {
    for (const std::string& name : entriesOf(root + "/unfurl-temp/" + working)) {
      found.push_back(working + "/" + name);
    }
  }
  return found;
}

// keep leaves the unpacked files in place after unfurl exits, so the tests can read them. --print0
// ends the printed path with a NUL byte, which callers cut off with size() - 1. The caller's
// arguments come last because they may hold --, after which nothing is read as an option.
ProcessResult runTerminal(const std::string& root, std::vector<std::string> arguments,
                          std::optional<std::string> input = std::nullopt) {
  test::makeDirectories(root + "/unfurl-temp");
  std::vector<std::string> argv{UNFURL_BINARY, "--terminal", "--on-quit", "keep", "--print0",
                                "-TempFilesDirectory", root + "/unfurl-temp"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ProcessOptions options = test::unfurlRunOptions(root);
  options.deadlineSeconds = 120;
  options.input = std::move(input);
  return test::runProcess(argv, options);
}

std::string writePasswordFile(const TempDir& dir, const std::string& name, const std::string& contents) {
  const std::string path = dir / name;
  EXPECT_TRUE(writeContentsToFile(path, contents).ok());
  ::chmod(path.c_str(), 0600);
  return path;
}

// A file that cannot be read compares as (missing), so a failure tells it apart from one that was
// unpacked empty.
void expectUnpacked(const std::string& directory) {
  EXPECT_EQ(contentsOfFile(directory + "/a.txt").value_or("(missing)"), "first member\n");
  EXPECT_EQ(contentsOfFile(directory + "/sub/b.txt").value_or("(missing)"), std::string(5000, 'b'));
}

// The archive is made afresh for each test, in a directory apart from unfurl's root, so what is
// found under unfurl-temp comes from that test's run.
class ProtectedArchiveTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    archive_ = sources_ / GetParam().archive;
    makeProtectedArchive(sources_.path(), archive_, GetParam(), kPassword);
  }
  TempDir sources_{"unfurl-pw-src"};
  TempDir root_{"unfurl-pw-root"};
  std::string archive_;
};

TEST_P(ProtectedArchiveTest, OpensWithTheRightPasswordFromAFile) {
  const std::string passwordFile = writePasswordFile(root_, "password", std::string(kPassword) + "\n");
  ProcessResult run = runTerminal(root_.path(), {"--password-file", passwordFile, "--", archive_});
  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  ASSERT_FALSE(run.out.empty());
  ASSERT_EQ(run.out.back(), '\0');
  expectUnpacked(run.out.substr(0, run.out.size() - 1));
  EXPECT_EQ(run.err.find(kPassword), std::string::npos) << run.describe();
}

TEST_P(ProtectedArchiveTest, OpensWithThePasswordOnStandardInput) {
  // The first line only; what follows it is not part of the password.
  ProcessResult run = runTerminal(root_.path(), {"--password-file", "-", "--", archive_},
                                  std::string(kPassword) + "\nsecond line\n");
  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  expectUnpacked(run.out.substr(0, run.out.size() - 1));
}

TEST_P(ProtectedArchiveTest, AWrongPasswordFailsAndKeepsNothing) {
  const std::string passwordFile = writePasswordFile(root_, "password", std::string(kWrongPassword) + "\n");
  ProcessResult run = runTerminal(root_.path(), {"--password-file", passwordFile, "--", archive_});
  EXPECT_EQ(run.exitStatus, 1) << run.describe();
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, HasSubstr(std::string("Wrong password for ") + GetParam().archive));
  EXPECT_THAT(run.err, Not(HasSubstr(kWrongPassword)));
  // The exit status alone would not show a directory left half filled, so the working directories
  // are searched for leftovers too.
  EXPECT_THAT(extractionDirectories(root_.path()), ::testing::IsEmpty());
}

TEST_P(ProtectedArchiveTest, WithoutATerminalOrAPasswordFileItNeedsAPassword) {
  ProcessResult run = runTerminal(root_.path(), {"--", archive_});
  EXPECT_EQ(run.exitStatus, 1) << run.describe();
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, HasSubstr(std::string(GetParam().archive) + " needs a password"));
  EXPECT_THAT(run.err, Not(HasSubstr("Wrong password")));
  EXPECT_THAT(extractionDirectories(root_.path()), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProtectedArchiveTest, ::testing::ValuesIn(kinds()),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Passwords, TheDebugTraceShowsThePasswordMasked) {
  TempDir sources("unfurl-pw-src"), root("unfurl-pw-root");
  const std::string archive = sources / "photos.7z";
  makeProtectedArchive(sources.path(), archive, kinds()[2], kPassword);
  ProcessResult run = runTerminal(root.path(), {"-Debug", "YES", "--password-file", "-", "--", archive},
                                  std::string(kPassword) + "\n");
  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  // The mask has eight asterisks while the password has 21 characters, so not even its length can
  // be read from the trace.
  EXPECT_THAT(run.err, HasSubstr("password on standard input = ********"));
  EXPECT_EQ(run.err.find(kPassword), std::string::npos) << run.describe();
}

TEST(Passwords, ASplitProtectedArchiveOpensFromItsFirstPart) {
  TempDir sources("unfurl-pw-src"), root("unfurl-pw-root");
  ASSERT_TRUE(writeContentsToFile(sources / "a.txt", "first member\n").ok());
  std::string noise(300000, '\0');
  // Bytes without an obvious pattern, yet the same on every run: i = 0 gives 0, and i = 1 gives
  // 2654435761 >> 11 = 1296111, whose low byte is 239. The same string serves as the expected
  // content later.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 11);
  ASSERT_TRUE(writeContentsToFile(sources / "noise.bin", noise).ok());
  // -mx=0 stores without compressing, so the size is predictable: 300000 bytes in volumes of
  // 102400 need more than two parts, as 2 * 102400 = 204800. -mhe=on encrypts the names as well.
  test::runSampleTool({"7z", "a", "-bso0", "-bsp0", "-p", "-mhe=on", "-mx=0", "-v100k", "--", "split.7z", "a.txt",
                       "noise.bin"},
                      sources.path(), std::string(kPassword) + "\n");
  ASSERT_TRUE(fileExistsAtPath(sources / "split.7z.002"));
  ProcessResult run = runTerminal(root.path(), {"--password-file", "-", "--", sources / "split.7z.001"},
                                  std::string(kPassword) + "\n");
  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  const std::string directory = run.out.substr(0, run.out.size() - 1);
  EXPECT_EQ(contentsOfFile(directory + "/a.txt").value_or(""), "first member\n");
  EXPECT_EQ(contentsOfFile(directory + "/noise.bin").value_or(""), noise);
}

TEST(Passwords, UnpackingNextToTheArchiveLeavesNothingThereAfterAWrongPassword) {
  TempDir sources("unfurl-pw-src"), root("unfurl-pw-root");
  const std::string archive = sources / "photos.7z";
  makeProtectedArchive(sources.path(), archive, kinds()[3], kPassword);
  // Taken after the archive is made, so the sources and the archive itself are expected to be
  // there still, and nothing besides.
  const std::vector<std::string> before = entriesOf(sources.path());
  ProcessResult wrong = runTerminal(root.path(), {"--here", "--password-file", "-", "--", archive},
                                    std::string(kWrongPassword) + "\n");
  EXPECT_EQ(wrong.exitStatus, 1) << wrong.describe();
  EXPECT_THAT(wrong.err, HasSubstr("Wrong password for photos.7z"));
  EXPECT_THAT(wrong.err, Not(HasSubstr("No such file"))) << wrong.describe();
  EXPECT_THAT(entriesOf(sources.path()), ::testing::UnorderedElementsAreArray(before));

  // The same archive is opened again, which shows that the failed attempt left it intact and does
  // not stand in the way of a second one.
  ProcessResult right = runTerminal(root.path(), {"--here", "--password-file", "-", "--", archive},
                                    std::string(kPassword) + "\n");
  ASSERT_EQ(right.exitStatus, 0) << right.describe();
  ASSERT_FALSE(right.out.empty());
  expectUnpacked(right.out.substr(0, right.out.size() - 1));
}

// A garbled ARJ (arj a -gPASSWORD; arj takes it only on its command line)
// under a name arj would read as a pattern. arj x reads the password on
// its standard input, but writes a member "a/../../x" above its directory:
// the route is taken only with the tools confined.
class ArjPasswordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::makeDirectories(sources_ / "sub");
    ASSERT_TRUE(writeContentsToFile(sources_ / "a.txt", "first member\n").ok());
    ASSERT_TRUE(writeContentsToFile(sources_ / "sub/b.txt", std::string(5000, 'b')).ok());
    test::runSampleTool({"arj", "a", std::string("-g") + kPassword, "-r", "made.arj", "a.txt", "sub/b.txt"},
                        sources_.path());
    // Made under a plain name and renamed afterwards, because arj would take the brackets and the
    // asterisk as a pattern when creating the archive.
    ASSERT_EQ(::rename((sources_ / "made.arj").c_str(), archive_.c_str()), 0);
  }
  TempDir sources_{"unfurl-pw-src"};
  TempDir root_{"unfurl-pw-root"};
  // Initialised from sources_, so it must stay declared after it: members are initialised in order
  // of declaration.
  std::string archive_ = sources_ / "garbled [1] *.arj";
};

TEST_F(ArjPasswordTest, OpensWithThePasswordOnStandardInputConfined) {
  ProcessResult run = runTerminal(root_.path(), {"--password-file", "-", "--", archive_}, std::string(kPassword) + "\n");
  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  expectUnpacked(run.out.substr(0, run.out.size() - 1));
}

TEST_F(ArjPasswordTest, AWrongPasswordFailsAndKeepsNothing) {
  ProcessResult run =
      runTerminal(root_.path(), {"--password-file", "-", "--", archive_}, std::string(kWrongPassword) + "\n");
  EXPECT_EQ(run.exitStatus, 1) << run.describe();
  EXPECT_THAT(run.err, HasSubstr("Wrong password for garbled [1] *.arj"));
  EXPECT_THAT(extractionDirectories(root_.path()), ::testing::IsEmpty());
}

TEST_F(ArjPasswordTest, UnconfinedNoPasswordIsAsked) {
  // The right password is supplied and still not used: with confinement off, the archive fails as
  // an unsupported one, and the message must not blame the password.
  ProcessResult run = runTerminal(root_.path(), {"-ConfineTools", "NO", "--password-file", "-", "--", archive_},
                                  std::string(kPassword) + "\n");
  EXPECT_EQ(run.exitStatus, 1) << run.describe();
  EXPECT_THAT(run.err, HasSubstr("Unsupported Method")) << run.describe();
  EXPECT_THAT(run.err, Not(HasSubstr("Wrong password"))) << run.describe();
}

TEST(Passwords, AnArchiveWithoutPasswordIgnoresThePasswordFile) {
  TempDir sources("unfurl-pw-src"), root("unfurl-pw-root");
  ASSERT_TRUE(writeContentsToFile(sources / "a.txt", "plain\n").ok());
  test::runSampleTool({"7z", "a", "-bso0", "-bsp0", "-tzip", "--", "plain.zip", "a.txt"}, sources.path());
  ProcessResult run = runTerminal(root.path(), {"--password-file", "-", "--", sources / "plain.zip"},
                                  std::string(kPassword) + "\n");
  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  EXPECT_EQ(contentsOfFile(run.out.substr(0, run.out.size() - 1) + "/a.txt").value_or(""), "plain\n");
}

TEST(Passwords, APasswordFileThatIsAFifoIsWaitedOn) {
  TempDir sources("unfurl-pw-src"), root("unfurl-pw-root");
  const std::string archive = sources / "photos.7z";
  makeProtectedArchive(sources.path(), archive, kinds()[2], kPassword);
  const std::string fifo = root / "password";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The writer comes only once unfurl has opened the FIFO to read it.
  std::thread writer([&] {
    // Opening for writing blocks until a process has the FIFO open for reading, so unfurl meets a
    // password source that holds nothing yet.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    const std::string line = std::string(kPassword) + "\n";
    EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(fd);
  });
  ProcessResult run = runTerminal(root.path(), {"--password-file", fifo, "--", archive});
  // Should unfurl never have opened it, a reader of the test's own lets
  // the writer go.
  const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // The test's own reader opens without waiting thanks to O_NONBLOCK. It stays open until the
  // writer is joined; closed earlier, it could leave the write without a reader, which raises
  // SIGPIPE.
  writer.join();
  if (release >= 0) ::close(release);
  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  expectUnpacked(run.out.substr(0, run.out.size() - 1));
}

TEST(Passwords, AMissingPasswordFileIsNamed) {
  TempDir root("unfurl-pw-root");
  // x.zip does not exist either, yet the expected message is about the password file, so that has
  // to be read before the archive is looked at. Exit status 2 sets this apart from a request that
  // ran and failed, which gives 1.
  ProcessResult run = runTerminal(root.path(), {"--password-file", root / "no-such-file", "--", root / "x.zip"});
  EXPECT_EQ(run.exitStatus, 2) << run.describe();
  EXPECT_THAT(run.err, HasSubstr("cannot read the password file " + root / "no-such-file"));
  EXPECT_EQ(run.out, "");
}

TEST(Passwords, APasswordLongerThanAToolIsHandedIsRefused) {
  TempDir root("unfurl-pw-root");
  ProcessResult run = runTerminal(root.path(), {"--password-file", "-", "--", root / "x.zip"},
                                  std::string(kLongestStandardInput, 'p') + "\n");
  EXPECT_EQ(run.exitStatus, 2) << run.describe();
  EXPECT_THAT(run.err, HasSubstr("the password in standard input is longer than 4095 bytes"));
}

// ---- on a pseudo-terminal ----

// unfurl on a new pseudo-terminal, its controlling terminal and standard
// input; standard output and standard error go to files, so that what the
// terminal shows is only what was written to it directly.
struct TerminalSession {
  // pid and master stay -1 until start has forked; TearDown relies on that to tell whether there
  // is a process to stop.
  pid_t pid = -1;
  int master = -1;
  std::string screen;
  std::string outPath, errPath;

  // The argument and environment lists are built before the fork, so the child has nothing left to
  // do but redirect its output and call execve. argv[0] must be a path, since execve does not
  // search PATH.
  bool start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      // Leaving out the display variables keeps the run from reaching a desktop session. Names
      // given in environment are skipped because they are appended below; getenv returns the first
      // match, so an inherited duplicate would win.
      if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || environment.count(name) > 0) continue;
      env.push_back(entry);
    }
    for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
    // O_CLOEXEC closes these descriptors in the program that is started, while the copies dup2
    // makes on 1 and 2 do not inherit the flag and stay open.
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || err < 0) return false;
    // The pointers refer to the strings in argv and env, so both must be complete by now: adding
    // to env afterwards could move them. execve wants a null pointer at the end of each list.
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    winsize size{24, 80, 0, 0};
    // forkpty gives the child a session of its own with the new terminal as standard input, output
    // and error. Output and error are then turned to the files, so a prompt has to be written to
    // the terminal itself to be seen on master. The child leaves by _exit, as exit would run the
    // test program's own cleanup a second time.
    pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    ::close(out);
    ::close(err);
    return pid > 0;
  }

  // Reads what the terminal shows until `text` has appeared (true) or a
  // minute has gone by, or the terminal has closed (false).
  bool waitFor(const std::string& text) {
    // The search covers all text since screen was last cleared. A prompt already seen therefore
    // matches at once, and a caller waiting for it to appear again has to clear screen first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (screen.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd entry{master, POLLIN, 0};
      if (::poll(&entry, 1, 200) <= 0) continue;
      char buffer[512];
      const ssize_t count = ::read(master, buffer, sizeof buffer);
      // On Linux a read from the master fails with EIO once the other side is closed, so this is
      // how the end of the program shows.
      if (count <= 0) return false;
      screen.append(buffer, static_cast<std::size_t>(count));
    }
    return true;
  }

  // Written to the master, the keys arrive as if typed. With echo on, the terminal would send them
  // back and they would turn up in screen, which is what the echo test looks at.
  void type(const std::string& keys) { ASSERT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

  // The exit status, after draining the terminal; -1 when it hung (killed).
  int finish() {
    // Output is read while waiting, because a program that fills the terminal's buffer would block
    // and not exit. Reading and the check for the exit take turns.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    for (;;) {
      pollfd entry{master, POLLIN, 0};
      if (::poll(&entry, 1, 100) > 0) {
        char buffer[512];
        const ssize_t count = ::read(master, buffer, sizeof buffer);
        if (count > 0) screen.append(buffer, static_cast<std::size_t>(count));
      }
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ::close(master);
        return -1;
      }
    }
    ::close(master);
    // A death by signal is mapped the way shells do it: exit status 1 gives 1, while SIGINT,
    // signal 2, gives 130. Tests that expect 1 thus also show that the program ended by itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

// Unfurl at a real terminal (a pty), opening one protected archive.
class TerminalPasswordFixture : public ::testing::Test {
 protected:
  // Makes the archive `name` of `kind` and starts Unfurl on it.
  bool startOn(const Kind& kind, const std::string& name) {
    archive_ = sources_ / name;
    makeProtectedArchive(sources_.path(), archive_, kind, kPassword);
    test::makeDirectories(root_ / "unfurl-temp");
    session_.outPath = root_ / "stdout";
    session_.errPath = root_ / "stderr";
    return session_.start({UNFURL_BINARY, "--terminal", "--on-quit", "keep", "--print0", "-TempFilesDirectory",
                           root_ / "unfurl-temp", "--", archive_},
                          test::isolatedEnvironment(root_.path()));
  }
  void TearDown() override {
    // A test that stopped halfway leaves the program waiting at its prompt. pid > 0 matters beyond
    // that: kill with -1 would signal all processes the user may signal, and pid is -1 when SetUp
    // skipped before starting anything.
    if (session_.master >= 0 && session_.pid > 0 && !test::processGone(session_.pid)) {
      ::kill(session_.pid, SIGKILL);
      ::waitpid(session_.pid, nullptr, 0);
    }
  }
  // A missing file gives a text of its own, so a comparison with the empty string cannot pass just
  // because nothing was captured.
  std::string out() { return contentsOfFile(root_ / "stdout").value_or("(unreadable)"); }
  std::string err() { return contentsOfFile(root_ / "stderr").value_or("(unreadable)"); }

  TempDir sources_{"unfurl-pw-src"};
  TempDir root_{"unfurl-pw-root"};
  std::string archive_;
  TerminalSession session_;
};

class PasswordOnTerminalTest : public TerminalPasswordFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(startOn(kinds()[3], "photos.7z")); }
};

TEST_F(PasswordOnTerminalTest, AsksWithoutEchoAndAsksAgainAfterAWrongPassword) {
  ASSERT_TRUE(session_.waitFor("Password for photos.7z: ")) << test::printable(session_.screen);
  session_.type(std::string(kWrongPassword) + "\r");
  ASSERT_TRUE(session_.waitFor("Wrong password")) << test::printable(session_.screen);
  ASSERT_TRUE(session_.waitFor("Password for photos.7z: ")) << test::printable(session_.screen);
  session_.type(std::string(kPassword) + "\r");
  const int status = session_.finish();
  ASSERT_EQ(status, 0) << test::printable(session_.screen) << err();
  // Nothing typed showed: echo was off.
  EXPECT_EQ(session_.screen.find(kPassword), std::string::npos) << test::printable(session_.screen);
  EXPECT_EQ(session_.screen.find(kWrongPassword), std::string::npos) << test::printable(session_.screen);
  const std::string printed = out();
  ASSERT_FALSE(printed.empty());
  expectUnpacked(printed.substr(0, printed.size() - 1));
  EXPECT_EQ(err().find(kPassword), std::string::npos);
}

TEST_F(PasswordOnTerminalTest, ThreeWrongPasswordsFail) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(session_.waitFor("Password for photos.7z: ")) << test::printable(session_.screen);
    // Without this the prompt already seen would satisfy the next wait, and the passwords would be
    // typed without waiting for the program.
    session_.screen.clear();
    session_.type(std::string(kWrongPassword) + "\r");
  }
  // A fourth prompt would leave the program waiting until finish gives up with -1, so the 1 also
  // shows that it stops after three.
  EXPECT_EQ(session_.finish(), 1) << test::printable(session_.screen);
  EXPECT_EQ(out(), "");
  EXPECT_THAT(err(), HasSubstr("Wrong password for photos.7z"));
  EXPECT_THAT(extractionDirectories(root_.path()), ::testing::IsEmpty());
}

TEST_F(PasswordOnTerminalTest, CtrlCAtThePromptStopsTheRequestQuietly) {
  ASSERT_TRUE(session_.waitFor("Password for photos.7z: ")) << test::printable(session_.screen);
  // \x03 is the byte Ctrl-C sends. It has to end the literal, as a hexadecimal escape takes in all
  // hexadecimal digits that follow. The status expected is 1 and not 130, so the program must end
  // itself rather than die of SIGINT.
  session_.type("half\x03");
  EXPECT_EQ(session_.finish(), 1) << test::printable(session_.screen);
  EXPECT_EQ(out(), "");
  EXPECT_THAT(err(), Not(HasSubstr("Wrong password")));
  EXPECT_THAT(err(), Not(HasSubstr("needs a password")));
  EXPECT_THAT(extractionDirectories(root_.path()), ::testing::IsEmpty());
}

// ---- a password the tool takes on its command line ----

// unar, which opens .rar, takes a password only as -p PASSWORD. No Debian
// tool writes RAR and no encrypted RAR is at hand, but unar reads a
// ZipCrypto zip under a .rar name alike, saying the same as for any archive
// when the password is missing ("This archive requires a password") or
// wrong ("Missing or wrong password").
const Kind kZipUnderARarName{"ZipUnderARarName", "photos.rar", {"-tzip", "-mem=ZipCrypto"}};

// One run of the test below. name must be valid in a gtest name, and exitStatus and said hold
// where other users can see the password; the test itself handles a system that hides processes.
struct VisibleCase {
  const char* name;
  std::vector<std::string> options;  // besides --password-file
  const char* password;
  int exitStatus;
  const char* said;  // on standard error
};

class VisiblePasswordTest : public ::testing::TestWithParam<VisibleCase> {};

TEST_P(VisiblePasswordTest, APasswordFileGoesOnTheCommandLineOnlyWithConsent) {
  TempDir sources("unfurl-pw-src"), root("unfurl-pw-root");
  const std::string archive = sources / kZipUnderARarName.archive;
  makeProtectedArchive(sources.path(), archive, kZipUnderARarName, kPassword);
  const std::string passwordFile = writePasswordFile(root, "password", std::string(GetParam().password) + "\n");
  std::vector<std::string> arguments{"--password-file", passwordFile};
  arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
  arguments.insert(arguments.end(), {"--", archive});
  const ProcessResult run = runTerminal(root.path(), arguments);
  // Where /proc hides other users' processes there is nothing to agree to.
  const bool withoutConsent = GetParam().options.empty();
  // With processes hidden and no options, asked is false and the archive must open, whatever the
  // table says. With options, or with processes visible, asked is true and the table's status and
  // message apply.
  const bool asked = !otherUsersCannotSeeProcesses() || !withoutConsent;
  EXPECT_EQ(run.exitStatus, asked ? GetParam().exitStatus : 0) << run.describe();
  if (asked) {
    EXPECT_THAT(run.err, HasSubstr(GetParam().said)) << run.describe();
  }
  EXPECT_EQ(run.err.find(GetParam().password), std::string::npos) << run.describe();
  if (run.exitStatus == 0) {
    expectUnpacked(run.out.substr(0, run.out.size() - 1));
  } else {
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(extractionDirectories(root.path()), ::testing::IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VisiblePasswordTest,
    ::testing::Values(
        VisibleCase{"WithoutConsentNothingIsHanded",
                    {},
                    kPassword,
                    1,
                    "photos.rar takes the password on its command line, where other users of this computer can see it "
                    "while the tool runs: add --allow-visible-password"},
        VisibleCase{"WithConsentItOpens", {"--allow-visible-password"}, kPassword, 0, ""},
        VisibleCase{"WithConsentTheTraceShowsItMasked",
                    {"--allow-visible-password", "-Debug", "YES"},
                    kPassword,
                    0,
                    "-p \"********\""},
        VisibleCase{"AWrongOneFailsAndKeepsNothing",
                    {"--allow-visible-password"},
                    kWrongPassword,
                    1,
                    "Wrong password for photos.rar"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Passwords, TheSupportedTypesNameTheEntriesThatShowAPassword) {
  TempDir root("unfurl-pw-root");
  ProcessResult info = test::runProcess({UNFURL_BINARY, "--terminal", "--info"},
                                        ProcessOptions{.environment = test::isolatedEnvironment(root.path())});
  ASSERT_EQ(info.exitStatus, 0) << info.describe();
  const std::string note = "a password goes on the tool's command line, where other users can see it";
  for (const char* extension : {".rar", ".cbr", ".cba"}) {
    // The pattern becomes a newline, \.rar, a space and then the note with no newline between: the
    // entry must begin a line, its dot is taken literally, and a note on another entry's line does
    // not count.
    EXPECT_THAT(info.out, ::testing::ContainsRegex(std::string("\n\\") + extension + " [^\n]*" + note)) << extension;
  }
  for (const char* extension : {".7z", ".zip", ".arj"}) {
    EXPECT_THAT(info.out, Not(::testing::ContainsRegex(std::string("\n\\") + extension + " [^\n]*" + note)))
        << extension;
  }
}

// At the terminal the user is told first and goes on only with y.
class VisiblePasswordOnTerminalTest : public TerminalPasswordFixture {
 protected:
  // The skip comes before anything is started. Otherwise the test begins with the program standing
  // at its question, so the bodies only have to answer it.
  void SetUp() override {
    if (otherUsersCannotSeeProcesses()) GTEST_SKIP() << "/proc hides other users' processes: nothing is asked";
    ASSERT_TRUE(startOn(kZipUnderARarName, kZipUnderARarName.archive));
    ASSERT_TRUE(session_.waitFor("other users of this computer can see it while the tool runs. Go on? [y/N] "))
        << test::printable(session_.screen);
  }
};

TEST_F(VisiblePasswordOnTerminalTest, YesAsksForThePasswordAndOpens) {
  session_.type("y");
  ASSERT_TRUE(session_.waitFor("Password for photos.rar: ")) << test::printable(session_.screen);
  session_.type(std::string(kPassword) + "\r");
  ASSERT_EQ(session_.finish(), 0) << test::printable(session_.screen);
  const std::string printed = out();
  ASSERT_FALSE(printed.empty());
  expectUnpacked(printed.substr(0, printed.size() - 1));
}

TEST_F(VisiblePasswordOnTerminalTest, AnyOtherKeyStopsTheRequestWithoutAskingForIt) {
  // Enter alone takes the default of [y/N], which is no, and the request must end before the
  // password prompt appears.
  session_.type("\r");
  EXPECT_EQ(session_.finish(), 1) << test::printable(session_.screen);
  EXPECT_EQ(session_.screen.find("Password for"), std::string::npos) << test::printable(session_.screen);
  EXPECT_EQ(out(), "");
  EXPECT_THAT(extractionDirectories(root_.path()), ::testing::IsEmpty());
}

// ---- making protected archives ----

struct MadeKind {
  // service is handed to --service and also names the test; method is searched for in the listing,
  // to show that the archive is encrypted and by which cipher.
  const char* service;
  const char* archive;
  const char* method;  // what 7z -slt lists as the method
};

class EncryptingServiceTest : public ::testing::TestWithParam<MadeKind> {};

// 7-Zip's test of `archive`, with `password` on its standard input (none:
// the empty password), and whether it passed.
bool sevenZipTests(const std::string& archive, const std::optional<std::string>& password) {
  ProcessOptions options;
  options.deadlineSeconds = 60;
  std::vector<std::string> argv{"7z", "t", "-bso0", "-bsp0"};
  if (password) {
    options.input = *password + "\n";
  } else {
    argv.push_back("-p");
  }
  argv.insert(argv.end(), {"--", archive});
  return test::runProcess(argv, options).exitStatus == 0;
}

TEST_P(EncryptingServiceTest, MakesAnArchiveThatOpensOnlyWithThePassword) {
  TempDir sources("unfurl-pw-src"), root("unfurl-pw-root");
  test::makeDirectories(sources / "photos");
  ASSERT_TRUE(writeContentsToFile(sources / "photos/one.txt", "one\n").ok());
  const std::string archive = root / GetParam().archive;
  ProcessResult run = runTerminal(root.path(), {"--service", GetParam().service, "--save-as", archive,
                                                "--password-file", "-", "--", sources / "photos"},
                                  std::string(kPassword) + "\n");
  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  ASSERT_TRUE(fileExistsAtPath(archive));
  // 7z judges the archive on its own, so a mistake unfurl made both when writing and reading would
  // not go unseen. The two failures matter as much as the success: an unencrypted archive would
  // pass with whatever password.
  EXPECT_TRUE(sevenZipTests(archive, std::string(kPassword)));
  EXPECT_FALSE(sevenZipTests(archive, std::nullopt));
  EXPECT_FALSE(sevenZipTests(archive, std::string(kWrongPassword)));
  ProcessOptions options;
  options.input = std::string(kPassword) + "\n";
  ProcessResult listing = test::runProcess({"7z", "l", "-slt", "--", archive}, options);
  EXPECT_THAT(listing.out, HasSubstr(GetParam().method)) << listing.describe();
  EXPECT_THAT(listing.out, HasSubstr("photos/one.txt"));
  // And unfurl opens it again with the same password.
  ProcessResult opened = runTerminal(root.path(), {"--password-file", "-", "--", archive}, std::string(kPassword) + "\n");
  ASSERT_EQ(opened.exitStatus, 0) << opened.describe();
  EXPECT_EQ(contentsOfFile(opened.out.substr(0, opened.out.size() - 1) + "/photos/one.txt").value_or(""), "one\n");
}

INSTANTIATE_TEST_SUITE_P(Services, EncryptingServiceTest,
                         ::testing::Values(MadeKind{"zip", "photos.zip", "AES-256"},
                                           MadeKind{"7z", "photos.7z", "7zAES"}),
                         [](const auto& test) { return std::string(test.param.service); });

TEST(Passwords, TheNamesOfANewProtected7zArchiveAreHiddenToo) {
  TempDir sources("unfurl-pw-src"), root("unfurl-pw-root");
  ASSERT_TRUE(writeContentsToFile(sources / "private-name.txt", "x\n").ok());
  const std::string archive = root / "hidden.7z";
  ProcessResult run = runTerminal(root.path(), {"--service", "7z", "--save-as", archive, "--password-file", "-", "--",
                                                sources / "private-name.txt"},
                                  std::string(kPassword) + "\n");
  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  // The bare -p stands for an empty password here, so 7z fails instead of waiting to be given one.
  // Both streams are searched, as a name in an error message would give it away just the same.
  ProcessResult listing = test::runProcess({"7z", "l", "-p", "--", archive});
  EXPECT_NE(listing.exitStatus, 0);
  EXPECT_THAT(listing.out + listing.err, Not(HasSubstr("private-name.txt")));
}

TEST(Passwords, AServiceThatCannotEncryptRefusesAPassword) {
  TempDir sources("unfurl-pw-src"), root("unfurl-pw-root");
  ASSERT_TRUE(writeContentsToFile(sources / "one.txt", "one\n").ok());
  const std::string archive = root / "one.tar.gz";
  ProcessResult run = runTerminal(root.path(), {"--service", "tar.gz", "--save-as", archive, "--password-file", "-",
                                                "--", sources / "one.txt"},
                                  std::string(kPassword) + "\n");
  EXPECT_EQ(run.exitStatus, 1) << run.describe();
  EXPECT_THAT(run.err, HasSubstr("cannot be encrypted with a password"));
  // A refusal has to leave no archive: one written without encryption could be taken for a
  // protected one.
  EXPECT_FALSE(fileExistsAtPath(archive));
}

// ---- never on a command line ----

// Reads every process's command line and environment, again and again,
// until told to stop; notes any that holds `needle`.
class ProcessScanner {
 public:
  explicit ProcessScanner(std::string needle) : needle_(std::move(needle)), thread_([this] { scan(); }) {}
  ~ProcessScanner() { stop(); }
  // Can be called twice: the test calls it before reading the results and the destructor calls it
  // again, when joinable is false. The join also makes the scanner's writes visible, so leaks,
  // scans and processesSeen are to be read after it.
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const std::vector<std::string>& leaks() const { return leaks_; }
  int scans() const { return scans_; }
  int processesSeen() const { return processesSeen_; }

 private:
  void scan() {
    const pid_t self = ::getpid();
    while (!stopping_) {
      DIR* proc = ::opendir("/proc");
      if (proc == nullptr) return;
      while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // The test itself holds the password in its own memory and
        // hands it to unfurl on a pipe; its own command line is not it.
        if (std::stoi(name) == self) continue;
        // Counts sightings, not processes: one that lives through three passes adds three. leaks_
        // repeats a path in the same way.
        ++processesSeen_;
        for (const char* file : {"cmdline", "environ"}) {
          const std::string path = "/proc/" + name + "/" + file;
          // Arguments and variables are separated by NUL bytes in these files; find works on the
          // string's length, so it searches past them.
          if (contentsOf(path).find(needle_) != std::string::npos) leaks_.push_back(path);
        }
      }
      ::closedir(proc);
      ++scans_;
    }
  }

  // What the file holds, as far as it can be read: a process may end
  // between the listing and the read.
  static std::string contentsOf(const std::string& path) {
    std::string contents;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return contents;
    // Files in /proc report a size of 0, so they are read until the end instead of by size. A file
    // that cannot be opened or fails midway counts with what was read, possibly nothing.
    char buffer[4096];
    for (;;) {
      const ssize_t count = ::read(fd, buffer, sizeof buffer);
      if (count <= 0) break;
      contents.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return contents;
  }

  std::string needle_;
  // Atomic, as the test's thread sets it while the scanning thread reads it.
  std::atomic<bool> stopping_{false};
  std::vector<std::string> leaks_;
  int scans_ = 0;
  int processesSeen_ = 0;
  // Must stay the last member: members are initialised in order of declaration, and scan begins to
  // use the others as soon as the thread starts.
  std::thread thread_;
};

TEST(Passwords, ThePasswordIsOnNoCommandLineAndInNoEnvironment) {
  TempDir sources("unfurl-pw-src"), root("unfurl-pw-root");
  // A unique password, so that no other process can hold it by chance.
  const std::string password = "pw-" + std::to_string(::getpid()) + "-never-shown";
  // Large enough that the tool runs for a while: 64 MiB of members.
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  test::makeDirectories(sources / "big");
  for (int i = 0; i < 64; ++i) {
    block[0] = static_cast<char>(i);
    ASSERT_TRUE(writeContentsToFile(sources / ("big/part" + std::to_string(i)), block).ok());
  }
  test::runSampleTool({"7z", "a", "-bso0", "-bsp0", "-p", "-tzip", "-mem=AES256", "-mx=1", "--", "big.zip", "big"},
                      sources.path(), password + "\n");
  {
    // The scan sees a password where it is: on a command line.
    ProcessScanner planted(password);
    test::runProcess({"sh", "-c", "sleep 0.5", "sh", password});
    planted.stop();
    ASSERT_THAT(planted.leaks(), Not(::testing::IsEmpty()));
  }
  // Started before the first run and stopped after the second, so opening and making are both
  // watched from start to end.
  ProcessScanner scanner(password);
  ProcessResult opened = runTerminal(root.path(), {"--password-file", "-", "--", sources / "big.zip"}, password + "\n");
  ProcessResult made = runTerminal(root.path(), {"--service", "7z", "--save-as", root / "again.7z", "--password-file",
                                                 "-", "--", sources / "big"},
                                   password + "\n");
  scanner.stop();
  ASSERT_EQ(opened.exitStatus, 0) << opened.describe();
  ASSERT_EQ(made.exitStatus, 0) << made.describe();
  // An empty list of leaks means little if hardly a pass was made; more than ten show that the
  // scanner kept looking while the tools ran.
  EXPECT_GT(scanner.scans(), 10);
  EXPECT_THAT(scanner.leaks(), ::testing::IsEmpty());
  EXPECT_EQ(opened.out.find(password), std::string::npos);
  EXPECT_EQ(opened.err.find(password), std::string::npos);
  EXPECT_EQ(made.err.find(password), std::string::npos);
}

}  // namespace
}  // namespace unfurl
