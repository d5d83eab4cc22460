// The file viewer on a private D-Bus session bus: a stand-in file manager
// records what it is asked to show; without one, xdg-open (a recording
// script first on PATH) gets the directory.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QtTest/QTest>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

#include "gui_support.h"
#include "desktop/file_manager_workspace.h"
#include "desktop/request_list.h"
#include "support/process.h"
#include "support/test_bundle.h"

namespace unfurl::desktop::test {
namespace {

class FileManagerStandIn : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  QStringList calls;

 public Q_SLOTS:
  void ShowFolders(const QStringList& uris, const QString& startupId) {
    calls << QStringLiteral("ShowFolders ") + uris.join(QLatin1Char(' ')) + QStringLiteral(" [") + startupId + "]";
  }
  void ShowItems(const QStringList& uris, const QString& startupId) {
    calls << QStringLiteral("ShowItems ") + uris.join(QLatin1Char(' ')) + QStringLiteral(" [") + startupId + "]";
  }
};

class WorkspaceTest : public ::testing::Test {
 protected:
  WorkspaceTest() : root_(unfurl::test::makeTempDirectory()) {
    // xdg-open, if it is reached, writes its argument down instead.
    std::string bin = root_ + "/bin";
    ::mkdir(bin.c_str(), 0755);
    // The script appends its argument count and first argument, so a path with blanks passed whole
    // gives "1 /tmp/a b", and one split at the blank would give a 2. The temporary stream is
    // closed at the end of this statement, so the script is complete before it can be run.
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s %s\\n' \"$#\" \"$1\" >> '" << xdgLog() << "'\n";
    ::chmod((bin + "/xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    oldPath_ = path != nullptr ? path : "/usr/bin:/bin";
    ::setenv("PATH", (bin + ":" + oldPath_).c_str(), 1);
  }
  // PATH is put back first: a test may have cut it down to the bin directory alone, and then rm
  // below would not be found.
  ~WorkspaceTest() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    QProcess::execute(QStringLiteral("rm"), {"-rf", QString::fromStdString(root_)});
  }
  std::string xdgLog() const { return root_ + "/xdg-open.log"; }

  // Declared first because the constructor body builds both the script and the log path from it.
  std::string root_;
  std::string oldPath_;
  std::ostringstream err_;
};

// Paths are bytes, not text. Characters beyond ASCII are escaped byte by byte, so Ü becomes
// %C3%9C, and bytes that are not valid UTF-8, such as \xff, must come through as %FF. A literal %
// has to become %25, or the result would decode to another path.
TEST(FileUri, EncodesBlanksNonAsciiAndOddBytesExactly) {
  struct Case {
    std::string path;
    QString uri;
  };
  for (const Case& c : {
           Case{"/tmp/plain", "file:///tmp/plain"},
           Case{"/tmp/U_a b_0", "file:///tmp/U_a%20b_0"},
           Case{"/tmp/Ünïcode/ß", "file:///tmp/%C3%9Cn%C3%AFcode/%C3%9F"},
           Case{"/tmp/50% #1?.tar", "file:///tmp/50%25%20%231%3F.tar"},
           Case{"/tmp/bad\xff\xfe", "file:///tmp/bad%FF%FE"},
       }) {
    EXPECT_EQ(fileUri(c.path), c.uri) << unfurl::test::printable(c.path);
  }
}

TEST_F(WorkspaceTest, TheFileManagerServiceShowsTheDirectoryAndSelectsTheArchive) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
  QDBusConnection service = bus.connect(QStringLiteral("file-manager"));
  ASSERT_TRUE(service.isConnected());
  FileManagerStandIn standIn;
  // The object is registered before the service name, so whoever sees the name on the bus can
  // already reach the object.
  ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &standIn,
                                     QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

  // A second connection, so the calls travel over the bus as they would between two programs.
  QDBusConnection client = bus.connect(QStringLiteral("unfurl"));
  FileManagerWorkspace workspace(client, err_);
  EXPECT_TRUE(workspace.openFile("/tmp/unfurl_0/U_my photos ü_0", "Workspace"));
  // The archive itself goes into ShowItems; the directory in the second argument does not appear
  // in the call recorded below.
  EXPECT_TRUE(workspace.selectFile("/home/u/new archive \xc3\xa9\xff.tar.gz", "/home/u"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return standIn.calls.size() == 2; }, 20000)) << standIn.calls.join(" | ").toStdString();
  EXPECT_EQ(standIn.calls[0], QStringLiteral("ShowFolders file:///tmp/unfurl_0/U_my%20photos%20%C3%BC_0 []"));
  EXPECT_EQ(standIn.calls[1], QStringLiteral("ShowItems file:///home/u/new%20archive%20%C3%A9%FF.tar.gz []"));
  // Gives a late fallback time to write its line; checking the log at once could miss it.
  QTest::qWait(200);
  EXPECT_EQ(unfurl::desktop::test::readText(xdgLog()), "") << "fell back although the file manager answered";

