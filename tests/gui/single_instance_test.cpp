// One desktop instance per user, with real unfurl-desktop processes on the
// offscreen platform: later starts hand their files over and exit, a stale
// socket is no obstacle, simultaneous starts end with one instance, and
// what arrives on the socket is checked before anything is done with it.
#include <QDataStream>
#include <QDir>
#include <QLocalSocket>
#include <QProcess>
#include <QtTest/QTest>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "gui_support.h"
#include "desktop/request.h"
#include "foundation/file_manager.h"
#include "support/process.h"
#include "support/test_bundle.h"

namespace unfurl::desktop::test {
namespace {

// Runs the built desktop program as separate processes against a private bundle and judges them by
// what they leave behind. The tool configured in the bundle appends to a log, a stub file viewer
// appends to another file, and exit statuses, standard error and the socket file tell the rest. A
// test usually starts one process, waits for its first log line as proof that it is up, then
// starts others that should hand over to it. HandOverTest adds tools that fail or wait for a gate.
// The wire tests at the end call the encoder and decoder directly, without a process.
class SingleInstanceTest : public ::testing::Test {
 protected:
  // Prepares files and environment without starting a process, so a derived constructor or a test
  // body can still rewrite the configuration or a variable before its first start.
  SingleInstanceTest() {
    // The runtime directory is for its owner alone (0700), as the XDG rules ask. The instance's
    // socket appears in here, so instances of different tests cannot meet.
    runtime_ = bundle_.root + "/run";
    ::mkdir(runtime_.c_str(), 0700);
    // This directory goes in front of the inherited PATH, so the stub below is found before an
    // installed xdg-open.
    std::string bin = bundle_.root + "/bin";
    ::mkdir(bin.c_str(), 0755);
    // The stub appends its first argument as one line per call, so the number of lines in "shown"
    // is the number of times the viewer was called.
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << bundle_.root << "/shown'\n";
    ::chmod((bin + "/xdg-open").c_str(), 0755);
    // The tool logs the archive's path before it writes its result. A log line therefore proves
    // that the tool was started, not that unpacking is finished.
    bundle_.writeResource("filesConfig.plist",
                          "( { file_extension = .mark; command = \"echo %%FILE%% >> " + log() + "; echo x > out\"; } )");
    // A copy of the test's own environment. Processes receive it when they are started, so a later
    // change to it reaches the starts that follow and not those already running.
    environment_ = QProcessEnvironment::systemEnvironment();
    // Home, configuration and runtime directory all point below the test's root, away from the
    // user's own. The bus address names a socket that is not there, which keeps the processes off
    // the real session bus.
    auto set = [&](const char* name, const std::string& value) {
      environment_.insert(QString::fromLatin1(name), QString::fromStdString(value));
    };
    set("QT_QPA_PLATFORM", "offscreen");
    set("QT_ACCESSIBILITY", "0");
    set("XDG_RUNTIME_DIR", runtime_);
    set("XDG_CONFIG_HOME", bundle_.root + "/config");
    set("HOME", bundle_.root);
    set("UNFURL_BUNDLE", bundle_.bundlePath);
    set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bundle_.root + "/no-bus");
    set("PATH", bin + ":" + environment_.value(QStringLiteral("PATH")).toStdString());
  }

  // A failed ASSERT leaves a test early with its processes running. They are killed and waited for
  // here, while the bundle directory still exists, because the members are destroyed after this
  // body.
  ~SingleInstanceTest() override {
    for (auto& process : processes_) {
      if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
      }
    }
  }

  std::string log() const { return bundle_.root + "/log"; }
  // Has to match the name the desktop program gives its socket: tests bind and connect to this
  // path, and also expect it to be absent after a quit.
  std::string socketPath() const { return runtime_ + "/unfurl-" + std::to_string(::getuid()) + ".socket"; }
  // Creates the file empty, or empties one that exists, and returns its absolute path. Empty is
  // enough, since the configured tools use an archive's name and never read its content.
  std::string file(const std::string& name) const {
    std::ofstream(bundle_.root + "/" + name).flush();
    return bundle_.root + "/" + name;
  }
  // The result of mkdir is not looked at, so a directory that already exists is simply used again.
  std::string tempFiles(const std::string& name) const {
    std::string path = bundle_.root + "/" + name;
    ::mkdir(path.c_str(), 0755);
    return path;
  }

