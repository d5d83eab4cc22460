// Windows fit any name and any screen: each window that shows an archive's
// name opens with a 255-byte one and must lie wholly on the screen with
// its buttons in view, the name elided in its middle where it is drawn and
// whole to accessibility; the main list keeps its last columns in view.
// The same checks run again in a child of this test program at scale
// factor 2.
#include <QAbstractButton>
#include <QAccessible>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QTreeView>
#include <QtTest/QTest>
#include <functional>

#include "gui_support.h"
#include "desktop/compress_dialog.h"
#include "desktop/elided_label.h"
#include "desktop/password_dialog.h"
#include "desktop/qt_text.h"
#include "desktop/request_list.h"

namespace unfurl::desktop::test {
namespace {

// 255 bytes, the longest name a Linux file system takes, in letters of
// two bytes and one, ending in its extension.
std::string longestName() {
  // An "ü" takes two bytes in UTF-8. The first loop stops at 250 bytes, since 250 + 2 + 4 is over
  // 255; the second adds one "x" to make 251, and ".zip" brings it to 255. That is 125 + 1 + 4 =
  // 130 characters.
  std::string name;
  while (name.size() + 2 + 4 <= 255) name += "ü";
  while (name.size() + 4 < 255) name += "x";
  return name + ".zip";
}

std::string describe(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

// The window lies on its screen, and so does each of its buttons, inside
// the window.
void expectFits(QWidget& window) {
  // The frame's size and place are only dependable once the window system has shown the window;
  // the events handled next let late layout changes settle before anything is measured.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 20000));
  QCoreApplication::processEvents();
  const QRect available = window.screen()->availableGeometry();
  // frameGeometry() counts the title bar and borders, so a title bar pushed off the screen fails
  // as well.
  EXPECT_TRUE(available.contains(window.frameGeometry()))
      << "window " << describe(window.frameGeometry()) << " on a screen of " << describe(available);
  for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
    // Passes over buttons that are hidden within the window, whose geometry says nothing about
    // what the user sees.
    if (!button->isVisibleTo(&window)) continue;
    // A button's own position is relative to its parent widget, so it is mapped to the window
    // before being compared with the window's rectangle.
    const QRect place(button->mapTo(&window, QPoint(0, 0)), button->size());
    EXPECT_TRUE(window.rect().contains(place))
        << button->text().toStdString() << " at " << describe(place) << " in " << describe(window.rect());
  }
}

// The label drawn elided, its text and what accessibility reads whole.
void expectElidedWhole(const ElidedLabel* label, const QString& whole) {
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), whole);
  EXPECT_TRUE(label->isElided());
  EXPECT_TRUE(label->shownText().contains(QChar(0x2026))) << label->shownText().toStdString();
  EXPECT_TRUE(label->shownText().endsWith(QStringLiteral(".zip"))) << "the extension stays in view";
  // Qt's query takes a non-const object, hence the cast; the label is only read.
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(const_cast<ElidedLabel*>(label));
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->text(QAccessible::Name), whole);
}

void expectShortTitle(const QWidget& window, const QString& name) {
  // The name alone is 130 characters, so a title under 100 shows that it was shortened.
  EXPECT_LT(window.windowTitle().size(), 100) << window.windowTitle().toStdString();
  // For the plain name the last ten characters are "üüüüüx.zip", so the cut must leave the
  // extension. A caller whose title has a suffix passes the name with that suffix added.
  EXPECT_TRUE(window.windowTitle().endsWith(name.right(10))) << window.windowTitle().toStdString();
}

class WindowFitTest : public DesktopTest {
 protected:
  // As a QString it has 130 characters, not 255, which is what the title limit is measured
  // against.
  const QString name = toQString(longestName());
};

