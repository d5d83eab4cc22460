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
#include "platform/desktop/file_manager_workspace.h"
#include "support/process.h"
#include "support/test_bundle.h"

namespace unfurl::desktop::test {
namespace {

// Answers in place of a real file manager. The class info sets the D-Bus interface name under
// which the slots are exported; without it Qt would derive one from the class name and calls to
// the standard interface would find nothing.
class FileManagerStandIn : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  QStringList calls;

 public Q_SLOTS:
  // The brackets make an empty startup id visible: it is recorded as "[]".
  void ShowFolders(const QStringList& uris, const QString& startupId) {
    calls << QStringLiteral("ShowFolders ") + uris.join(QLatin1Char(' ')) + QStringLiteral(" [") + startupId + "]";
  }
  void ShowItems(const QStringList& uris, const QString& startupId) {
    calls << QStringLiteral("ShowItems ") + uris.join(QLatin1Char(' ')) + QStringLiteral(" [") + startupId + "]";
  }
};

// Puts a directory holding a recording xdg-open at the front of PATH for the life of a test. The
// change is made to the process environment, so programs started by the code under test inherit
// it.
class WorkspaceTest : public ::testing::Test {
 protected:
  WorkspaceTest() : root_(unfurl::test::makeTempDirectory()) {
    // xdg-open, if it is reached, writes its argument down instead.
    std::string bin = root_ + "/bin";
    ::mkdir(bin.c_str(), 0755);
    // The script logs its argument count and first argument. The count exposes a path that was
    // split at a blank: "/tmp/a b" passed whole gives "1 /tmp/a b", split it gives "2 /tmp/a".
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s %s\\n' \"$#\" \"$1\" >> '" << xdgLog() << "'\n";
    ::chmod((bin + "/xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    // Copied at once, because the pointer from getenv() may become invalid with the setenv() that
    // follows.
    oldPath_ = path != nullptr ? path : "/usr/bin:/bin";
    ::setenv("PATH", (bin + ":" + oldPath_).c_str(), 1);
  }
  ~WorkspaceTest() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    QProcess::execute(QStringLiteral("rm"), {"-rf", QString::fromStdString(root_)});
  }
  std::string xdgLog() const { return root_ + "/xdg-open.log"; }

  std::string root_;
  std::string oldPath_;
  std::ostringstream err_;
};

// The expected text is spelled out byte by byte: a blank becomes %20, a literal percent sign %25,
// and Ü the two bytes of its UTF-8 form, %C3%9C. The last path is not valid UTF-8, so a detour
// through a Unicode string would lose its bytes; they must come out as %FF%FE.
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
  // The object is registered before the name is claimed; a client that sees the name can then
  // count on the object being there.
  ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &standIn,
                                     QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

  QDBusConnection client = bus.connect(QStringLiteral("unfurl"));
  FileManagerWorkspace workspace(client, err_);
  EXPECT_TRUE(workspace.openFile("/tmp/unfurl_0/U_my photos ü_0", "Workspace"));
  // The name mixes a valid two-byte é with a stray 0xff, so the URI must be built from the raw
  // bytes.
  EXPECT_TRUE(workspace.selectFile("/home/u/new archive \xc3\xa9\xff.tar.gz", "/home/u"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return standIn.calls.size() == 2; }, 20000)) << standIn.calls.join(" | ").toStdString();
  EXPECT_EQ(standIn.calls[0], QStringLiteral("ShowFolders file:///tmp/unfurl_0/U_my%20photos%20%C3%BC_0 []"));
  EXPECT_EQ(standIn.calls[1], QStringLiteral("ShowItems file:///home/u/new%20archive%20%C3%A9%FF.tar.gz []"));
  // A fallback would run as a separate process and might write its line late, so it gets a moment
  // before the log is declared empty.
  QTest::qWait(200);
  EXPECT_EQ(unfurl::desktop::test::readText(xdgLog()), "") << "fell back although the file manager answered";

  // Named connections belong to the whole process and outlast their handles. They are closed here,
  // before the private bus goes away at the end of the scope.
  QDBusConnection::disconnectFromBus(QStringLiteral("unfurl"));
  QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
}

TEST_F(WorkspaceTest, WithoutAFileManagerXdgOpenGetsTheDirectory) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
  // Two ways to have no file manager: a working bus on which nobody owns the name, and a
  // connection to a socket that does not exist, which never becomes connected.
  struct Case {
    const char* situation;
    QDBusConnection connection;
  };
  const std::vector<Case> cases = {
      {"no service on the bus", bus.connect(QStringLiteral("lonely"))},
      {"no session bus at all", QDBusConnection::connectToBus(QStringLiteral("unix:path=") +
                                                                  QString::fromStdString(root_) + "/no-bus",
                                                              QStringLiteral("nowhere"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    // Each case counts log lines from zero, so the lines of the previous one have to go.
    std::remove(xdgLog().c_str());
    FileManagerWorkspace workspace(c.connection, err_);
    workspace.openFile("/tmp/unfurl_0/U_a b_0", "Workspace");
    // The first line must be in the log before the second request is made: the two scripts are
    // separate processes and could otherwise write in either order.
    ASSERT_TRUE(QTest::qWaitFor([&] { return readLines(xdgLog()).size() == 1; }, 20000));
    workspace.selectFile("/home/u/made it.tar.gz", "/home/u");
    ASSERT_TRUE(QTest::qWaitFor([&] { return readLines(xdgLog()).size() == 2; }, 20000));
    // For a file to select, the containing directory is passed on instead of the file, as xdg-open
    // has no way to select an item and would open the archive itself.
    EXPECT_EQ(readLines(xdgLog()), (std::vector<std::string>{"1 /tmp/unfurl_0/U_a b_0", "1 /home/u"}));
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("lonely"));
  QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

}  // namespace
}  // namespace unfurl::desktop::test

#include "workspace_test.moc"