  // Returns once the process has been launched, which says nothing about its socket being ready. A
  // test that needs an instance to hand over to must wait for a log line or the socket file before
  // the next start.
  QProcess& startDesktop(const std::vector<std::string>& arguments) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment_);
    process->setWorkingDirectory(QString::fromStdString(bundle_.root));
    QStringList args;
    for (const std::string& argument : arguments) args << QString::fromStdString(argument);
    process->start(QStringLiteral(UNFURL_DESKTOP_BINARY), args);
    EXPECT_TRUE(process->waitForStarted(10000));
    // The vector holds pointers, so references returned earlier stay valid when it grows and moves
    // its elements.
    processes_.push_back(std::move(process));
    return *processes_.back();
  }

  /// Waits for the process to end; its exit status, or -1 when it did not.
  static int finish(QProcess& process, int timeoutMs = 60000) {
    // Waiting this way keeps the test's event loop turning, so the other QProcess objects notice
    // their own changes of state too.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs)) return -1;
    // Death by a signal also gives -1, so it cannot pass for an exit status of 0 or 1.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }

  /// Ends an instance as the session would, and expects it to end by that
  /// signal once it has quit.
  static void terminate(QProcess& process) {
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    EXPECT_TRUE(endedBy(process, SIGTERM)) << process.readAllStandardError().toStdString();
  }

  /// Waits for the process to end; whether signal `number` ended it.
  static bool endedBy(QProcess& process, int number, int timeoutMs = 60000) {
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs)) return false;
    // On Unix, QProcess reports a death by signal as CrashExit and puts the signal's number in
    // exitCode(): 15 for SIGTERM. A program that caught the signal and returned 15 itself would be
    // a NormalExit and fail this check.
    return process.exitStatus() == QProcess::CrashExit && process.exitCode() == number;
  }

  // Waits for at least this many lines. Tests that must rule out extra runs compare the whole log
  // or its exact size afterwards.
  bool logHas(size_t lines) {
    return QTest::qWaitFor([&] { return readLines(log()).size() >= lines; }, 60000);
  }

  // Lists the names in a directory, and gives an empty list when it cannot be read. Some tests
  // call it again one level down, to list the extraction directories inside a working directory.
  static std::vector<std::string> workingDirectories(const std::string& tempFiles) {
    std::vector<std::string> names;
    for (const std::string& name : contentsOfDirectory(tempFiles).value_or(std::vector<std::string>{})) {
      names.push_back(name);
    }
    return names;
  }

  // Declared first, so it is built before the members that take paths from it and destroyed after
  // the process objects.
  unfurl::test::TestBundle bundle_;
  std::string runtime_;
  QProcessEnvironment environment_;
  // Owns the processes of a test until its end, including those that have already exited, so their
  // output and status can still be read.
  std::vector<std::unique_ptr<QProcess>> processes_;
};

TEST_F(SingleInstanceTest, ALaterStartHandsItsFilesToTheInstanceAndExits) {
  // The later start gets a temporary directory of its own. Had it become an instance, its working
  // directory would turn up in "theirs".
  std::string mine = tempFiles("mine"), theirs = tempFiles("theirs");
  std::string first = file("first.mark");
  file("second.mark");
  file("third one.mark");
  QProcess& instance = startDesktop({"-TempFilesDirectory", mine, first});
  ASSERT_TRUE(logHas(1)) << instance.readAllStandardError().toStdString();

  // Relative names are taken from the later start's own directory.
  QProcess& later = startDesktop({"-TempFilesDirectory", theirs, "second.mark", "--", "third one.mark"});
  EXPECT_EQ(finish(later), 0) << later.readAllStandardError().toStdString();
  ASSERT_TRUE(logHas(3));
  // The exact order is checked: the first request, then the later start's two files in the order
  // of its arguments, the one after "--" included.
  EXPECT_EQ(readLines(log()), (std::vector<std::string>{first, bundle_.root + "/second.mark",
                                                        bundle_.root + "/third one.mark"}));
  EXPECT_TRUE(workingDirectories(theirs).empty()) << "the later start made a working directory";
  std::vector<std::string> ours = workingDirectories(mine);
  ASSERT_EQ(ours.size(), 1u);
  EXPECT_EQ(ours[0].rfind("unfurl_", 0), 0u) << "named after unfurl-desktop, not unfurl: " << ours[0];
  // The file viewer (xdg-open, no D-Bus here) was shown the first alone,
  // then the two that came together at once: the folder holding both.
  ASSERT_TRUE(QTest::qWaitFor([&] { return readLines(bundle_.root + "/shown").size() == 2; }, 20000));
  // The wait above ends as soon as two lines are there. This pause gives a surplus third call time
  // to show up before the count is checked again.
  QTest::qWait(1500);
  const std::vector<std::string> shown = readLines(bundle_.root + "/shown");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NE(shown[0].find("/U_first_"), std::string::npos) << shown[0];
  // The two files unpack into two directories with the working directory as their common parent,
  // so that parent is what the viewer gets.
  EXPECT_EQ(shown[1], mine + "/" + ours[0]);

  terminate(instance);
  EXPECT_FALSE(fileExistsAtPath(socketPath())) << "socket left behind";
}

