// Each finished request says so: a notification on a private D-Bus session
// bus, received by a stand-in notification server that records what it is
// sent and plays the user's click on an action; without a server, the main
// window's status line. And the main window's list of this session's
// requests, each with its own report.
#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QStatusBar>
#include <QtTest/QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "desktop/file_manager_workspace.h"
#include "desktop/notifications.h"
#include "desktop/request_list.h"
#include "foundation/path.h"
#include "gui_support.h"
#include "support/process.h"
#include "support/tree.h"

namespace unfurl::desktop::test {
namespace {

// What one Notify call carried, with the id it was answered with. The arguments the tests do not
// compare (the id to replace, icon, hints and timeout) are dropped.
struct Notified {
  uint id;
  QString appName;
  QString summary;
  QString body;
  QStringList actions;
};

// Answers on the bus in place of a real notification server. The class info names the interface
// its exported slots appear under, so calls addressed to org.freedesktop.Notifications reach them.
// Calls are recorded in order of arrival; the click itself is sent by the fixture.
class NotificationServerStandIn : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  std::vector<Notified> notified;

 public Q_SLOTS:
  uint Notify(const QString& appName, uint, const QString&, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap&, int) {
    // Ids follow the number of calls so far: the first notification gets 100, the second 101. Zero
    // is never handed out, which the notification specification forbids as an id.
    uint id = static_cast<uint>(notified.size()) + 100;
    notified.push_back(Notified{id, appName, summary, body, actions});
    return id;
  }
  QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
};

class NotificationsTest : public DesktopTest {
 protected:
  void SetUp() override {
    // The address stays empty when the daemon did not start or printed none. A fatal failure in
    // SetUp keeps the test body from running.
    ASSERT_FALSE(bus_.address().isEmpty()) << "dbus-daemon did not start";
    server_ = bus_.connect(QStringLiteral("notification-server"));
    ASSERT_TRUE(server_.isConnected());
    notificationBus = bus_.connect(QStringLiteral("unfurl"));
    ASSERT_TRUE(notificationBus->isConnected());
  }
  void TearDown() override {
    server_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    // Qt keeps connections by name for the whole process. Left in place, they would be handed to
    // the next test under the same names, still tied to this test's daemon.
    QDBusConnection::disconnectFromBus(QStringLiteral("notification-server"));
    QDBusConnection::disconnectFromBus(QStringLiteral("unfurl"));
  }

  void startServer() {
    // The object is registered before the name is claimed, so whoever sees the name on the bus
    // finds something to answer there.
    ASSERT_TRUE(server_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &standIn_,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(server_.registerService(QStringLiteral("org.freedesktop.Notifications")));
  }

  /// The user clicks the action `key` of the notification `id`.
  void click(uint id, const QString& key) {
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                     QStringLiteral("org.freedesktop.Notifications"),
                                                     QStringLiteral("ActionInvoked"));
    // The order and types, an unsigned id and then a string, are the signature of ActionInvoked; a
    // receiver matching on the signature needs both as they are.
    signal << id << key;
    ASSERT_TRUE(server_.send(signal));
  }

  // Four ways for a run to end: ".mark" logs the path and leaves a file, ".fail" exits 3 with
  // words that name its file, ".zip" exits 2 with words its error_reasons entry knows, and
  // ".legacy" succeeds with a file name that is not UTF-8. For the last, printf in the shell turns
  // the octal escapes 201 and 202 into the single bytes 0x81 and 0x82, neither of which is valid
  // UTF-8 by itself.
  std::string config() const {
    return "(\n"
           "  { file_extension = .mark; command = \"echo %%FILE%% >> " + log() + "; echo x > out\"; },\n"
           "  { file_extension = .fail; command = \"echo boom-%%FILENAME-WITHOUT_PATH%% >&2; exit 3\"; },\n"
           "  { file_extension = .zip; command = \"echo 'ERRORS:' >&2; echo 'Is not archive' >&2; exit 2\";\n"
           "    error_reasons = { \"Is not archive\" = damaged; }; },\n"
           R"(  { file_extension = .legacy; command = "printf x > \"$(printf 'M\\201ller caf\\202.txt')\""; })" "\n"
           ")\n";
  }

  // Hands the request over without waiting for its end; the tests follow it with runUntil, which
  // spins the event loop that carries it out.
  void open(const std::string& file) { frontEnd().submit(Request{{file}, {}, {}, {}, false}); }

  PrivateBus bus_;
  // QDBusConnection has no default constructor. A name nobody registered gives an unconnected one,
  // which SetUp replaces.
  QDBusConnection server_{QStringLiteral("none")};
  NotificationServerStandIn standIn_;
};