TEST_F(WindowFitTest, EveryWindowFitsAtThisScale) {
  // Set in the child run below and normally not in a direct one. Without this check the child
  // could pass at scale 1 and prove nothing.
  if (const QByteArray factor = qgetenv("QT_SCALE_FACTOR"); !factor.isEmpty()) {
    EXPECT_EQ(qApp->devicePixelRatio(), factor.toDouble()) << "the scale factor asked for is in force";
  }
  start();
  {
    SCOPED_TRACE("password");
    PasswordDialog dialog(name, true);
    dialog.show();
    expectFits(dialog);
    expectShortTitle(dialog, name);
    expectElidedWhole(dialog.findChild<ElidedLabel*>(QStringLiteral("passwordFor")),
                      QStringLiteral("Password for ") + name);
  }
  {
    SCOPED_TRACE("new password");
    NewPasswordDialog dialog(name);
    dialog.show();
    expectFits(dialog);
    expectShortTitle(dialog, name);
  }
  {
    SCOPED_TRACE("compress");
    // chopped(4) takes off ".zip", so the folder is a long name too and the path holds two of
    // them.
    const QString folder = QStringLiteral("/home/u/") + name.chopped(4);
    CompressDialog dialog({toStdString(folder + QStringLiteral("/") + name), toStdString(folder + QStringLiteral("/b"))},
                          {{"zip", ".zip", true, true, true}, {"tar.gz", ".tar.gz", false, false, false}});
    dialog.show();
    expectFits(dialog);
    // Two files are passed, so the title ends in "and 1 more"; those are exactly the ten
    // characters compared.
    expectShortTitle(dialog, name + QStringLiteral(" and 1 more"));
    auto* what = dialog.findChild<ElidedLabel*>(QStringLiteral("compressWhat"));
    ASSERT_NE(what, nullptr);
    // Checked by hand because expectElidedWhole() wants the shown text to end in ".zip", and this
    // one goes on with " and 1 more".
    EXPECT_TRUE(what->isElided());
    EXPECT_EQ(what->text(), QStringLiteral("Compress ") + name + QStringLiteral(" and 1 more"));
  }
  {
    SCOPED_TRACE("progress");
    ProgressWindow& window = frontEnd().progress().window();
    const QString what = QStringLiteral("Unpacking ") + name;
    // The window belongs to the front end and outlives this block, so begin() is matched by end()
    // and the window is hidden again before the next one is measured.
    window.begin(what, QStringLiteral("7z x -- \"/home/u/") + name + QStringLiteral("\""), name);
    window.show();
    expectFits(window);
    expectShortTitle(window, name + QStringLiteral(" – Unfurl"));
    expectElidedWhole(window.whatLabel(), what);
    window.end();
    window.setVisible(false);
  }
  {
    SCOPED_TRACE("main window and its list");
    RequestListModel& list = frontEnd().requestList();
    RequestOutcome failed;
    failed.status = RequestOutcome::Status::Failed;
    failed.reason = toStdString(name) + " is damaged or not a zip archive";
    failed.message = failed.reason;
    // A finished, failed entry puts long text in the outcome as well as in the name, so both
    // compete with the Time column for width.
    list.finish(list.add(RequestEntry::Kind::Open, "/home/u/" + longestName()), failed);
    QWidget& window = frontEnd().mainWindow();
    expectFits(window);
    QTreeView* view = frontEnd().requestListView().view();
    QCoreApplication::processEvents();
    // Left edge plus width gives the column's right edge in viewport coordinates, which is
    // comparable with the viewport's width below.
    const int lastEdge = view->header()->sectionViewportPosition(RequestListModel::TimeColumn) +
                         view->header()->sectionSize(RequestListModel::TimeColumn);
    EXPECT_LE(lastEdge, view->viewport()->width()) << "the Time column is in view";
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0) << "nothing to scroll to";
    // Keeps the other two checks from being met by squeezing the Outcome column to nothing.
    EXPECT_GT(view->header()->sectionSize(RequestListModel::OutcomeColumn), 20);
  }
  {
    SCOPED_TRACE("report");
    // Filled from an entry made by hand, so no request has to fail first. present() has to show
    // the window, as nothing here calls show().
    RequestReportWindow window;
    RequestEntry entry;
    entry.subject = "/home/u/" + longestName();
    entry.state = RequestEntry::State::Failed;
    entry.message = toStdString(name) + " is damaged or not a zip archive";
    entry.details = "ERRORS:\nIs not archive\n";
    window.present(entry);
    expectFits(window);
    expectShortTitle(window, name);
  }
}

TEST(WindowFitAtScaleTwo, EveryWindowFitsAtScaleFactorTwoToo) {
  // Also skips when the whole program is started with a scale factor by hand, where the child
  // would only repeat a scaled run.
  if (!qgetenv("QT_SCALE_FACTOR").isEmpty()) GTEST_SKIP() << "this is the run at a scale factor already";
  // Qt reads the scale factor when the application object is made, so setting it in this process
  // would come too late.
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  // On Linux this path leads to the running program, so the child is this same test binary
  // whatever its name or place. The filter keeps it to the one test.
  child.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--gtest_filter=WindowFitTest.EveryWindowFitsAtThisScale")});
  ASSERT_TRUE(child.waitForFinished(120000));
  const QString output = QString::fromUtf8(child.readAll());
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  // GoogleTest also exits with 0 when a filter matches nothing, so after a rename of the test only
  // this line would notice.
  EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

TEST(ElidedInTheMiddle, KeepsBothEndsAndWholeCharacters) {
  EXPECT_EQ(elidedInTheMiddle(QStringLiteral("short.zip"), 60), QStringLiteral("short.zip"));
  const QString cut = elidedInTheMiddle(QString(100, QChar(u'a')) + QStringLiteral(".tar.gz"), 21);
  // A limit of 21 leaves 10 characters on each side of the ellipsis: ten of the a's, and
  // "aaa.tar.gz".
  EXPECT_EQ(cut, QString(10, QChar(u'a')) + QChar(0x2026) + QStringLiteral("aaa.tar.gz"));
  // A character outside the BMP is never cut in two.
  QString emoji;
  for (int i = 0; i < 50; ++i) emoji += QString::fromUtf8("\xF0\x9F\x93\xA6");
  const QString emojiCut = elidedInTheMiddle(emoji, 9);
  // The limit of 9 counts whole characters, 4 + 1 + 4. Each emoji is two UTF-16 units, so size()
  // is 8 + 1 + 8 = 17.
  EXPECT_EQ(emojiCut.size(), 4 * 2 + 1 + 4 * 2);
  EXPECT_TRUE(emojiCut.at(0).isHighSurrogate());
  EXPECT_TRUE(emojiCut.at(emojiCut.size() - 1).isLowSurrogate());
}

}  // namespace
}  // namespace unfurl::desktop::test