// More connections than the instance has descriptors: it pauses, drops the
// ones that say nothing, and goes on listening; the next start is handed
// over as ever (it would otherwise wait, then become a second instance).
TEST_F(SingleInstanceTest, AnInstanceOutOfDescriptorsGoesOnListening) {
  const std::string t = tempFiles("t");
  // Built by hand because the program to start is prlimit. It sets the limit and then replaces
  // itself with the desktop program, so the process id, and with it the signal sent at the end,
  // belongs to the desktop.
  auto process = std::make_unique<QProcess>();
  process->setProcessEnvironment(environment_);
  process->setWorkingDirectory(QString::fromStdString(bundle_.root));
  process->start(QStringLiteral("prlimit"), {QStringLiteral("--nofile=128:128"), QStringLiteral(UNFURL_DESKTOP_BINARY),
                                             QStringLiteral("-TempFilesDirectory"), QString::fromStdString(t),
                                             QString::fromStdString(file("first.mark"))});
  ASSERT_TRUE(process->waitForStarted(10000));
  processes_.push_back(std::move(process));
  QProcess& instance = *processes_.back();
  ASSERT_TRUE(logHas(1)) << instance.readAllStandardError().toStdString();

  std::vector<int> held;
  // A connection can succeed before the instance accepts it, as long as the listen queue has room.
  // That is how more connections than the instance has descriptors can be open on this side.
  for (int i = 0; i < 300; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath().c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      break;  // the backlog is full: the instance is saturated
    }
    held.push_back(fd);
  }
  // The limit of 128 also covers the instance's own files, so it cannot have all of these
  // connections open at one time. With fewer, the test would not reach the state it is about.
  EXPECT_GT(held.size(), 128u);
  QProcess& later = startDesktop({file("second.mark")});
  EXPECT_EQ(finish(later, 30000), 0) << later.readAllStandardError().toStdString();
  EXPECT_TRUE(logHas(2));
  // Closed only after the later start is through, so the hand-over had to succeed while the silent
  // connections were still open at this end.
  for (const int fd : held) ::close(fd);
  EXPECT_EQ(instance.state(), QProcess::Running);
  terminate(instance);
}

// --here is the request's own: a later plain start unpacks into the working
// directory even when the instance was started with it.
TEST_F(SingleInstanceTest, HereGivenToTheFirstStartIsNotTheInstancesForLaterStarts) {
  const std::string t = tempFiles("t");
  QProcess& instance = startDesktop({"--here", "-TempFilesDirectory", t, file("first.mark")});
  ASSERT_TRUE(logHas(1)) << instance.readAllStandardError().toStdString();
  // With --here the tool's "out" lands beside the archive, directly in the bundle's root.
  ASSERT_TRUE(QTest::qWaitFor([&] { return fileExistsAtPath(bundle_.root + "/out"); }, 20000))
      << "the first start did not unpack next to its archive";
  QProcess& later = startDesktop({file("second.mark")});
  // A start that hands over waits for its request to be carried out, so what the second file
  // unpacked can be checked right after this.
  EXPECT_EQ(finish(later), 0) << later.readAllStandardError().toStdString();
  EXPECT_FALSE(fileExistsAtPath(bundle_.root + "/out (2)")) << "the later start unpacked next to its archive";
  const std::vector<std::string> working = workingDirectories(t);
  ASSERT_EQ(working.size(), 1u);
  // The first file went beside its archive and left nothing here, so the second file's directory
  // is the single entry.
  EXPECT_EQ(workingDirectories(t + "/" + working[0]), std::vector<std::string>{"U_second_0"});
  terminate(instance);
}

// The desktop killed while a tool runs: the tool's shell and its child go
// with it.
TEST_F(SingleInstanceTest, AToolEndsWhenTheDesktopIsKilled) {
  const std::string pids = bundle_.root + "/pids";
  // The shell writes its own id and that of its background sleep to a temporary name, then renames
  // it. Once the file exists under its final name, both ids are in it. The final wait keeps the
  // shell alive.
  bundle_.writeResource("filesConfig.plist", "( { file_extension = .slow; command = \"sleep 60 & echo $$ $! > " + pids +
                                                 ".new; mv " + pids + ".new " + pids + "; wait\"; } )");
  QProcess& instance = startDesktop({"-TempFilesDirectory", tempFiles("t"), file("x.slow")});
  ASSERT_TRUE(QTest::qWaitFor([&] { return fileExistsAtPath(pids); }, 20000))
      << instance.readAllStandardError().toStdString();
  std::vector<pid_t> started;
  {
    std::ifstream in(pids);
    for (long pid; in >> pid;) started.push_back(static_cast<pid_t>(pid));
  }
  ASSERT_EQ(started.size(), 2u);
  ::kill(static_cast<pid_t>(instance.processId()), SIGKILL);
  ASSERT_TRUE(QTest::qWaitFor([&] { return instance.state() == QProcess::NotRunning; }, 10000));
  // The sleep would last 60 seconds, so processes gone within one second of the kill did not end
  // by themselves.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return unfurl::test::processGone(started[0]) && unfurl::test::processGone(started[1]); }, 1000))
      << "a process of the tool outlived the desktop";
}