// The command writes the names of the source files into the destination file, so no real tar is
// needed to make an "archive".
constexpr const char* kTarService =
    R"({ tar = { file_extension = .tar; command = "echo %%SOURCE_FILES_WITHOUT_PATHS%% > %%DESTINATION_FILE_WITH_PATH%%"; }; })";

TEST_F(NotificationsTest, AnUnpackedArchiveIsAnnouncedAndShowRevealsItsDirectory) {
  startServer();
  start(config());
  std::string archive = makeFile("photos.mark");
  open(archive);
  ASSERT_TRUE(runUntil([&] { return !standIn_.notified.empty(); }));
  ASSERT_EQ(shown.size(), 1u);  // the request itself showed the directory
  const Notified& notice = standIn_.notified.front();
  EXPECT_EQ(notice.appName, QStringLiteral("Unfurl"));
  EXPECT_EQ(notice.summary, QStringLiteral("Unpacked photos.mark"));
  // The recorded call is "openFile " and the path, so cutting the prefix leaves the directory the
  // notification's body must name.
  std::string directory = shown.front().substr(std::string("openFile ").size());
  EXPECT_EQ(notice.body.toStdString(), directory);
  EXPECT_EQ(notice.actions, (QStringList{QStringLiteral("show"), QStringLiteral("Show")}));

  click(notice.id, QStringLiteral("show"));
  // One call was recorded when the request finished, so a second can be put down to the click.
  ASSERT_TRUE(runUntil([&] { return shown.size() == 2; }));
  EXPECT_EQ(shown[1], "openFile " + directory);
  EXPECT_TRUE(frontEnd().mainWindow().statusText().isEmpty()) << "the server took it: no status line";
}

TEST_F(NotificationsTest, AFailureIsAnnouncedAndDetailsBringsUpItsReport) {
  startServer();
  start(config());
  open(makeFile("photos.fail"));
  ASSERT_TRUE(runUntil([&] { return !standIn_.notified.empty(); }));
  // A copy, which stays valid if a later Notify call makes the vector move its elements.
  const Notified notice = standIn_.notified.front();
  EXPECT_EQ(notice.summary, QStringLiteral("Could not unpack photos.fail"));
  EXPECT_FALSE(notice.body.isEmpty());
  EXPECT_EQ(notice.actions, (QStringList{QStringLiteral("details"), QStringLiteral("Details")}));

  RequestReportWindow& report = frontEnd().feedback().reportWindow();
  EXPECT_FALSE(report.isVisible());
  // Another program's notification is none of ours.
  click(notice.id + 50, QStringLiteral("details"));
  click(notice.id, QStringLiteral("details"));
  ASSERT_TRUE(runUntil([&] { return report.isVisible(); }));
  EXPECT_TRUE(report.textView()->toPlainText().contains(QStringLiteral("boom-photos.fail")))
      << report.textView()->toPlainText().toStdString();
  // The window's message line and the notification's body must be the same sentence, so the user
  // recognises the failure.
  EXPECT_EQ(report.messageField()->text(), notice.body);
}

TEST_F(NotificationsTest, AMadeArchiveIsAnnouncedAndShowSelectsIt) {
  startServer();
  start("()", kTarService);
  // The destination is given without an extension. The service's file_extension completes it, so
  // "photos" becomes "photos.tar" in the summary, the body and the selected path.
  frontEnd().submit(Request{{makeFile("a"), makeFile("b")}, "tar", bundle.root + "/photos", {}, false});
  ASSERT_TRUE(runUntil([&] { return !standIn_.notified.empty(); }));
  const Notified notice = standIn_.notified.front();
  EXPECT_EQ(notice.summary, QStringLiteral("Made photos.tar"));
  EXPECT_EQ(notice.body.toStdString(), bundle.root + "/photos.tar");
  click(notice.id, QStringLiteral("show"));
  // Making the archive already showed it once; the click adds the second entry, and it selects the
  // file where an unpacked directory is opened.
  ASSERT_TRUE(runUntil([&] { return shown.size() == 2; }));
  EXPECT_EQ(shown[1], "selectFile " + bundle.root + "/photos.tar");
}