  // Qt keeps bus connections by name for the whole process, so without this a later test that uses
  // the same name could be handed this one.
  QDBusConnection::disconnectFromBus(QStringLiteral("unfurl"));
  QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
}

TEST_F(WorkspaceTest, WithoutAFileManagerXdgOpenGetsTheDirectory) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
  struct Case {
    const char* situation;
    QDBusConnection connection;
  };
  // The two cases fail at different points: the first connection works but nobody owns the file
  // manager's name, the second has no socket to connect to.
  const std::vector<Case> cases = {
      {"no service on the bus", bus.connect(QStringLiteral("lonely"))},
      {"no session bus at all", QDBusConnection::connectToBus(QStringLiteral("unix:path=") +
                                                                  QString::fromStdString(root_) + "/no-bus",
                                                              QStringLiteral("nowhere"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    // Each case starts with no log, so the counts of 1 and 2 below belong to that case alone.
    std::remove(xdgLog().c_str());
    FileManagerWorkspace workspace(c.connection, err_);
    workspace.openFile("/tmp/unfurl_0/U_a b_0", "Workspace");
    // The first line is awaited before the second request is made, because two separate script
    // processes could write their lines in either order.
    ASSERT_TRUE(QTest::qWaitFor([&] { return readLines(xdgLog()).size() == 1; }, 20000));
    // Only the directory is expected in the log for this request: xdg-open opens a path and has no
    // way to select a file in it.
    workspace.selectFile("/home/u/made it.tar.gz", "/home/u");
    ASSERT_TRUE(QTest::qWaitFor([&] { return readLines(xdgLog()).size() == 2; }, 20000));
    EXPECT_EQ(readLines(xdgLog()), (std::vector<std::string>{"1 /tmp/unfurl_0/U_a b_0", "1 /home/u"}));
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("lonely"));
  QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

// A bus with the stand-in file manager, and the workspace's own connection.
class FileManagerOnABusTest : public WorkspaceTest {
 protected:
  // The checks are here and not in a constructor because ASSERT macros return from the function. A
  // fatal failure here makes GoogleTest skip the test body.
  void SetUp() override {
    ASSERT_FALSE(bus_.address().isEmpty()) << "dbus-daemon did not start";
    service_ = bus_.connect(QStringLiteral("file-manager"));
    ASSERT_TRUE(service_.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &standIn_,
                                        QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service_.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    client_ = bus_.connect(QStringLiteral("unfurl"));
  }
  void TearDown() override {
    QDBusConnection::disconnectFromBus(QStringLiteral("unfurl"));
    QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
  }

  PrivateBus bus_;
  // QDBusConnection has no default constructor, so both members start as unconnected placeholders
  // until SetUp assigns the real ones.
  QDBusConnection service_{QStringLiteral("none")};
  QDBusConnection client_{QStringLiteral("none")};
  FileManagerStandIn standIn_;
};

TEST_F(FileManagerOnABusTest, ResultsThatComeTogetherAreShownWithOneCall) {
  FileManagerWorkspace workspace(client_, err_);
  int queued = 2;  // two more requests wait behind the first
  // The callback reads queued by reference, so it answers for the moment it is called. With 2 and
  // then 1 still waiting the two folders are held back; at 0 the third result sends all three in
  // one call.
  workspace.setMoreComing([&] { return queued > 0; });
  workspace.openFile("/tmp/unfurl_0/U_a_0", "Workspace");
  --queued;
  workspace.openFile("/tmp/unfurl_0/U_b_0", "Workspace");
  --queued;
  workspace.selectFile("/home/u/c.tar.gz", "/home/u");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !standIn_.calls.isEmpty(); }, 20000));
  // Leaves time for a second call to arrive, which the comparison of the whole list would then
  // reveal.
  QTest::qWait(200);
  EXPECT_EQ(standIn_.calls, QStringList{QStringLiteral(
                                "ShowItems file:///tmp/unfurl_0/U_a_0 file:///tmp/unfurl_0/U_b_0 file:///home/u/c.tar.gz []")});
}

TEST_F(FileManagerOnABusTest, GatheredResultsAreShownWithinASecondEvenWhileMoreWait) {
  FileManagerWorkspace workspace(client_, err_);
  // Always claims that more is coming, so an empty queue can never release the results and only
  // the time limit is left to do it.
  workspace.setMoreComing([] { return true; });
  workspace.openFile("/tmp/unfurl_0/U_a_0", "Workspace");
  workspace.openFile("/tmp/unfurl_0/U_b_0", "Workspace");
  QTest::qWait(300);
  EXPECT_TRUE(standIn_.calls.isEmpty()) << "gathered, not shown one by one";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !standIn_.calls.isEmpty(); }, 5000));
  EXPECT_EQ(standIn_.calls,
            QStringList{QStringLiteral("ShowItems file:///tmp/unfurl_0/U_a_0 file:///tmp/unfurl_0/U_b_0 []")});
}