TEST_F(SingleInstanceTest, AStaleSocketDoesNotStopANewStart) {
  // What a crashed instance leaves: a socket file nobody listens on.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath().c_str());
  // Binding creates the socket file, and closing the descriptor does not remove it. Since listen()
  // is never called, connecting to it is refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  ASSERT_TRUE(fileExistsAtPath(socketPath()));

  std::string a = file("a.mark"), b = file("b.mark");
  QProcess& instance = startDesktop({"-TempFilesDirectory", tempFiles("t"), a});
  ASSERT_TRUE(logHas(1)) << instance.readAllStandardError().toStdString();
  QProcess& later = startDesktop({b});
  // A successful hand-over shows more than the first start surviving: it now listens under the
  // path that the stale file occupied.
  EXPECT_EQ(finish(later), 0) << later.readAllStandardError().toStdString();
  ASSERT_TRUE(logHas(2));
  EXPECT_EQ(readLines(log()), (std::vector<std::string>{a, b}));
  terminate(instance);
}

TEST_F(SingleInstanceTest, SimultaneousStartsEndWithOneInstance) {
  std::string t = tempFiles("t");
  std::vector<std::string> files = {file("x.mark"), file("y.mark"), file("z.mark")};
  std::vector<QProcess*> started;
  // Nothing waits for an instance to be ready between these starts, so they race for the socket.
  // They share one temporary directory, where a second instance would leave a second working
  // directory.
  for (const std::string& f : files) started.push_back(&startDesktop({"-TempFilesDirectory", t, f}));
  ASSERT_TRUE(logHas(3));
  std::vector<std::string> opened = readLines(log());
  // Which file comes first depends on who wins the race. The expected list is already in sorted
  // order.
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, files) << "each file opened once";

  // All but one hand over and exit 0; one stays.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return std::count_if(started.begin(), started.end(), [](QProcess* p) { return p->state() == QProcess::NotRunning; }) == 2; },
      60000));
  QProcess* instance = nullptr;
  for (QProcess* p : started) {
    if (p->state() != QProcess::NotRunning) {
      instance = p;
    } else {
      EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    }
  }
  ASSERT_NE(instance, nullptr);
  // Gives the remaining process time to exit if it was merely slower than the other two, so that
  // "running" means it stays.
  QTest::qWait(300);
  EXPECT_EQ(instance->state(), QProcess::Running);
  EXPECT_EQ(workingDirectories(t).size(), 1u);
  terminate(*instance);
}

TEST_F(SingleInstanceTest, UnfurlStartsTheDesktopWhenThereIsADisplay) {
  // The test bundle gets the built desktop program, as an installed bundle
  // has it next to unfurl.
  ASSERT_EQ(::symlink(UNFURL_DESKTOP_BINARY, (bundle_.bundlePath + "/unfurl-desktop").c_str()), 0);
  // The variable has to be set, but no X server is needed behind it, since the processes still use
  // the offscreen platform from the constructor.
  environment_.insert(QStringLiteral("DISPLAY"), QStringLiteral(":99"));
  std::string t = tempFiles("t");
  std::string a = file("a.mark"), b = file("b.mark");
  // Does what startDesktop does with the unfurl program in place of the desktop one, because the
  // choice between the two front ends is what is tested.
  auto start = [&](const std::vector<std::string>& arguments) -> QProcess& {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment_);
    process->setWorkingDirectory(QString::fromStdString(bundle_.root));
    QStringList args;
    for (const std::string& argument : arguments) args << QString::fromStdString(argument);
    process->start(QStringLiteral(UNFURL_BINARY), args);
    EXPECT_TRUE(process->waitForStarted(10000));
    processes_.push_back(std::move(process));
    return *processes_.back();
  };
  // The test later sends SIGTERM to the id of this process and expects that same process to end by
  // it, although it was started as unfurl.
  QProcess& instance = start({"-TempFilesDirectory", t, a});
  ASSERT_TRUE(logHas(1)) << instance.readAllStandardError().toStdString();
  QProcess& later = start({b});
  EXPECT_EQ(finish(later), 0) << later.readAllStandardError().toStdString();
  ASSERT_TRUE(logHas(2));
  EXPECT_EQ(readLines(log()), (std::vector<std::string>{a, b}));
  // The stub viewer is the sole writer of this file, so an entry for the second archive shows that
  // the desktop handled it.
  EXPECT_TRUE(readText(bundle_.root + "/shown").find("/U_b_") != std::string::npos)
      << "no file viewer: did the terminal front end run instead?";
  std::vector<std::string> ours = workingDirectories(t);
  ASSERT_EQ(ours.size(), 1u);
  EXPECT_EQ(ours[0], "unfurl_0");
  terminate(instance);
}