TEST_F(NotificationsTest, WithoutANotificationServerTheMainWindowSaysIt) {
  start(config());  // the bus is there, nobody owns the name
  open(makeFile("photos.mark"));
  ASSERT_TRUE(runUntil([&] { return !frontEnd().mainWindow().statusText().isEmpty(); }));
  EXPECT_EQ(frontEnd().mainWindow().statusText(), QStringLiteral("Unpacked photos.mark"));
  // A second request shows that the status line is replaced by the latest outcome and does not
  // keep the first.
  open(makeFile("other.fail"));
  ASSERT_TRUE(runUntil(
      [&] { return frontEnd().mainWindow().statusText() == QStringLiteral("Could not unpack other.fail"); }));
}

TEST_F(NotificationsTest, ARunTheUserCancelledSaysCancelledAndNoFailure) {
  startServer();
  start(markingFilesConfig());
  // Set up before the request is submitted, so the polling timer is already there when the
  // progress window comes up and can press Cancel during the run.
  whenReady([&] { return frontEnd().progress().window().isVisible(); },
            [&] { QTest::mouseClick(frontEnd().progress().window().cancelButton(), Qt::LeftButton); });
  open(makeFile("long.hang"));
  // The tool sleeps for 60 seconds and this waits at most 30, so a notification in time means that
  // Cancel ended the run.
  ASSERT_TRUE(runUntil([&] { return !standIn_.notified.empty(); }, 30000));
  EXPECT_EQ(standIn_.notified.front().summary, QStringLiteral("Cancelled"));
  EXPECT_EQ(standIn_.notified.front().body, QStringLiteral("Unpacking long.hang was stopped."));
  EXPECT_TRUE(standIn_.notified.front().actions.isEmpty());
  EXPECT_EQ(frontEnd().requestList().entryAt(0).state, RequestEntry::State::Cancelled);
  EXPECT_FALSE(frontEnd().errorWindow().isVisible());
}

// Checks the wording straight from a RequestEntry, with no front end or bus, for both kinds in
// each of the three states that are announced.
TEST(NoticeTexts, EachOutcomeSaysWhatItCameTo) {
  struct Case {
    RequestEntry::Kind kind;
    RequestEntry::State state;
    const char* summary;
    QStringList actions;
  };
  const QStringList show{QStringLiteral("show"), QStringLiteral("Show")};
  const QStringList details{QStringLiteral("details"), QStringLiteral("Details")};
  const std::vector<Case> cases = {
      {RequestEntry::Kind::Open, RequestEntry::State::Done, "Unpacked photos.tar.gz", show},
      {RequestEntry::Kind::Open, RequestEntry::State::Failed, "Could not unpack photos.tar.gz", details},
      {RequestEntry::Kind::Open, RequestEntry::State::Cancelled, "Cancelled", {}},
      {RequestEntry::Kind::Make, RequestEntry::State::Done, "Made photos.tar.gz", show},
      {RequestEntry::Kind::Make, RequestEntry::State::Failed, "Could not make photos.tar.gz", details},
      {RequestEntry::Kind::Make, RequestEntry::State::Cancelled, "Cancelled", {}},
  };
  for (const Case& c : cases) {
    RequestEntry entry;
    entry.kind = c.kind;
    entry.state = c.state;
    // A request to make an archive has a subject without the extension. The expected
    // "photos.tar.gz" can therefore come only from the result, which is set for failed and
    // cancelled entries too.
    entry.subject = c.kind == RequestEntry::Kind::Open ? "/home/u/photos.tar.gz" : "/home/u/photos";
    if (c.kind == RequestEntry::Kind::Make) entry.result = "/home/u/photos.tar.gz";
    std::optional<Notice> notice = Notice::forRequest(entry);
    ASSERT_TRUE(notice) << c.summary;
    EXPECT_EQ(notice->summary, QString::fromUtf8(c.summary));
    QStringList actions;
    // Key and label pairs are laid out flat, as key, label, key, label, the form in which a Notify
    // call carries its actions.
    for (const auto& [key, label] : notice->actions) actions << key << label;
    EXPECT_EQ(actions, c.actions) << c.summary;
  }
  RequestEntry notRun;
  // NotRun gives an empty optional, so callers must check for a notice before using it.
  notRun.state = RequestEntry::State::NotRun;
  EXPECT_FALSE(Notice::forRequest(notRun)) << "a request the user chose not to run says nothing";
}