TEST_F(WorkspaceTest, WhenNothingCanShowTheFolderItSaysSo) {
  struct Case {
    const char* situation;
    const char* xdgOpen;  // the script put first on PATH; null: none at all
  };
  const std::vector<Case> cases = {
      // What xdg-open does with no file manager: a word on standard error
      // and status 3.
      {"xdg-open finds no program", "#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\nexit 3\n"},
      {"no xdg-open", nullptr},
  };
  // Nothing listens at this socket path, so the file manager cannot be reached in either case and
  // the outcome rests on xdg-open alone.
  const QDBusConnection none = QDBusConnection::connectToBus(
      QStringLiteral("unix:path=") + QString::fromStdString(root_) + "/no-bus", QStringLiteral("nowhere"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    const std::string bin = root_ + "/bin";
    if (c.xdgOpen != nullptr) {
      std::ofstream(bin + "/xdg-open") << c.xdgOpen;
      ::chmod((bin + "/xdg-open").c_str(), 0755);
      ::setenv("PATH", (bin + ":" + oldPath_).c_str(), 1);
    } else {
      ::setenv("PATH", bin.c_str(), 1);
      // With PATH cut down to this directory, removing the script leaves no xdg-open to be found,
      // not even an installed one.
      std::remove((bin + "/xdg-open").c_str());
    }
    FileManagerWorkspace workspace(none, err_);
    std::vector<std::string> notShown;
    // Connected before openFile(), so a failure reported during the call itself is caught as well.
    QObject::connect(&workspace, &FileManagerWorkspace::couldNotShow,
                     [&](const std::string& directory) { notShown.push_back(directory); });
    workspace.openFile("/tmp/unfurl_0/U_a b_0", "Workspace");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notShown.empty(); }, 20000));
    // Compares the whole list, so the folder has to be reported once, under its plain path and not
    // as a URI.
    EXPECT_EQ(notShown, std::vector<std::string>{"/tmp/unfurl_0/U_a b_0"});
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

class RevealTogetherTest : public DesktopTest {};

TEST_F(RevealTogetherTest, ManyArchivesUnpackedTogetherOpenOneWindow) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
  QDBusConnection service = bus.connect(QStringLiteral("file-manager"));
  FileManagerStandIn standIn;
  ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &standIn,
                                     QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
  // Set before start(), so the front end comes up with a workspace on the private bus instead of
  // the fixture's usual one.
  makeWorkspace = [&] {
    return std::make_unique<FileManagerWorkspace>(bus.connect(QStringLiteral("unfurl")), err);
  };
  start("({ file_extension = .mark; command = \"echo x > out\"; })");
  // One request of four files, and two more requests queued behind it.
  std::vector<std::string> files;
  for (const char* name : {"a.mark", "b.mark", "c.mark", "d.mark"}) files.push_back(makeFile(name));
  frontEnd().submit(Request{files, {}, {}, {}, false});
  frontEnd().submit(Request{{makeFile("e.mark")}, {}, {}, {}, false});
  frontEnd().submit(Request{{makeFile("f.mark")}, {}, {}, {}, false});
  RequestListModel& list = frontEnd().requestList();
  ASSERT_TRUE(runUntil([&] {
    // Six rows are the four files of the first request plus one from each of the other two. Until
    // all are listed, the loop below must not ask for entries that do not exist yet.
    if (list.rowCount() != 6) return false;
    for (int row = 0; row < 6; ++row) {
      if (!list.entryAt(row).finished()) return false;
    }
    return !standIn.calls.isEmpty();
  }));
  // Longer than the one second for which results may be gathered, so a second window opened late
  // would be counted too.
  QTest::qWait(1500);
  ASSERT_EQ(standIn.calls.size(), 1) << standIn.calls.join(QStringLiteral(" | ")).toStdString();
  EXPECT_TRUE(standIn.calls.front().startsWith(QStringLiteral("ShowItems "))) << standIn.calls.front().toStdString();
  // One URI for each archive shows that the single call left no result out.
  EXPECT_EQ(standIn.calls.front().count(QStringLiteral("file://")), 6) << standIn.calls.front().toStdString();
  // One archive alone still opens its folder at once.
  standIn.calls.clear();
  frontEnd().submit(Request{{makeFile("g.mark")}, {}, {}, {}, false});
  // The limit of 900 ms lies below the one-second gathering time, so a lone result that was held
  // back for the full time would fail here.
  ASSERT_TRUE(runUntil([&] { return !standIn.calls.isEmpty(); }, 900));
  EXPECT_TRUE(standIn.calls.front().startsWith(QStringLiteral("ShowFolders "))) << standIn.calls.front().toStdString();
  QDBusConnection::disconnectFromBus(QStringLiteral("unfurl"));
  QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
}

}  // namespace
}  // namespace unfurl::desktop::test

#include "workspace_test.moc"