TEST_F(SingleInstanceTest, WithoutAUsableDisplayItGoesOnInTheTerminal) {
  // Replaces the offscreen platform with the X11 one and names a display that no server is
  // expected to serve, so the window system cannot be opened.
  environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  environment_.insert(QStringLiteral("DISPLAY"), QStringLiteral(":54321"));
  std::string a = file("a.mark");
  QProcess& run = startDesktop({"-TempFilesDirectory", tempFiles("t"), a});
  // A desktop instance would stay running, and finish() would then return -1. Exit status 0 shows
  // that the program did its work and ended by itself.
  EXPECT_EQ(finish(run), 0) << run.readAllStandardError().toStdString();
  EXPECT_EQ(readLines(log()), (std::vector<std::string>{a}));
  // The terminal front end prints the directory it would show.
  EXPECT_NE(run.readAllStandardOutput().indexOf("/U_a_0\n"), -1);
  EXPECT_FALSE(fileExistsAtPath(socketPath())) << "became an instance first";
}

// Sends bytes to the instance's socket and returns its answer (empty when
// it gave none).
std::optional<Reply> exchange(const std::string& socket, const QByteArray& bytes) {
  // Uses the socket's blocking waits, so no event loop has to run on this side during the
  // exchange.
  QLocalSocket client;
  client.connectToServer(QString::fromStdString(socket));
  if (!client.waitForConnected(5000)) return std::nullopt;
  client.write(bytes);
  client.waitForBytesWritten(5000);
  QByteArray buffer, payload;
  // An answer may arrive in pieces. takeFrame() leaves an incomplete frame in the buffer, and the
  // loop adds bytes until it yields a whole payload.
  while (takeFrame(buffer, &payload) != FrameState::Complete) {
    if (!client.waitForReadyRead(10000)) {
      // The wait also fails when the instance answers and hangs up at once. Whatever has arrived
      // by then is read and tried once more before giving up.
      buffer += client.readAll();
      if (takeFrame(buffer, &payload) == FrameState::Complete) break;
      return std::nullopt;
    }
    buffer += client.readAll();
  }
  // An answer that does not decode also comes back empty, so a test's check for a reply covers the
  // connection, the framing and the decoding together.
  return decodeReply(payload).optional();
}

TEST_F(SingleInstanceTest, BadRequestsAreRefusedAndTheInstanceGoesOn) {
  std::string a = file("a.mark"), b = file("b.mark");
  QProcess& instance = startDesktop({"-TempFilesDirectory", tempFiles("t"), a});
  ASSERT_TRUE(logHas(1));

  // Correctly framed, so the framing accepts it and the refusal has to come from decoding the
  // payload.
  std::optional<Reply> reply = exchange(socketPath(), frame("not a request at all"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, Reply::Status::Refused);

  // A relative name would mean a different file in the instance's directory than in the sender's,
  // so the sender has to resolve it first.
  Request relative;
  relative.files = {"relative.mark"};
  reply = exchange(socketPath(), frame(encodeRequest(relative)));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, Reply::Status::Refused);
  EXPECT_NE(reply->message.find("absolute"), std::string::npos) << reply->message;

  // A length prefix of four 0xff bytes announces 4294967295 bytes and nothing follows. The refusal
  // has to come from the length alone, without waiting for the payload.
  QByteArray huge(4, '\xff');
  reply = exchange(socketPath(), huge);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, Reply::Status::Refused);

  Request good;
  good.files = {b};
  reply = exchange(socketPath(), frame(encodeRequest(good)));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, Reply::Status::Accepted);
  ASSERT_TRUE(logHas(2));
  // Besides the instance's own file, the good request is the only one that reached a tool. None of
  // the three refused ones left a line.
  EXPECT_EQ(readLines(log()), (std::vector<std::string>{a, b}));
  EXPECT_EQ(instance.state(), QProcess::Running);
  terminate(instance);
}

// --- a handed-over request answers with its outcome ---

class HandOverTest : public SingleInstanceTest {
 protected:
  // Runs after the base constructor and replaces its configuration, so .mark has to be given again
  // beside the two new types.
  HandOverTest() {
    // .gated waits until the test makes the gate, then fails.
    bundle_.writeResource(
        "filesConfig.plist",
        "( { file_extension = .mark; command = \"echo %%FILE%% >> " + log() + "; echo x > out\"; },\n"
        "  { file_extension = .fail; command = \"echo %%FILE%% >> " + log() +
            "; echo boom-%%FILENAME-WITHOUT_PATH%% >&2; exit 3\"; },\n"
        "  { file_extension = .gated; command = \"echo %%FILE%% >> " + log() + "; while [ ! -e " + gate() + " ] && [ -d " +
            bundle_.root + " ]; do sleep 0.1; done; exit 1\"; } )");
  }
  // A tool left waiting (its instance killed) ends too.
  ~HandOverTest() override { openGate(); }

  // Only the existence of this file counts. The waiting tool looks for it every 0.1 seconds, and
  // also stops when the bundle directory is gone.
  std::string gate() const { return bundle_.root + "/gate"; }
  void openGate() const { std::ofstream(gate()).flush(); }
};