using GermanNoticeTexts = DesktopTest;

// The front end is never started here: notices, the list model and its view take their texts from
// the bundle and the language in the environment, so the table is written and the language set
// before the first text is asked for.
TEST_F(GermanNoticeTexts, SpeakTheUsersLanguage) {
  bundle.writeResource("de.lproj/Localizable.strings", shippedStrings("de"));
  // Puts LC_ALL back on leaving the scope, also when an ASSERT returns early, so later tests do
  // not turn German.
  ScopedLanguage german("de_DE.UTF-8");

  // The kind is left at its default; the expected texts, which speak of unpacking, rely on that
  // default being Open.
  RequestEntry entry;
  entry.subject = "/home/u/photos.tar.gz";
  entry.state = RequestEntry::State::Done;
  std::optional<Notice> done = Notice::forRequest(entry);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->summary.toStdString(), "photos.tar.gz entpackt");
  EXPECT_EQ(done->actions.front().second.toStdString(), "Zeigen");
  entry.state = RequestEntry::State::Failed;
  EXPECT_EQ(Notice::forRequest(entry)->summary.toStdString(), "photos.tar.gz konnte nicht entpackt werden");
  entry.state = RequestEntry::State::Cancelled;
  std::optional<Notice> cancelled = Notice::forRequest(entry);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->summary.toStdString(), "Abgebrochen");
  EXPECT_EQ(cancelled->body.toStdString(), "Das Entpacken von photos.tar.gz wurde abgebrochen.");

  RequestListModel list;
  RequestOutcome failed;
  failed.status = RequestOutcome::Status::Failed;
  // add() gives the id by which finish() finds the entry again. This walks one request through the
  // model without running a tool.
  list.finish(list.add(RequestEntry::Kind::Open, entry.subject), failed);
  EXPECT_EQ(list.headerData(RequestListModel::RequestColumn, Qt::Horizontal).toString().toStdString(), "Auftrag");
  EXPECT_EQ(list.data(list.index(0, RequestListModel::RequestColumn)).toString().toStdString(),
            "photos.tar.gz entpacken");
  EXPECT_EQ(list.data(list.index(0, RequestListModel::OutcomeColumn)).toString().toStdString(), "Fehlgeschlagen");
  RequestListView view(list);
  EXPECT_EQ(view.copyButton()->text().toStdString(), "Pfad kopieren");
}

TEST_F(NotificationsTest, AFailureWhoseWordsAreKnownSaysItsReasonFirstEverywhere) {
  // The program's own texts, so that the reason reads as users see it.
  const std::string resources = stringByDeletingLastPathComponent(UNFURL_DESKTOP_BINARY) + "/Resources";
  bundle.writeResource("en.lproj/Localizable.strings",
                       unfurl::test::readFile(resources + "/en.lproj/Localizable.strings"));
  startServer();
  start(config());
  open(makeFile("photos.zip"));
  ASSERT_TRUE(runUntil([&] { return !standIn_.notified.empty(); }));
  // The tool prints "Is not archive", which the ".zip" entry maps to "damaged", and the strings
  // table turns that into a sentence naming the file and its type. The same sentence is expected
  // in the notification, the error window and the list.
  const QString reason = QStringLiteral("photos.zip is damaged or not a zip archive");
  EXPECT_EQ(standIn_.notified.front().summary, QStringLiteral("Could not unpack photos.zip"));
  EXPECT_EQ(standIn_.notified.front().body, reason);
  // The error window: the reason on its first line, the tool's words below.
  ASSERT_TRUE(runUntil([&] { return frontEnd().errorWindow().isVisible(); }));
  EXPECT_EQ(frontEnd().errorWindow().messageField()->text(), reason);
  // The tool's own two lines, unchanged: the reason is put in the message field and not mixed into
  // the report.
  EXPECT_EQ(frontEnd().errorWindow().textView()->toPlainText(), QStringLiteral("ERRORS:\nIs not archive\n"));
  RequestListModel& list = frontEnd().requestList();
  EXPECT_EQ(list.data(list.index(0, RequestListModel::OutcomeColumn)).toString(), QStringLiteral("Failed: ") + reason);
  // Words no entry knows keep the plain failure.
  open(makeFile("other.fail"));
  // The second request is now the last notification and, since the list puts the newest first, row
  // 0 of the list.
  ASSERT_TRUE(runUntil([&] { return standIn_.notified.size() == 2; }));
  EXPECT_TRUE(standIn_.notified.back().body.startsWith(QStringLiteral("Error while unpacking "))) << standIn_.notified.back().body.toStdString();
  EXPECT_EQ(list.data(list.index(0, RequestListModel::OutcomeColumn)).toString(), QStringLiteral("Failed"));
}