TEST_F(HandOverTest, ALaterStartExitsWithTheStatusOfItsRequest) {
  std::string t = tempFiles("t");
  QProcess& instance = startDesktop({"-TempFilesDirectory", t, file("first.mark")});
  ASSERT_TRUE(logHas(1)) << instance.readAllStandardError().toStdString();

  struct Case {
    std::vector<std::string> files;
    int status;
    const char* said;
  };
  // Created beforehand because the cases pass bare names, which the later starts resolve against
  // their working directory, the bundle's root.
  file("good.mark");
  file("bad.fail");
  const std::vector<Case> cases = {
      {{"good.mark"}, 0, nullptr},
      {{"bad.fail"}, 1, "bad.fail"},
      // As in the terminal: one failed file fails the whole request.
      {{"good.mark", "bad.fail"}, 1, "bad.fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files.back() + " of " + std::to_string(c.files.size()));
    QProcess& later = startDesktop(c.files);
    EXPECT_EQ(finish(later), c.status);
    std::string said = later.readAllStandardError().toStdString();
    // A null text means that standard error is not checked for this case.
    if (c.said != nullptr) {
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
  }
  // One line from the instance's own file and 1 + 1 + 2 from the cases make five, so each file was
  // run exactly once.
  EXPECT_EQ(readLines(log()).size(), 5u);
  EXPECT_EQ(instance.state(), QProcess::Running);
  terminate(instance);
}

TEST_F(HandOverTest, TheFirstInstanceEndsWithTheWorstStatusOfTheRequestsItWasStartedWith) {
  struct Case {
    std::vector<std::string> own;
    std::vector<std::string> handedOver;
    int status;
  };
  const std::vector<Case> cases = {
      {{"good.mark"}, {}, 0},
      {{"bad.fail"}, {}, 1},
      {{"good.mark", "bad.fail"}, {}, 1},
      // A failure handed over is the later start's, not the instance's.
      {{"good.mark"}, {"bad.fail"}, 0},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(round));
    // Counting up here gives every round a temporary directory of its own.
    std::vector<std::string> arguments{"-TempFilesDirectory", tempFiles("t" + std::to_string(round++))};
    for (const std::string& name : c.own) arguments.push_back(file(name));
    // All rounds write to the same log, so the wait has to count from what is already there. The
    // fourth round begins with 1 + 1 + 2 = 4 lines and waits for the fifth.
    const std::size_t logged = readLines(log()).size();
    QProcess& instance = startDesktop(arguments);
    ASSERT_TRUE(logHas(logged + c.own.size())) << instance.readAllStandardError().toStdString();
    for (const std::string& name : c.handedOver) {
      QProcess& later = startDesktop({file(name)});
      EXPECT_EQ(finish(later), 1);
    }
    // The requests it was started with are done with their statuses; a
    // SIGTERM then ends it by that signal all the same (the worst status is
    // what a quit from its menu returns).
    EXPECT_EQ(instance.state(), QProcess::Running);
    // The instance has to be gone before the next round. Otherwise the next start would hand its
    // files over and exit instead of becoming an instance itself.
    terminate(instance);
  }
}

TEST_F(HandOverTest, StartsHandedOverAtOnceEachGetTheirOwnAnswer) {
  // Holds the queue: its tool has logged its line and then waits for the gate, so requests that
  // arrive later stay behind it.
  QProcess& instance = startDesktop({"-TempFilesDirectory", tempFiles("t"), file("held.gated")});
  ASSERT_TRUE(logHas(1)) << instance.readAllStandardError().toStdString();
  // Both queue behind the held request, so both wait at the same time.
  QProcess& failing = startDesktop({file("x.fail")});
  QProcess& passing = startDesktop({file("y.mark")});
  // Its file is bound to fail, yet it exits with 0, because with --no-wait the answer it waits for
  // is that the request was accepted.
  QProcess& quick = startDesktop({"--no-wait", file("z.fail")});
  EXPECT_EQ(finish(quick), 0) << "--no-wait returns once the request is queued";
  EXPECT_EQ(readLines(log()).size(), 1u) << "nothing behind the held request has run yet";
  EXPECT_EQ(failing.state(), QProcess::Running) << "returned before its request was carried out";
  EXPECT_EQ(passing.state(), QProcess::Running) << "returned before its request was carried out";
  // The held tool now ends with status 1. That failure belongs to the first request and must not
  // colour the two answers checked next.
  openGate();
  EXPECT_EQ(finish(failing), 1) << failing.readAllStandardError().toStdString();
  EXPECT_EQ(finish(passing), 0) << passing.readAllStandardError().toStdString();
  // The four lines are the held file and x, y and z. The order of the last three is left open,
  // since their starts raced to connect.
  ASSERT_TRUE(logHas(4));
  // Told to quit by the session, it ends by the signal.
  terminate(instance);
}

// SIGTERM quits at once: the running tool is cancelled as Cancel does,
// every waiting start is answered "cancelled", the unpacked files stay and
// the instance ends by the signal.
TEST_F(HandOverTest, TerminationCancelsTheRunningToolAndEveryWaitingRequest) {
  const std::string t = tempFiles("t");
  QProcess& instance = startDesktop({"-TempFilesDirectory", t, file("first.mark")});
  ASSERT_TRUE(logHas(1)) << instance.readAllStandardError().toStdString();
  QProcess& held = startDesktop({file("held.gated")});
  // The second line shows that the gated tool is running when the signal comes, so there is
  // something to cancel.
  ASSERT_TRUE(logHas(2)) << instance.readAllStandardError().toStdString();
  QProcess& first = startDesktop({file("x.mark")});
  QProcess& second = startDesktop({file("y.mark")});
  // Time for both to be queued behind the held request.
  QTest::qWait(1000);
  ::kill(static_cast<pid_t>(instance.processId()), SIGTERM);
  // The gate stays shut, so an instance that waited for its tool to finish by itself would exceed
  // these ten seconds.
  EXPECT_TRUE(endedBy(instance, SIGTERM, 10000)) << instance.readAllStandardError().toStdString();
  for (QProcess* waiting : {&held, &first, &second}) {
    EXPECT_EQ(finish(*waiting, 10000), 1);
    const std::string said = waiting->readAllStandardError().toStdString();
    // Leaves out the first letter so that both "Cancelled" and "cancelled" match.
    EXPECT_NE(said.find("ancelled"), std::string::npos) << said;
  }
  EXPECT_EQ(readLines(log()).size(), 2u) << "a queued request ran after the signal";
  // What the first request unpacked is still there.
  const std::vector<std::string> working = workingDirectories(t);
  ASSERT_EQ(working.size(), 1u) << "the working directory went";
  // The one directory left is that of the first, finished request. The cancelled tool's own
  // directory is not kept.
  EXPECT_EQ(workingDirectories(t + "/" + working[0]).size(), 1u);
}

TEST_F(HandOverTest, AStartWhoseInstanceDiesFailsWithAReasonInsteadOfWaitingForever) {
  QProcess& instance = startDesktop({"-TempFilesDirectory", tempFiles("t")});
  // This instance is started without a file, so no log line will tell that it is up. The socket
  // file serves as the sign instead.
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(QString::fromStdString(socketPath())); }, 20000));
  // Its request running means the instance took it (and said so first).
  QProcess& waiting = startDesktop({file("held.gated")});
  ASSERT_TRUE(logHas(1)) << instance.readAllStandardError().toStdString();
  ::kill(static_cast<pid_t>(instance.processId()), SIGKILL);
  // SIGKILL leaves the instance no chance to answer, so the waiting start has to notice the lost
  // connection. If it hung, finish() would return -1 here.
  EXPECT_EQ(finish(waiting), 1);
  std::string said = waiting.readAllStandardError().toStdString();
  EXPECT_NE(said.find("went away before the request was done"), std::string::npos) << said;
}

TEST(ReplyWire, AFinishedAnswerCarriesItsStatusAndTheOthersKeepTheirForm) {
  Reply finished{Reply::Status::Finished, "bad.fail: no", 2};
  Result<Reply> back = decodeReply(encodeReply(finished));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->status, Reply::Status::Finished);
  EXPECT_EQ(back->exitStatus, 2);
  EXPECT_EQ(back->message, "bad.fail: no");
  // An older Unfurl reads an acceptance as it always was.
  QByteArray accepted = encodeReply(Reply{Reply::Status::Accepted, {}, 0});
  // The expected bytes are written field by field rather than with the encoder, so a change to the
  // encoder cannot alter both sides of the comparison.
  QByteArray expected;
  QDataStream out(&expected, QIODevice::WriteOnly);
  // Fixes the stream format, so the bytes do not depend on the Qt version the test is built with.
  out.setVersion(QDataStream::Qt_6_4);
  out << quint32(0x55524550) << quint16(1) << quint8(0) << QByteArray("");
  EXPECT_EQ(accepted, expected);
}

TEST(RequestWire, ARequestOfTheFirstVersionIsTakenAndNotWaitedFor) {
  QByteArray old;
  QDataStream out(&old, QIODevice::WriteOnly);
  out.setVersion(QDataStream::Qt_6_4);
  // A version 1 request by hand: one file and its path, two pairs of a flag and a byte string, a
  // settings count of 0 and a closing flag. It has no field for waiting, so the decoder has to
  // fill that in as false.
  out << quint32(0x55524551) << quint16(1) << quint32(1) << QByteArray("/a.zip") << false << QByteArray() << false
      << QByteArray() << quint32(0) << false;
  Result<Request> request = decodeRequest(old);
  ASSERT_TRUE(request) << request.status().describe();
  EXPECT_EQ(request->files, std::vector<std::string>{"/a.zip"});
  EXPECT_FALSE(request->wait);
}

// --- the wire form itself ---

QByteArray payloadWith(quint32 magic, quint16 version, const std::function<void(QDataStream&)>& rest) {
  // Writes the header and lets the callback put the rest on the same stream. A callback may stop
  // early, which is how the tests build payloads that end in the middle of a request.
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  out.setVersion(QDataStream::Qt_6_4);
  out << magic << version;
  rest(out);
  return bytes;
}