TEST_F(NotificationsTest, WhenNothingCanShowTheResultItSaysSoAndOffersToCopyThePath) {
  // No file manager on the bus, and xdg-open finds nothing to open with.
  unfurl::test::TempDir bin("unfurl-no-viewer");
  // Stands in for the system's xdg-open by coming first on PATH. It exits with 3, so opening fails
  // the same way on every machine, whatever is installed there.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho 'xdg-open: no method available' >&2\nexit 3\n";
  ::chmod((bin / "xdg-open").c_str(), 0755);
  // Kept as a string of its own, because the pointer getenv returns may no longer be valid once
  // setenv changes PATH.
  const std::string oldPath = std::getenv("PATH");
  ::setenv("PATH", (bin.path() + ":" + oldPath).c_str(), 1);
  // Set before start(), which asks it for the viewer in place of the recording one. Its bus
  // address leads nowhere, so no file manager can be reached and the xdg-open above is what
  // remains.
  makeWorkspace = [this] {
    return std::make_unique<FileManagerWorkspace>(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/unfurl-no-bus"), QStringLiteral("no-fm")),
        err);
  };
  startServer();
  start(config());
  open(makeFile("photos.mark"));
  RequestListModel& list = frontEnd().requestList();
  // The row count comes first: the short circuit keeps entryAt(0) from being asked while the list
  // is still empty.
  ASSERT_TRUE(runUntil([&] { return list.rowCount() == 1 && list.entryAt(0).finished(); }));
  const std::string result = list.entryAt(0).result.value_or("");
  ASSERT_FALSE(result.empty());
  const QString said = QString::fromStdString("No file manager could show " + result);
  // Looks through all notifications and not just the first, since the finished unpacking may be
  // announced as well.
  ASSERT_TRUE(runUntil([&] {
    return std::any_of(standIn_.notified.begin(), standIn_.notified.end(),
                       [&](const Notified& n) { return n.summary == said; });
  }));
  EXPECT_EQ(frontEnd().mainWindow().statusText(), said);
  const Notified& notice = standIn_.notified.back();
  EXPECT_EQ(notice.summary, said);
  EXPECT_EQ(notice.actions, (QStringList{QStringLiteral("copy-path"), QStringLiteral("Copy Path")}));
  // Emptied first, so that finding the path there afterwards proves the click put it there.
  QApplication::clipboard()->clear();
  click(notice.id, QStringLiteral("copy-path"));
  EXPECT_TRUE(runUntil([&] { return QApplication::clipboard()->text() == QString::fromStdString(result); }));
  ::setenv("PATH", oldPath.c_str(), 1);
  QDBusConnection::disconnectFromBus(QStringLiteral("no-fm"));
}

using RequestListTest = NotificationsTest;