TEST(RequestWire, RoundTripsEveryFieldByteForByte) {
  Request request;
  // The bytes 0xff 0xfe are not valid UTF-8. File names have to travel as raw bytes, because a
  // detour through a text type would change them.
  request.files = {"/a b/\xff\xfe.tar.gz", "/ü.zip"};
  request.service = "tar.gz";
  request.saveAs = "/home/u/out";
  request.settings = {{"Debug", "YES"}, {"TempFilesDirectory", "/x y"}};
  request.info = true;
  request.wait = true;
  Result<Request> back = decodeRequest(encodeRequest(request));
  ASSERT_TRUE(back) << back.status().describe();
  EXPECT_EQ(*back, request);
  Request compress;
  compress.files = {"/a b/photos"};
  compress.compress = true;
  back = decodeRequest(encodeRequest(compress));
  ASSERT_TRUE(back) << back.status().describe();
  EXPECT_EQ(*back, compress);

  // Two frames in one buffer, as a stream may deliver them. Each successful call takes one frame
  // off the front and leaves the rest, so the third call finds nothing and reports Incomplete.
  QByteArray buffer = frame(encodeRequest(request)) + frame("next");
  QByteArray payload;
  ASSERT_EQ(takeFrame(buffer, &payload), FrameState::Complete);
  EXPECT_EQ(payload, encodeRequest(request));
  ASSERT_EQ(takeFrame(buffer, &payload), FrameState::Complete);
  EXPECT_EQ(payload, QByteArray("next"));
  EXPECT_EQ(takeFrame(buffer, &payload), FrameState::Incomplete);
}

TEST(RequestWire, RefusesWhatIsNotAWellFormedRequest) {
  const quint32 magic = 0x55524551;
  // A valid body for version 1. In the cases that change just the magic or the version, nothing
  // but the header can be the cause of the refusal.
  auto good = [](QDataStream& out) {
    out << quint32(1) << QByteArray("/a.zip") << false << QByteArray() << false << QByteArray() << quint32(0)
        << false;
  };
  // The encoder does not check how fields combine, so these three can be encoded as they are. The
  // rules about what goes together are enforced by decodeRequest().
  Request withService;
  withService.service = "zip";
  Request saveAsAlone;
  saveAsAlone.files = {"/a"};
  saveAsAlone.saveAs = "/out";
  Request compressAlone;
  compressAlone.compress = true;
  struct Case {
    const char* what;
    QByteArray payload;
    const char* reason;
  };
  // Several payloads end right after the bad field, so the check must happen as the field is read;
  // a later one would report "cut short". Chopping 3 bytes removes the closing flag and half of
  // the four-byte settings count. The name with a NUL passes its length, 4, because a plain
  // literal would end at the NUL.
  const std::vector<Case> cases = {
      {"another magic", payloadWith(0x12345678, 1, good), "not an Unfurl request"},
      {"a later version", payloadWith(magic, 4, good), "version 4"},
      {"cut short", payloadWith(magic, 1, good).chopped(3), "cut short"},
      {"trailing bytes", payloadWith(magic, 1, good) + "x", "trailing"},
      {"a relative file", payloadWith(magic, 1, [](QDataStream& out) { out << quint32(1) << QByteArray("a.zip"); }),
       "absolute"},
      {"a file with a NUL", payloadWith(magic, 1, [](QDataStream& out) { out << quint32(1) << QByteArray("/a\0b", 4); }),
       "absolute"},
      {"an absurd count", payloadWith(magic, 1, [](QDataStream& out) { out << quint32(0xffffffff); }), "too many"},
      {"a service without files", encodeRequest(withService), "needs the files"},
      {"--save-as without a service", encodeRequest(saveAsAlone), "goes with --service"},
      {"--compress without files", encodeRequest(compressAlone), "--compress needs the files"},
      {"a bad setting name",
       payloadWith(magic, 1,
                   [](QDataStream& out) {
                     // No files and no service, which leaves the setting's name, with its leading
                     // dash, as the thing to refuse.
                     out << quint32(0) << false << QByteArray() << false << QByteArray() << quint32(1)
                         << QByteArray("-x") << QByteArray("1") << false;
                   }),
       "setting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result<Request> decoded = decodeRequest(c.payload);
    EXPECT_FALSE(decoded);
    // Checks the reason as well as the refusal, so a payload turned down for some other fault does
    // not count as a pass.
    EXPECT_NE(decoded.status().describe().find(c.reason), std::string::npos) << decoded.status().describe();
  }
  QByteArray tooLarge(4, '\0');
  // The first byte is the highest of the length, so the prefix announces 0x7f000000, or 2130706432
  // bytes. That still fits a signed 32-bit number, so the limit has to catch it by size and not by
  // sign.
  tooLarge[0] = '\x7f';
  QByteArray payload;
  EXPECT_EQ(takeFrame(tooLarge, &payload), FrameState::TooLarge);
}

}  // namespace
}  // namespace unfurl::desktop::test