TEST_F(RequestListTest, TwoFailuresInARowEachKeepTheirOwnReport) {
  start(config());
  open(makeFile("first.fail"));
  open(makeFile("second.fail"));
  RequestListModel& list = frontEnd().requestList();
  ASSERT_TRUE(runUntil([&] { return list.rowCount() == 2 && list.entryAt(0).finished() && list.entryAt(1).finished(); }));
  // Newest first.
  EXPECT_EQ(list.entryAt(0).name(), "second.fail");
  EXPECT_EQ(list.entryAt(1).name(), "first.fail");
  EXPECT_EQ(list.data(list.index(0, RequestListModel::OutcomeColumn)).toString(), QStringLiteral("Failed"));
  // The ".fail" command echoes its file's name, so "boom-first.fail" shows whose report this is
  // even though both requests fail alike.
  EXPECT_NE(list.entryAt(1).details.find("boom-first.fail"), std::string::npos) << list.entryAt(1).details;
  // The error window shows the latest failure only, as it always has.
  ASSERT_TRUE(runUntil([&] { return frontEnd().errorWindow().isVisible(); }));
  EXPECT_FALSE(frontEnd().errorWindow().textView()->toPlainText().contains(QStringLiteral("boom-first.fail")));

  RequestListView& view = frontEnd().requestListView();
  // Chosen by id and not by row, as rows move down when newer requests come in on top.
  view.select(list.entryAt(1).id);
  ASSERT_TRUE(view.reportButton()->isEnabled());
  EXPECT_FALSE(view.showButton()->isEnabled()) << "nothing was unpacked to show";
  QTest::mouseClick(view.reportButton(), Qt::LeftButton);
  RequestReportWindow& report = frontEnd().feedback().reportWindow();
  ASSERT_TRUE(runUntil([&] { return report.isVisible(); }));
  EXPECT_TRUE(report.textView()->toPlainText().contains(QStringLiteral("boom-first.fail")))
      << report.textView()->toPlainText().toStdString();
  // The later failure must not have replaced the older one's text, as it does in the error window.
  EXPECT_FALSE(report.textView()->toPlainText().contains(QStringLiteral("boom-second.fail")));
}

TEST_F(RequestListTest, ARequestThatWentWellWithANoteHasItsReportToo) {
  // The names of an old code page were renamed: the request is done, and
  // what was renamed is there to read.
  start(config());
  open(makeFile("old.legacy"));
  RequestListModel& list = frontEnd().requestList();
  ASSERT_TRUE(runUntil([&] { return list.rowCount() == 1 && list.entryAt(0).finished(); }));
  ASSERT_EQ(list.entryAt(0).state, RequestEntry::State::Done) << list.entryAt(0).message;
  ASSERT_FALSE(list.entryAt(0).details.empty());
  RequestListView& view = frontEnd().requestListView();
  view.select(list.entryAt(0).id);
  // The report button does not depend on failure: this request is Done and has details to read,
  // while the plain success in ShowAndCopyPathActOnTheChosenRequest leaves the button disabled.
  ASSERT_TRUE(view.reportButton()->isEnabled());
  QTest::mouseClick(view.reportButton(), Qt::LeftButton);
  RequestReportWindow& report = frontEnd().feedback().reportWindow();
  ASSERT_TRUE(runUntil([&] { return report.isVisible(); }));
  // Compared whole, so the window must show the details with nothing added or cut.
  EXPECT_EQ(report.textView()->toPlainText().toStdString(), list.entryAt(0).details);
}

TEST_F(RequestListTest, ShowAndCopyPathActOnTheChosenRequest) {
  start(config());
  open(makeFile("one.mark"));
  open(makeFile("two.mark"));
  RequestListModel& list = frontEnd().requestList();
  // Both directories have been shown and the newest request is finished, so the older one at row 1
  // has its result by now.
  ASSERT_TRUE(runUntil([&] { return shown.size() == 2 && list.entryAt(0).finished(); }));
  // A reference into the list; no request is submitted after this point, so the entry stays where
  // it is.
  const RequestEntry& older = list.entryAt(1);
  ASSERT_TRUE(older.result);
  EXPECT_EQ(list.data(list.index(1, RequestListModel::ResultColumn)).toString().toStdString(), *older.result);
  EXPECT_EQ(list.data(list.index(1, RequestListModel::OutcomeColumn)).toString(), QStringLiteral("Done"));
  EXPECT_EQ(list.data(list.index(1, RequestListModel::RequestColumn)).toString(), QStringLiteral("Unpack one.mark"));
  EXPECT_FALSE(list.data(list.index(1, RequestListModel::TimeColumn)).toString().isEmpty());

  RequestListView& view = frontEnd().requestListView();
  view.select(older.id);
  EXPECT_FALSE(view.reportButton()->isEnabled()) << "no report for a success";
  QTest::mouseClick(view.showButton(), Qt::LeftButton);
  // Two entries came from the requests themselves, so the third is the button's.
  ASSERT_TRUE(runUntil([&] { return shown.size() == 3; }));
  EXPECT_EQ(shown[2], "openFile " + *older.result);
  QTest::mouseClick(view.copyButton(), Qt::LeftButton);
  // Needs no waiting: mouseClick delivers the click directly, and the button's handler has run
  // when it returns.
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), *older.result);
}

TEST_F(RequestListTest, RequestsWaitingBehindARunAreListed) {
  start(markingFilesConfig());
  RequestListModel& list = frontEnd().requestList();
  std::vector<QString> whileRunning;
  // The log has one line between the "start" and "end" of ".slow", which lie a second apart. The
  // timer looks every 20 ms, so it catches the list while the first request is still running.
  whenReady([&] { return readLines(log()).size() == 1; },
            [&] {
              // The rows are written down here and compared after the run, since both outcomes
              // will have changed by then.
              for (int row = 0; row < list.rowCount(); ++row) {
                whileRunning.push_back(list.data(list.index(row, RequestListModel::RequestColumn)).toString() + " " +
                                       list.data(list.index(row, RequestListModel::OutcomeColumn)).toString());
              }
            });
  open(makeFile("long.slow"));
  open(makeFile("next.mark"));
  // Three lines in all: start and end of the slow run, then the path logged by ".mark".
  ASSERT_TRUE(runUntil([&] { return readLines(log()).size() == 3; }));
  // Newest first, so the waiting request stands above the running one.
  EXPECT_EQ(whileRunning, (std::vector<QString>{QStringLiteral("Unpack next.mark Waiting"),
                                                QStringLiteral("Unpack long.slow Running")}));
}

TEST_F(RequestListTest, TheMainWindowTakesTheUsersCommandsWhileAToolRuns) {
  start(markingFilesConfig());
  bool pressed = false, asked = false, runEndedFirst = false;
  whenReady([&] { return frontEnd().progress().window().isVisible(); },
            [&] {
              // The user goes back to the main window and presses Ctrl+O.
              activate(&frontEnd().mainWindow());
              // The key goes to the QWindow and not to a widget, so it passes through shortcut
              // handling as a key from the window system does.
              QTest::keyClick(frontEnd().mainWindow().windowHandle(), Qt::Key_O, Qt::ControlModifier);
              pressed = true;
            });
  // Waits for a file dialog in particular; the progress window, which is modal during the run,
  // does not match the type and is left alone.
  whenModal<QFileDialog>([&](QFileDialog* dialog) {
    asked = true;
    // Read at the moment the dialog is up: two log lines mean the run had written its "end" before
    // the open panel appeared.
    runEndedFirst = readLines(log()).size() == 2;
    dialog->reject();
  });
  open(makeFile("long.slow"));
  ASSERT_TRUE(runUntil([&] { return pressed && readLines(log()).size() == 2; }));
  // The run is over by now, so 5 seconds are for the delayed panel alone.
  ASSERT_TRUE(runUntil([&] { return asked; }, 5000)) << "the key press during the run was lost";
  EXPECT_TRUE(runEndedFirst) << "the open panel waits for the run in hand";
}

TEST_F(RequestListTest, QuitDuringARunSaysItWaitsForTheRunThenQuits) {
  start(markingFilesConfig());
  QString saidDuringRun;
  whenReady([&] { return frontEnd().progress().window().isVisible(); },
            [&] {
              activate(&frontEnd().mainWindow());
              QTest::keyClick(frontEnd().mainWindow().windowHandle(), Qt::Key_Q, Qt::ControlModifier);
              // Read straight after the key press, inside the callback, while the tool is still at
              // work; after the run the line could say something else.
              saidDuringRun = frontEnd().mainWindow().statusText();
            });
  // Should the quit ask about the unpacked files, they are kept.
  whenModal<QMessageBox>([](QMessageBox* box) { buttonWithText(box, QStringLiteral("No"))->click(); });
  open(makeFile("long.slow"));
  ASSERT_TRUE(runUntil([&] { return frontEnd().application().terminated(); }));
  EXPECT_EQ(saidDuringRun, QStringLiteral("Unfurl quits once the running request is done."));
  // "start" and "end" are both in the log. A quit that cut the run short would leave one line.
  EXPECT_EQ(readLines(log()).size(), 2u) << "the run in hand was finished first";
}

}  // namespace
}  // namespace unfurl::desktop::test

#include "notifications_test.moc"
